#pragma once
// Application and signal stand-ins for tests: terminate() and the attention
// requests are recorded, and the test decides when the application terminates and when a signal arrives.

#include "platform/system/Application.hpp"

#include <map>
#include <vector>

namespace platform::system {

class ManualApplication final : public Application {
 public:
  void terminate() override { ++terminateRequests; }
  void requestUserAttention(AttentionRequest request) override { attentionRequests.push_back(request); }
  Subscription observeWillTerminate(std::function<void()> handler) override {
    return handlers_.add(std::move(handler));
  }
  void registerForRemoteNotifications() override { ++remoteRegistrations; }
  bool isActiveWithKeyWindow() const override { return activeWithKeyWindow; }
  // Runs the will-terminate handlers, as the application does when it ends.
  void willTerminate() { handlers_.notify(); }

  int terminateRequests = 0;
  int remoteRegistrations = 0;
  bool activeWithKeyWindow = true;
  std::vector<AttentionRequest> attentionRequests;

 private:
  HandlerList<> handlers_;
};

class ManualSignals final : public ProcessSignals {
 public:
  Subscription observe(int signal, std::function<void()> handler) override {
    return handlers_[signal].add(std::move(handler));
  }
  // Delivers `signal` as the main actor would: runs its handlers now.
  // Returns false when nobody observes it (it would have ended the process).
  bool deliver(int signal) {
    auto it = handlers_.find(signal);
    if (it == handlers_.end() || it->second.empty()) return false;
    it->second.notify();
    return true;
  }

 private:
  std::map<int, HandlerList<>> handlers_;
};

}  // namespace platform::system
