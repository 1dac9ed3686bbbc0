#pragma once
// Notices by name.
//
// NotificationCenter is the in-process centre (the process's default centre):
// post() runs every observer of the name at once, on the caller's thread,
// which for the host is the main actor. DistributedNotificationCenter carries
// system-wide notices such as "com.apple.screenIsLocked"; they arrive on the
// main actor. Its stand-in is a view of the virtual Mac (platform/sim).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/system/Subscription.hpp"

namespace platform::notifications {

class NotificationCenter {
 public:
  Subscription observe(std::string_view name, std::function<void()> handler);
  void post(std::string_view name);

  // The default centre of the process.
  static NotificationCenter& defaultCenter();

 private:
  std::map<std::string, HandlerList<>, std::less<>> observers_;
};

class DistributedNotificationCenter {
 public:
  virtual ~DistributedNotificationCenter() = default;
  virtual Subscription observe(std::string_view name, std::function<void()> handler) = 0;
};

// The distributed notices of the screen lock.
inline constexpr std::string_view screenIsLocked = "com.apple.screenIsLocked";
inline constexpr std::string_view screenIsUnlocked = "com.apple.screenIsUnlocked";

}  // namespace platform::notifications
