#pragma once
// The runtime the engine's tasks run on: an Asio executor for its tasks and
// sockets, and the clock its waits and timestamps use.
//
// Every task (the QUIC driver's, the peer transport's accept loops,
// handshakes, readers, writers and liveness, the control pipe's and the media
// session's) is spawned on "the runtime current at the call": the runtime
// entered on the calling thread. The engine's runtime (built in
// brimlock_core) enters itself on each of its worker threads, so code running
// on a worker finds it; any other thread that calls into the engine's
// network code enters it first:
//
//   brimlock_net::async::Runtime runtime(io.get_executor());
//   brimlock_net::async::Runtime::Enter entered(runtime);   // this thread
//   io.run();                                               // or: run_worker
//
// Calls that need a runtime and find none fail ("no async runtime"); nothing
// here creates one on its own. Tests enter a runtime over their own
// io_context, with a VirtualClock when they control time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brimlock_net::async {

using Executor = boost::asio::any_io_executor;
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The time source of a runtime. Waits end with boost::asio::error::
// operation_aborted (thrown) when the waiting task is aborted; a sleep that
// is one side of a race the other side won ends without throwing.
class Clock {
 public:
  // A deadline that calls back, for a task that keeps one deadline and waits
  // on a single notification for it and everything else (the QUIC driver):
  // moving it re-arms the same timer instead of making one per sleep. arm()
  // is called from one task at a time; the call back is posted to the
  // timer's executor, once per deadline reached.
  class Timer {
   public:
    virtual ~Timer() = default;
    // Calls back once `deadline` is reached (soon when it has been); the
    // deadline it already waits for changes nothing.
    virtual void arm(Instant deadline) = 0;
  };

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Completes once now() has reached `deadline` (at once when it has).
  virtual boost::asio::awaitable<void> sleep_until(Instant deadline) = 0;
  // A timer calling `fire` on `executor`; the clock must outlive it.
  virtual std::unique_ptr<Timer> make_timer(Executor executor, std::function<void()> fire) = 0;
};

// std::chrono::steady_clock, waited on with Asio timers. Shared by every
// runtime that does not bring its own clock.
std::shared_ptr<Clock> steady_clock();

class Runtime {
 public:
  explicit Runtime(Executor executor, std::shared_ptr<Clock> clock = steady_clock());

  const Executor& executor() const noexcept { return executor_; }
  Clock& clock() const noexcept { return *clock_; }
  const std::shared_ptr<Clock>& shared_clock() const noexcept { return clock_; }

  Instant now() const { return clock_->now(); }
  boost::asio::awaitable<void> sleep_until(Instant deadline) const { return clock_->sleep_until(deadline); }
  boost::asio::awaitable<void> sleep(Duration d) const { return clock_->sleep_until(clock_->now() + d); }

  // The runtime current at the call on this thread, or nothing.
  static std::optional<Runtime> current();

  // Makes a runtime current on this thread for the guard's lifetime; guards
  // nest, and each restores the runtime that was current before it.
  class Enter;

  // Runs `context` on this thread with `runtime` current: the body of one
  // worker thread of an engine runtime. Returns when the context stops.
  static void run_worker(const Runtime& runtime, boost::asio::io_context& context);

 private:
  Executor executor_;
  std::shared_ptr<Clock> clock_;
};

class Runtime::Enter {
 public:
  explicit Enter(const Runtime& runtime);
  ~Enter();
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;

 private:
  std::optional<Runtime> previous_;
};

}  // namespace brimlock_net::async
