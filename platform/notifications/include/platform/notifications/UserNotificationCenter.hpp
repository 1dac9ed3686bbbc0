#pragma once
// Local user notifications of the application: requests by identifier,
// delivered at once; a newer request with the same identifier replaces the
// shown one. Whether the user sees them (permission, focus) is the system's
// business and not reported back.

#include <functional>
#include <string>
#include <vector>

namespace platform::notifications {

struct NotificationRequest {
  std::string identifier{};
  std::string title{};
  std::string body{};
  bool defaultSound = true;
};

// The user's answer to the application's notification permission.
enum class NotificationAuthorization { notDetermined, denied, authorized };

class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  // Adds a request with no trigger (delivered at once), without a completion.
  virtual void add(NotificationRequest request) = 0;
  // Removes the delivered notifications with these identifiers.
  virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;
  // Reads the application's notification settings; `answer` runs later on
  // the main actor with their authorization status.
  virtual void authorization(std::function<void(NotificationAuthorization)> answer) {
    answer(NotificationAuthorization::notDetermined);
  }
};

}  // namespace platform::notifications
