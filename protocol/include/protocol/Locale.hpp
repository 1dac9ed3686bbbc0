#pragma once
// A locale by its identifier ("de_DE", "zh_Hans_CN"). The current locale
// comes from the process environment (LC_ALL, LC_MESSAGES, LANG) unless the
// host sets it.

#include <string>
#include <string_view>

namespace brimlock::protocol {

struct Locale {
  std::string identifier;
  // True for the system's auto-updating current locale.
  bool autoupdatingCurrent = false;

  static Locale current();
  static void setCurrentIdentifier(std::string identifier);  // empty: back to the environment

  // This locale with its language (and script) replaced by `language`, a
  // code such as "en" or "zh-Hant"; region and the rest stay.
  Locale withLanguage(std::string_view language) const;

  friend bool operator==(const Locale&, const Locale&) = default;
};

}  // namespace brimlock::protocol
