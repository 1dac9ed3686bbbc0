#pragma once
// The application bundle: its identifier, its information entries and its
// resource files. Its string tables are read by the text lookup of the
// protocol library (protocol::TextBundle), over the same directory.
//
// On Linux a bundle is a directory:
//   Info.json                      the information entries (a JSON object)
//   <localisation>.lproj/<T>.strings  string table T of a localisation
//   <name>.<ext>                   other resources

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system {

class Bundle {
 public:
  virtual ~Bundle() = default;
  // "CFBundleIdentifier"; none when the bundle has none.
  std::optional<std::string> identifier() const { return infoText("CFBundleIdentifier"); }
  // Whether the bundle has an information dictionary at all.
  virtual bool hasInfo() const = 0;
  // An information entry when it is text; none when missing or of another type.
  virtual std::optional<std::string> infoText(std::string_view key) const = 0;
  // The path of resource `name`.`ext`; none when the bundle has none.
  virtual std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view ext) const = 0;
};

// A bundle kept in a directory (the layout above).
class DirectoryBundle final : public Bundle {
 public:
  explicit DirectoryBundle(std::filesystem::path root);

  bool hasInfo() const override { return info_.has_value(); }
  std::optional<std::string> infoText(std::string_view key) const override;
  std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view ext) const override;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::map<std::string, std::optional<std::string>, std::less<>>> info_;  // none for non-text
};

}  // namespace platform::system
