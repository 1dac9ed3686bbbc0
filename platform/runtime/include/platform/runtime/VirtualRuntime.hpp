#pragma once
// A runtime for tests: virtual time that moves only when the test says so.
//
// Posted main-actor work runs when the test calls runPending() or advance().
// advance(d) runs every timer due within d in deadline order (ties in the
// order they were scheduled), setting now() to each timer's deadline before
// running it, and runs posted work after each one, so a 60 s sleep completes
// at once and in order with the other work. Nothing sleeps for real.
//
// Create it on the test's thread: that thread is the main actor. Constructing
// it makes it the current runtime; destroying it restores the previous one.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/runtime/Runtime.hpp"

namespace platform {

class VirtualRuntime final : public Runtime, private MainActor, private Clock {
 public:
  VirtualRuntime();
  ~VirtualRuntime() override;
  VirtualRuntime(const VirtualRuntime&) = delete;
  VirtualRuntime& operator=(const VirtualRuntime&) = delete;

  MainActor& main() override { return *this; }
  Clock& clock() override { return *this; }
  using Runtime::now;

  // Runs posted work until none is left (work posted meanwhile included).
  // Returns how many items ran.
  std::size_t runPending();
  // Moves time forward by `d`, running due timers and posted work in order.
  void advance(Duration d);
  void advanceTo(Instant deadline);
  // Runs timers and posted work until neither is left, jumping time forward
  // to each deadline; stops after `maxTimers` timers (a loop that keeps
  // rescheduling itself). Returns the number of timers run.
  std::size_t runUntilIdle(std::size_t maxTimers = 100000);
  // Runs posted work, waiting in real time for work from other threads (a
  // serial queue handing back its result), until `done` holds or `limit` has
  // passed. Returns whether `done` holds.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

  std::size_t pendingTimers() const;

 private:
  // MainActor
  void post(std::function<void()> work) override;
  bool isCurrent() const override { return std::this_thread::get_id() == thread_; }
  // Clock
  Instant now() const override { return now_; }
  TimerId schedule(Instant deadline, std::function<void()> work) override;
  void cancel(TimerId id) override;

  bool runOneTimer(Instant limit);

  std::thread::id thread_;
  Runtime* previous_;
  Instant now_{};
  TimerId nextTimer_ = 1;
  std::uint64_t nextSequence_ = 0;
  // ordered by (deadline, sequence)
  std::map<std::pair<Instant, std::uint64_t>, std::pair<TimerId, std::function<void()>>> timers_;
  std::map<TimerId, std::pair<Instant, std::uint64_t>> timerKeys_;

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace platform
