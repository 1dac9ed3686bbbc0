/*
 * Looks up translated texts in .strings files, choosing the .lproj directory by the preferred
 * languages. A lookup runs from localizedString() through table() to load(), which parses a file
 * once and keeps the result. The process-wide settings share one mutex, while each bundle guards
 * its directory list and parsed tables with its own. The main directory must be set before the
 * first call of main(), which fixes it for the rest of the run. When no text is found, the key
 * itself is returned.
 */
#include "protocol/TextBundle.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef BRIMLOCK_PROTOCOL_RESOURCES
// Last resort of main(); being relative, it is resolved against the working directory.
#define BRIMLOCK_PROTOCOL_RESOURCES "resources"
#endif

namespace brimlock::protocol {
namespace {

// A static inside a function is built on first use, so these settings also work when called during
// static initialisation elsewhere.
std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path& mainDirectorySetting() {
  static std::filesystem::path p;
  return p;
}

std::optional<std::vector<std::string>>& preferredSetting() {
  static std::optional<std::vector<std::string>> v;
  return v;
}

// Writes one code point as one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 |
// 0x29 give C3 A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Reads entries of the form "key" = "value"; from start to end. Any syntax error rejects the whole
// text, so a caller never gets half a table.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : s_(text) {}

  std::optional<StringTable> run() {
    StringTable table;
    while (true) {
      if (!skip()) return std::nullopt;
      // The text may end only between entries; an empty file is therefore a valid, empty table.
      if (i_ == s_.size()) return table;
      auto key = quoted();
      if (!key || !skip() || !expect('=') || !skip()) return std::nullopt;
      auto value = quoted();
      if (!value || !skip() || !expect(';')) return std::nullopt;
      // When a key is repeated, the last value wins.
      table.insert_or_assign(std::move(*key), std::move(*value));
    }
  }

 private:
  // Skips white space and comments; false on an unterminated comment.
  bool skip() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        auto end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return false;
        i_ = end + 2;
      } else if (s_.substr(i_, 3) == "\xEF\xBB\xBF") {
        // A UTF-8 byte order mark counts as white space.
        i_ += 3;
      } else {
        break;
      }
    }
    return true;
  }

  bool expect(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  std::optional<std::string> quoted() {
    if (!expect('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ == s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'u':
        case 'U': {
          // Exactly four hex digits must follow. For "00e9" v goes 0, 0, 14, 233.
          if (i_ + 4 > s_.size()) return std::nullopt;
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= static_cast<char32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= static_cast<char32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= static_cast<char32_t>(h - 'A' + 10);
            else
              return std::nullopt;
          }
          appendUtf8(out, v);
          break;
        }
        // An unknown escape keeps its character and loses the backslash.
        default: out.push_back(e);
      }
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The LANGUAGE list comes first, then the locale. LANGUAGE "de_AT:fr" with LANG "en_US.UTF-8"
// gives de-AT, fr, en-US.
std::vector<std::string> environmentLanguages() {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (auto dot = s.find_first_of(".@"); dot != std::string::npos) s.resize(dot);
    std::replace(s.begin(), s.end(), '_', '-');
    if (!s.empty() && s != "C" && s != "POSIX") out.push_back(std::move(s));
  };
  if (const char* v = std::getenv("LANGUAGE"); v != nullptr && *v != '\0') {
    std::string_view list(v);
    while (!list.empty()) {
      auto colon = list.find(':');
      add(std::string(list.substr(0, colon)));
      list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      add(v);
      // Stops at the first variable that is set even if add() turned its value down, so LC_ALL "C"
      // hides LANG.
      break;
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The localisation among `available` that serves the preferred `language`.
std::optional<std::string> match(std::string_view language, const std::vector<std::string>& available) {
  // Three passes, from strict to loose: the full tag, the bare language, then any variant of that
  // language. Comparison ignores case, but the result keeps the spelling in `available`, because
  // it becomes a directory name.
  const std::string want = lower(language);
  for (const auto& a : available) {
    if (lower(a) == want) return a;
  }
  const std::string base = want.substr(0, want.find('-'));
  std::string candidate = base;
  // Chinese is told apart by script, not region alone: zh-TW looks for zh-hant, zh-CN for zh-hans.
  if (base == "zh") {
    const bool traditional = want.find("hant") != std::string::npos || want.ends_with("-tw") || want.ends_with("-hk") ||
                             want.ends_with("-mo");
    candidate = traditional ? "zh-hant" : "zh-hans";
  }
  for (const auto& a : available) {
    if (lower(a) == candidate) return a;
  }
  // Lets pt-BR be served by pt-PT when there is no plain pt; the first in `available` wins.
  for (const auto& a : available) {
    if (lower(a).substr(0, lower(a).find('-')) == base) return a;
  }
  return std::nullopt;
}

}  // namespace

std::optional<StringTable> parseStringTable(std::string_view text) {
  return StringsParser(text).run();
}

TextBundle::TextBundle(std::filesystem::path directory) : directory_(std::move(directory)) {}

const TextBundle& TextBundle::main() {
  // The initialiser runs once, on the first call, so later changes to the setting or the
  // environment do not move the bundle.
  static const TextBundle bundle{[] {
    std::lock_guard lock(settingsMutex());
    if (!mainDirectorySetting().empty()) return mainDirectorySetting();
    if (const char* v = std::getenv("BRIMLOCK_RESOURCES"); v != nullptr && *v != '\0') {
      return std::filesystem::path(v);
    }
    return std::filesystem::path(BRIMLOCK_PROTOCOL_RESOURCES);
  }()};
  return bundle;
}

void TextBundle::setMainDirectory(std::filesystem::path directory) {
  std::lock_guard lock(settingsMutex());
  mainDirectorySetting() = std::move(directory);
}

// Takes effect on the next lookup. An empty list still counts as set and keeps the environment
// out.
void TextBundle::setPreferredLanguages(std::vector<std::string> languages) {
  std::lock_guard lock(settingsMutex());
  preferredSetting() = std::move(languages);
}

std::vector<std::string> TextBundle::preferredLanguages() {
  std::lock_guard lock(settingsMutex());
  if (preferredSetting()) return *preferredSetting();
  return environmentLanguages();
}

std::vector<std::string> TextBundle::localizations() const {
  std::lock_guard lock(mutex_);
  if (localizations_) return *localizations_;
  std::vector<std::string> out;
  // With an error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    if (entry.path().extension() == ".lproj" && entry.is_directory(ec)) out.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified; sorting makes the first hit in match() the same on every run.
  std::sort(out.begin(), out.end());
  // Kept even when empty, so directories added later go unseen by this bundle.
  localizations_ = out;
  return out;
}

std::vector<std::string> TextBundle::preferredLocalizations() const {
  const auto available = localizations();
  std::vector<std::string> out;
  // Keeps the user's order and lists each localisation once: de-AT and de-DE may both be served by
  // de.
  for (const auto& language : preferredLanguages()) {
    if (auto m = match(language, available); m && std::find(out.begin(), out.end(), *m) == out.end()) {
      out.push_back(*m);
    }
  }
  // Like the Mac's bundles: with none of the user's languages on offer, the
  // development localisation is the preferred one, so the texts shown and the
  // gap between sentences follow the same language.
  if (out.empty() && std::find(available.begin(), available.end(), developmentLocalization) != available.end()) {
    out.emplace_back(developmentLocalization);
  }
  return out;
}

std::string TextBundle::localizedString(std::string_view key, std::string_view tableName) const {
  if (const StringTable* t = table(tableName)) {
    if (auto it = t->find(key); it != t->end()) return it->second;
  }
  return std::string(key);
}

const StringTable* TextBundle::table(std::string_view name) const {
  // The main bundle's choice follows the preferred languages, which may
  // change, so tables are kept per file rather than per name.
  const auto preferred = preferredLocalizations();
  const std::string fileName = std::string(name) + ".strings";
  // With no preferred language on offer, the development localisation serves.
  const std::string localization = preferred.empty() ? std::string(developmentLocalization) : preferred.front();
  // Only the first preferred localisation is tried, then a file of the same name directly in the
  // bundle's directory.
  if (const StringTable* t = load(directory_ / (localization + ".lproj") / fileName)) return t;
  return load(directory_ / fileName);
}

const StringTable* TextBundle::load(const std::filesystem::path& file) const {
  const std::string cacheKey = file.string();
  // Held while reading, so two threads cannot parse the same file twice.
  std::lock_guard lock(mutex_);
  auto it = tables_.find(cacheKey);
  if (it == tables_.end()) {
    std::unique_ptr<StringTable> loaded;
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      if (auto parsed = parseStringTable(text.str())) loaded = std::make_unique<StringTable>(std::move(*parsed));
    }
    // A missing or malformed file is stored as null and not tried again. Entries are not replaced
    // here, so the returned pointer outlasts the lock.
    it = tables_.emplace(cacheKey, std::move(loaded)).first;
  }
  return it->second.get();
}

}  // namespace brimlock::protocol
