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

// The notification settings' authorisation, as the system reports it.
enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  // Reads the authorisation of the application's notification settings;
  // `completion` runs on a thread of the system's choosing. Linux asks no
  // one: authorised.
  virtual void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) {
    completion(AuthorizationStatus::authorized);
  }
  // Asks for authorisation with the options alert, sound and badge (the
  // system's prompt while not determined); `completion` gets whether it was
  // granted, false also for a failed request.
  virtual void requestAuthorization(std::function<void(bool)> completion) { completion(true); }
  // Adds a request with no trigger (delivered at once), without a completion.
  virtual void add(NotificationRequest request) = 0;
  // Removes the delivered notifications with these identifiers.
  virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;
};

}  // namespace platform::notifications
