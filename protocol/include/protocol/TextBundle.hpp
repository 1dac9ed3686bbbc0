#pragma once
// A directory of resources holding string tables, in the manner of an
// application bundle: the main bundle's resource directory holds one
// "<language>.lproj" directory per localisation, each with its
// "<table>.strings" files ("Localizable.strings" for the text lookup); a
// bundle opened at one such directory holds that localisation's tables.
//
// The main bundle chooses its localisation from the user's preferred
// languages (set by the host from the system; the environment's LANGUAGE and
// LANG otherwise); when none of them is on offer its tables come from the
// development localisation, zh-Hans.
//
// Tables are files in the Apple "strings" text format:
//     /* comment */
//     "source text" = "translation";
// read once, on first use, and kept.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock::protocol {

using StringTable = std::map<std::string, std::string, std::less<>>;

// Parses the text of a strings file; none when it is malformed.
std::optional<StringTable> parseStringTable(std::string_view text);

class TextBundle {
 public:
  static constexpr std::string_view developmentLocalization = "zh-Hans";

  explicit TextBundle(std::filesystem::path directory);

  // The main bundle, created on first use over the resource directory: the
  // one set with setMainDirectory, else $BRIMLOCK_RESOURCES, else the
  // checkout's protocol/resources.
  static const TextBundle& main();
  static void setMainDirectory(std::filesystem::path directory);  // before the first use of main()

  // The user's preferred languages, most preferred first ("en-GB", "zh-TW").
  static void setPreferredLanguages(std::vector<std::string> languages);
  static std::vector<std::string> preferredLanguages();

  const std::filesystem::path& directory() const { return directory_; }

  // Names of the "<name>.lproj" directories inside, sorted; read once.
  std::vector<std::string> localizations() const;
  // The preferred languages matched against localizations(), best first;
  // when none of them is on offer, the development localisation if the
  // bundle has it, else empty.
  std::vector<std::string> preferredLocalizations() const;

  // The translation of `key` in `table`, or `key` itself when there is none.
  std::string localizedString(std::string_view key, std::string_view table = "Localizable") const;

 private:
  const StringTable* table(std::string_view name) const;
  const StringTable* load(const std::filesystem::path& file) const;

  std::filesystem::path directory_;
  mutable std::mutex mutex_;
  mutable std::optional<std::vector<std::string>> localizations_;
  mutable std::map<std::string, std::unique_ptr<StringTable>, std::less<>> tables_;
};

}  // namespace brimlock::protocol
