#pragma once
// The runtime of the running host: the Qt main thread is the main actor, and
// the clock counts on CLOCK_BOOTTIME, which (like the Mac's continuous clock)
// keeps counting while the machine sleeps. Timers are precise Qt timers.
//
// Create it after the QCoreApplication, on the main thread; it becomes the
// current runtime until destroyed.

#include <map>
#include <memory>

#include "platform/runtime/Runtime.hpp"

class QObject;
class QTimer;

namespace platform {

// Reads CLOCK_BOOTTIME.
Instant continuousNow();

class QtRuntime final : public Runtime, private MainActor, private Clock {
 public:
  QtRuntime();
  ~QtRuntime() override;
  QtRuntime(const QtRuntime&) = delete;
  QtRuntime& operator=(const QtRuntime&) = delete;

  MainActor& main() override { return *this; }
  Clock& clock() override { return *this; }
  using Runtime::now;

 private:
  void post(std::function<void()> work) override;
  bool isCurrent() const override;
  Instant now() const override { return continuousNow(); }
  TimerId schedule(Instant deadline, std::function<void()> work) override;
  void cancel(TimerId id) override;

  std::unique_ptr<QObject> context_;
  Runtime* previous_;
  TimerId nextTimer_ = 1;
  std::map<TimerId, QTimer*> timers_;
};

}  // namespace platform
