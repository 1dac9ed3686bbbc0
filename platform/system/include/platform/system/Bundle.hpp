#pragma once
// The application bundle: its identifier and information entries, its
// localisations and their string tables, and its resource files.
//
// On Linux a bundle is a directory:
//   Info.json                      the information entries (a JSON object)
//   <localisation>.lproj/<T>.json  string table T of a localisation ({key: text})
//   <name>.<ext>                   other resources
// A missing table or entry reads as the key itself, as on the Mac.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The localisations the bundle holds ("zh-Hans", "en", ...).
  virtual std::vector<std::string> localizations() const = 0;
  // The bundle's localisations in the order of the user's preferred
  // languages; the development localisation when none matches.
  virtual std::vector<std::string> preferredLocalizations() const = 0;
  // The bundle of one localisation's resources (<lang>.lproj); none when the
  // bundle holds no such localisation.
  virtual std::shared_ptr<const Bundle> localizationBundle(std::string_view localization) const = 0;
  // The entry `key` of string table `table`; the key itself when missing. A
  // main bundle looks in its first preferred localisation.
  virtual std::string localizedString(std::string_view key, std::string_view table) const = 0;
  // The path of resource `name`.`ext`; none when the bundle has none.
  virtual std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view ext) const = 0;
};

class System;

// A bundle kept in a directory (the layout above).
class DirectoryBundle final : public Bundle {
 public:
  // `system` gives the preferred languages; without it (a localisation's own
  // bundle) the bundle looks only in itself.
  DirectoryBundle(std::filesystem::path root, const System* system);

  bool hasInfo() const override { return info_.has_value(); }
  std::optional<std::string> infoText(std::string_view key) const override;
  std::vector<std::string> localizations() const override;
  std::vector<std::string> preferredLocalizations() const override;
  std::shared_ptr<const Bundle> localizationBundle(std::string_view localization) const override;
  std::string localizedString(std::string_view key, std::string_view table) const override;
  std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view ext) const override;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::optional<std::string> lookup(std::string_view key, std::string_view table) const;

  std::filesystem::path root_;
  const System* system_;
  std::optional<std::map<std::string, std::optional<std::string>>> info_;  // text entries; none for other types
};

// Picks the bundle's localisations for the preferred languages: for each
// language the exact localisation or one its tag begins with ("en-US" ->
// "en", "zh-Hans-CN" -> "zh-Hans"); the development localisation when none matches.
std::vector<std::string> matchLocalizations(const std::vector<std::string>& preferred,
                                            const std::vector<std::string>& available,
                                            const std::optional<std::string>& development);

}  // namespace platform::system
