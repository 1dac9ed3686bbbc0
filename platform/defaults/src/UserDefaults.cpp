/*
 * Reads a setting as a Boolean or a text on top of any backend's object, so the backends share one
 * set of rules.
 */
#include "platform/defaults/UserDefaults.hpp"

#include <cctype>

namespace platform::defaults {

bool UserDefaults::boolean(std::string_view key) const {
  auto value = object(key);
  if (!value) return false;
  if (auto b = value->as<bool>()) return *b;
  if (auto i = value->as<std::int64_t>()) return *i != 0;
  if (auto d = value->as<double>()) return *d != 0;
  if (auto s = value->as<std::string>()) return textBoolean(*s);
  return false;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  return value->as<std::string>();
}

bool textBoolean(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // "" and "0" end here. "  +007" loses its spaces, sign and zeros and is judged by the 7; "0.5"
  // is judged by the point, so it is false.
  if (i == text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace platform::defaults
