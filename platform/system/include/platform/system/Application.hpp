#pragma once
// The application object: the polite request to terminate and the notice that
// it will terminate, the request for the user's attention, and the process's
// signal sources.
//
// The will-terminate notice runs whatever made the application terminate, so
// orderly shutdown hangs on it alone. Signals reach the host only as handlers
// run on the main actor: the signal itself is caught and never kills the
// process.

#include <functional>

#include "platform/system/Subscription.hpp"

namespace platform::system {

// How strongly the application asks for the user's attention: an
// informational request draws it briefly, a critical one until the user
// turns to the application.
enum class AttentionRequest { critical = 0, informational = 10 };

class Application {
 public:
  virtual ~Application() = default;
  // Asks the system to draw the user's attention to the application.
  virtual void requestUserAttention(AttentionRequest request) = 0;
  // Asks the application to terminate after the current main-actor work: the
  // will-terminate handlers run, then the process ends.
  virtual void terminate() = 0;
  // Runs `handler` on the main actor, synchronously, as the application terminates.
  virtual Subscription observeWillTerminate(std::function<void()> handler) = 0;
  // Registers the application for remote (silent push) notifications.
  virtual void registerForRemoteNotifications() = 0;
  // The application is active, has a key window and shows no modal window
  // or sheet: a moment at which a system prompt may appear.
  virtual bool isActiveWithKeyWindow() const { return true; }
};

class ProcessSignals {
 public:
  virtual ~ProcessSignals() = default;
  // From now on `signal` does not end the process; each delivery runs
  // `handler` on the main actor (never inside the signal handler).
  virtual Subscription observe(int signal, std::function<void()> handler) = 0;
};

}  // namespace platform::system
