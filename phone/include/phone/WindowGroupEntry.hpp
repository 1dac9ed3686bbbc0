#pragma once
// WindowGroupEntry: the catalog's window entries grouped by their app (or
// alone, without one), the width of a window's card, and the split of the
// groups into one row, or two of about equal width when expanded.

#include <vector>

#include "protocol/LaunchItem.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::phone {

struct WindowGroupEntry {
  static constexpr double cardHeight = 88;
  static constexpr double minCardWidth = 64;
  static constexpr double maxCardWidth = 200;
  static constexpr double plainCardWidth = 144;  // without a usable window size
  static constexpr double groupPadding = 16;
  static constexpr double cardSpacing = 8;

  protocol::Uuid id;  // the owning app, or the window itself without one
  std::vector<protocol::LaunchItem> windows;

  // Groups in the order of their first window; windows in catalog order.
  static std::vector<WindowGroupEntry> grouped(const std::vector<protocol::LaunchItem>& items);
  static std::vector<std::vector<WindowGroupEntry>> rows(const std::vector<WindowGroupEntry>& groups, bool expanded);
  // The window's aspect ratio at a height of 88, within 64 to 200.
  static double cardWidth(const protocol::LaunchItem& item);
  // 16 plus each card's width and 8.
  static double width(const WindowGroupEntry& group);

  friend bool operator==(const WindowGroupEntry&, const WindowGroupEntry&) = default;
};

}  // namespace brimlock::phone
