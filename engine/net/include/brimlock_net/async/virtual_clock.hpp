#pragma once
// A clock for tests: time moves only when the test moves it.
//
// Typical use, on a single-threaded io_context the test drives itself:
//
//   auto clock = std::make_shared<VirtualClock>();
//   Runtime runtime(io.get_executor(), clock);
//   Runtime::Enter entered(runtime);
//   ... spawn tasks ...
//   advance(io, *clock, std::chrono::seconds(15));   // runs what falls due, in order
//
// advance() steps through the sleepers' deadlines in order, setting the time
// to each and letting the io_context run what that released, so a 45 s wait
// passes at once and in order with everything else.

#include "brimlock_net/async/detail/wait_queue.hpp"
#include "brimlock_net/async/runtime.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace brimlock_net::async {

class VirtualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed instant well after the clock's epoch.
  VirtualClock();

  Instant now() const override;
  boost::asio::awaitable<void> sleep_until(Instant deadline) override;
  std::unique_ptr<Timer> make_timer(Executor executor, std::function<void()> fire) override;

  // The earliest deadline a task sleeps until or a timer waits for, if any.
  std::optional<Instant> next_deadline() const;
  // Sets the time (never backwards) and wakes the sleepers now due.
  void set(Instant t);

 private:
  mutable std::mutex mutex_;
  Instant now_;
  std::multiset<Instant> deadlines_;
  detail::WaitQueue sleepers_{mutex_};

  class VirtualTimer;
  struct Armed {
    Instant deadline;
    Executor executor;
    std::shared_ptr<std::function<void()>> fire;
  };
  std::uint64_t next_timer_ = 0;
  std::map<std::uint64_t, Armed> timers_;  // armed ones, by timer
  // With the lock held: posts the call back of every armed timer now due.
  void fire_due_locked();
};

// Moves `clock` forward by `d` in steps, one sleeper's deadline at a time,
// polling `io` after each step (and once before the first).
void advance(boost::asio::io_context& io, VirtualClock& clock, Duration d);

}  // namespace brimlock_net::async
