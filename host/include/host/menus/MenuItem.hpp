#pragma once
// One accessibility menu item read in one request (title, enabled, children,
// mark and the three shortcut attributes together), shared by the app-menu
// and Dock-menu walkers, with the shortcut text the phone shows beside it.
//
// The shortcut's key is the glyph's name when the glyph is known, else the
// name of a known command character (tab, return, arrows, ...), else the
// command character upper-cased; a control character or space without a
// glyph gives no shortcut at all. The modifier prefix is 🌐 ⌃ ⌥ ⇧ ⌘ in that
// order, ⌘ unless bit 8 says the item has no command key: ⇧⌘S, ⌃F5.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/windows/AXUIElement.hpp"

namespace brimlock::host {

struct MenuItem {
  std::string title{};  // empty for separators and untitled items
  bool enabled = true;
  bool marked = false;
  std::optional<std::string> shortcut{};
  std::vector<AXUIElement> children{};  // a submenu's menu element, when there is one

  // Unreadable attributes take these defaults.
  explicit MenuItem(const AXUIElement& item);

  // The shortcut text of a command character (empty: none), glyph (0: none)
  // and modifier bits.
  static std::optional<std::string> shortcutText(std::string_view key, long long glyph, long long modifiers);
};

}  // namespace brimlock::host
