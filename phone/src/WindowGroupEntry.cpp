/*
 * Groups the launcher's windows by owner and lays the groups out in one row or two, using
 * estimated card widths. Groups and their windows keep the order of the items.
 */
#include "phone/WindowGroupEntry.hpp"

#include <algorithm>
#include <unordered_map>

namespace brimlock::phone {

std::vector<WindowGroupEntry> WindowGroupEntry::grouped(const std::vector<protocol::LaunchItem>& items) {
  std::vector<WindowGroupEntry> groups;
  std::unordered_map<protocol::Uuid, std::size_t> index;
  for (const auto& item : items) {
    if (item.kind != protocol::LaunchItem::Kind::window) continue;
    // A window without an owner forms a group under its own id.
    const auto key = item.owner.value_or(item.id);
    const auto [at, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back(WindowGroupEntry{key, {}});
    groups[at->second].windows.push_back(item);
  }
  return groups;
}

std::vector<std::vector<WindowGroupEntry>> WindowGroupEntry::rows(const std::vector<WindowGroupEntry>& groups,
                                                                  bool expanded) {
  if (!expanded || groups.size() < 2) return {groups};
  std::vector<std::vector<WindowGroupEntry>> out(2);
  double widths[2] = {0, 0};
  for (const auto& group : groups) {
    // Each group goes to the narrower row, the first on a tie: widths 300, 200, 250 go to rows 0,
    // 1, 1.
    const int row = widths[0] <= widths[1] ? 0 : 1;
    out[row].push_back(group);
    widths[row] += width(group);
  }
  return out;
}

double WindowGroupEntry::cardWidth(const protocol::LaunchItem& item) {
  // The negated comparisons also catch NaN.
  if (!item.windowSize || !(item.windowSize->width > 0) || !(item.windowSize->height > 0)) return plainCardWidth;
  double w = item.windowSize->width * cardHeight;
  // Heights below 1 are not divided by, which would inflate the width; the clamp follows either
  // way.
  if (item.windowSize->height >= 1) w /= item.windowSize->height;
  return std::min(std::max(w, minCardWidth), maxCardWidth);
}

double WindowGroupEntry::width(const WindowGroupEntry& group) {
  double total = groupPadding;
  for (const auto& window : group.windows) total += cardWidth(window) + cardSpacing;
  return total;
}

}  // namespace brimlock::phone
