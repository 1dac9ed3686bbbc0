/*
 * Two thin fronts over notification services: one hands observers to the Mac's distributed notices
 * and gives back the Mac's subscription, the other takes user notification requests and answers
 * authorization queries from a field a test can set.
 */
#pragma once
// The virtual Mac's distributed notices and notification centre.

#include "platform/notifications/NotificationCenter.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

class SimDistributedNotifications final : public notifications::DistributedNotificationCenter {
 public:
  explicit SimDistributedNotifications(Mac& mac) : mac_(mac) {}
  Subscription observe(std::string_view name, std::function<void()> handler) override {
    return mac_.observeDistributed(std::string(name), std::move(handler));
  }

 private:
  Mac& mac_;
};

class SimUserNotifications final : public notifications::UserNotificationCenter {
 public:
  explicit SimUserNotifications(Mac& mac) : mac_(mac) {}
  void add(notifications::NotificationRequest request) override;
  void removeDelivered(const std::vector<std::string>& identifiers) override;
  void authorization(std::function<void(notifications::NotificationAuthorization)> answer) override {
    // Answers before authorization() returns, with the value held at that moment; changing the
    // field later does not reach those who already asked.
    answer(authorized);
  }
  // What the user chose for the application's notifications.
  notifications::NotificationAuthorization authorized = notifications::NotificationAuthorization::authorized;

 private:
  Mac& mac_;
};

}  // namespace platform::sim
