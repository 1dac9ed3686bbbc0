/*
 * Finds the locale identifier in force, from a process-wide override or else the environment, and
 * can swap the language of an identifier. One mutex guards the override, and setting an empty one
 * goes back to the environment.
 */
#include "protocol/Locale.hpp"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace brimlock::protocol {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}

std::string& overrideIdentifier() {
  static std::string id;
  return id;
}

// "de_DE.UTF-8" -> "de_DE"; "C" and "POSIX" -> "en_US_POSIX".
std::string fromEnvironment() {
  // The first variable that is set and not empty decides; later ones are not looked at.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    if (auto dot = s.find_first_of(".@"); dot != std::string::npos) s.resize(dot);
    if (s == "C" || s == "POSIX") return "en_US_POSIX";
    return s;
  }
  return "en_US";
}

bool isAlpha(std::string_view s) {
  for (char c : s) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return !s.empty();
}

}  // namespace

Locale Locale::current() {
  std::lock_guard lock(overrideMutex());
  return Locale{overrideIdentifier().empty() ? fromEnvironment() : overrideIdentifier(), true};
}

void Locale::setCurrentIdentifier(std::string identifier) {
  std::lock_guard lock(overrideMutex());
  overrideIdentifier() = std::move(identifier);
}

// Keeps the region and any "@" keywords but drops the old script, which belonged to the old
// language. "zh-Hans_CN@x=y" with "en-GB" splits into tail "CN" and rest "@x=y", giving
// "en_GB_CN@x=y".
Locale Locale::withLanguage(std::string_view language) const {
  // Split into parts at "_" and "-": language, optional 4-letter script, rest.
  std::string_view id = identifier;
  std::string rest;
  if (auto at = id.find('@'); at != std::string_view::npos) {
    rest = std::string(id.substr(at));
    id = id.substr(0, at);
  }
  std::string tail;
  std::size_t i = id.find_first_of("_-");
  if (i != std::string_view::npos) {
    std::string_view after = id.substr(i + 1);
    std::size_t j = after.find_first_of("_-");
    std::string_view first = after.substr(0, j);
    // Exactly four letters mark a script; a region such as "CN" or "419" fails this test and stays
    // in the tail.
    if (first.size() == 4 && isAlpha(first))
      after = j == std::string_view::npos ? std::string_view{} : after.substr(j + 1);
    tail = std::string(after);
  }
  std::string lang(language);
  for (auto& c : lang) {
    if (c == '-') c = '_';
  }
  std::string out = lang;
  if (!tail.empty()) out += "_" + tail;
  return Locale{out + rest, false};
}

}  // namespace brimlock::protocol
