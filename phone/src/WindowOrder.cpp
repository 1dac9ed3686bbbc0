/*
 * Remembers which windows were chosen, newest first, and lists the open windows in that order,
 * followed by those never chosen in their given order.
 */
#include "phone/WindowOrder.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace brimlock::phone {

// A target that differs from the window, or comes without one, counts as choosing an app and
// leaves the list as it was.
void WindowOrder::record(const protocol::Uuid& target, const std::optional<protocol::Uuid>& window) {
  choseApp_ = !window || *window != target;
  if (choseApp_) return;
  std::erase(recent_, target);
  recent_.insert(recent_.begin(), target);
}

std::vector<protocol::LaunchItem> WindowOrder::ordered(const std::vector<protocol::LaunchItem>& items,
                                                       const std::optional<protocol::Uuid>& showing) const {
  std::vector<const protocol::LaunchItem*> windows;
  std::unordered_map<protocol::Uuid, const protocol::LaunchItem*> byID;
  for (const auto& item : items) {
    if (item.kind != protocol::LaunchItem::Kind::window) continue;
    windows.push_back(&item);
    byID.try_emplace(item.id, &item);
  }
  std::vector<protocol::LaunchItem> out;
  for (const auto& id : recent_) {
    // Remembered ids with no open window are skipped but stay in the list.
    if (const auto found = byID.find(id); found != byID.end()) out.push_back(*found->second);
  }
  const std::unordered_set<protocol::Uuid> inRecent(recent_.begin(), recent_.end());
  for (const auto* window : windows) {
    if (!inRecent.contains(window->id)) out.push_back(*window);
  }
  // Puts the previous window first while the newest is showing: A, B, C becomes B, A, C. If A is
  // gone, B already leads and nothing moves.
  if (showing && !choseApp_ && out.size() >= 2 && out.front().id == recent_.front()) std::swap(out[0], out[1]);
  return out;
}

}  // namespace brimlock::phone
