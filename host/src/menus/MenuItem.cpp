#include "host/menus/MenuItem.hpp"

#include <QList>
#include <QString>

#include <map>

namespace brimlock::host {

namespace ax = platform::accessibility;

namespace {

const std::map<char32_t, std::string>& keyNames() {
  static const std::map<char32_t, std::string> names{
      {0x08, "⌫"}, {0x7F, "⌫"}, {0x09, "⇥"}, {0x0D, "↩"}, {0x03, "⌤"}, {0x1B, "⎋"},
      {0x20, "␣"}, {0x1C, "←"}, {0x1D, "→"}, {0x1E, "↑"}, {0x1F, "↓"},
  };
  return names;
}

const std::map<long long, std::string>& glyphNames() {
  static const std::map<long long, std::string> names{
      {2, "⇥"},    {4, "⌤"},    {9, "␣"},    {10, "⌦"},   {11, "↩"},    {23, "⌫"},    {27, "⎋"},
      {28, "⌧"},   {98, "⇞"},   {100, "←"},  {101, "→"},  {102, "↖"},   {104, "↑"},   {105, "↘"},
      {106, "↓"},  {107, "⇟"},  {111, "F1"}, {112, "F2"}, {113, "F3"},  {114, "F4"},  {115, "F5"},
      {116, "F6"}, {117, "F7"}, {118, "F8"}, {119, "F9"}, {120, "F10"}, {121, "F11"}, {122, "F12"},
  };
  return names;
}

std::optional<long long> integer(const std::map<std::string, ax::Value>& values, const char* name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  if (const auto* i = it->second.as<std::int64_t>()) return *i;
  return std::nullopt;
}

std::string text(const std::map<std::string, ax::Value>& values, const char* name) {
  auto it = values.find(name);
  if (it == values.end()) return {};
  const auto* s = it->second.as<std::string>();
  return s ? *s : std::string();
}

}  // namespace

MenuItem::MenuItem(const AXUIElement& item) {
  auto values = item.values({"AXTitle", "AXEnabled", "AXChildren", "AXMenuItemMarkChar", "AXMenuItemCmdChar",
                             "AXMenuItemCmdGlyph", "AXMenuItemCmdModifiers"});
  title = text(values, "AXTitle");
  if (auto it = values.find("AXEnabled"); it != values.end() && it->second.as<bool>()) enabled = *it->second.as<bool>();
  marked = !text(values, "AXMenuItemMarkChar").empty();
  if (auto it = values.find("AXChildren"); it != values.end())
    if (const auto* list = it->second.as<ax::Array>())
      for (const auto& child : *list)
        if (const auto* element = child.as<ax::Element>()) children.emplace_back(item.accessibility(), *element);
  shortcut = shortcutText(text(values, "AXMenuItemCmdChar"), integer(values, "AXMenuItemCmdGlyph").value_or(0),
                          integer(values, "AXMenuItemCmdModifiers").value_or(0));
}

std::optional<std::string> MenuItem::shortcutText(std::string_view key, long long glyph, long long modifiers) {
  std::string keyText;
  const auto scalars = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toUcs4();
  if (auto g = glyphNames().find(glyph); g != glyphNames().end()) {
    keyText = g->second;
  } else if (!scalars.empty() && keyNames().contains(scalars.front())) {
    keyText = keyNames().at(scalars.front());
  } else if (scalars.empty() || scalars.front() < 33) {
    return std::nullopt;
  } else {
    keyText = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toUpper().toStdString();
  }
  std::string prefix;
  if (modifiers & 0x10) prefix += "🌐";
  if (modifiers & 4) prefix += "⌃";
  if (modifiers & 2) prefix += "⌥";
  if (modifiers & 1) prefix += "⇧";
  if (!(modifiers & 8)) prefix += "⌘";
  return prefix + keyText;
}

}  // namespace brimlock::host
