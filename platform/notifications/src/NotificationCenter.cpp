/*
 * Keeps one handler list per name and runs that list's handlers inside post() itself. A name gets
 * its list at its first observe(); posting a name that has none does nothing and adds no entry.
 */
#include "platform/notifications/NotificationCenter.hpp"

namespace platform::notifications {

Subscription NotificationCenter::observe(std::string_view name, std::function<void()> handler) {
  auto it = observers_.find(name);
  if (it == observers_.end()) it = observers_.emplace(std::string(name), HandlerList<>{}).first;
  return it->second.add(std::move(handler));
}

void NotificationCenter::post(std::string_view name) {
  auto it = observers_.find(name);
  if (it == observers_.end()) return;
  auto handlers = it->second;  // an observer may add names while this runs
  handlers.notify();
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

}  // namespace platform::notifications
