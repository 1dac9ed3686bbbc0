#pragma once
// Runtimes for the engine's tests: running a coroutine to completion on an
// executor, a live runtime (two worker threads, like the engine's) and a
// polled one on the test's thread with a virtual clock.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/async/virtual_clock.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "testing/CoAssert.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace brimlock::testing {

// co_spawn needs a default-constructible result: carry values in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> settled_value(boost::asio::awaitable<T> body) {
  co_return co_await std::move(body);
}
template <class T>
auto settled(boost::asio::awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    return body;
  } else {
    return settled_value(std::move(body));
  }
}

// Runs `body` on a strand of `executor` and waits for its result (a test
// failure after `limit`); what it throws is thrown here.
template <class T>
T run_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> body,
         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(executor), settled(std::move(body)),
                        [&promise](std::exception_ptr e, auto&&... value) {
                          if (e) {
                            promise.set_exception(e);
                          } else if constexpr (std::is_void_v<T>) {
                            promise.set_value();
                          } else {
                            promise.set_value(std::move(*(value, ...)));
                          }
                        });
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out");
  return future.get();
}

// An io_context run by two threads with a runtime entered on them and on the
// test's thread.
class LiveRuntime {
 public:
  LiveRuntime() : guard_(boost::asio::make_work_guard(io_)), runtime_(io_.get_executor()), entered_(runtime_) {
    for (int i = 0; i < 2; ++i)
      workers_.emplace_back([this] { brimlock_net::async::Runtime::run_worker(runtime_, io_); });
  }
  ~LiveRuntime() {
    // Connections end by themselves shortly after they are closed; a task
    // still parked when the runtime stops would never be released.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (brimlock_net::quic::Endpoint::running_connections() > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What their ending aborted (an endpoint's reader, say) was posted: let it run.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::promise<void> ran;
      boost::asio::post(io_, [&ran] { ran.set_value(); });
      ran.get_future().wait_for(std::chrono::seconds(1));
    }
    guard_.reset();
    io_.stop();
    for (auto& w : workers_) w.join();
  }

  const brimlock_net::async::Runtime& runtime() const { return runtime_; }

  // Runs `body` on the runtime and waits for its result (a test failure
  // after `limit`).
  template <class T>
  T run(boost::asio::awaitable<T> body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return run_on(io_.get_executor(), std::move(body), limit);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  brimlock_net::async::Runtime runtime_;
  brimlock_net::async::Runtime::Enter entered_;
  std::vector<std::thread> workers_;
};

// A runtime on the test's own thread with a virtual clock: nothing runs
// unless the test runs the io_context, and time moves only when it says.
// Sockets are real; settle() lets their I/O happen.
class PolledRuntime {
 public:
  PolledRuntime()
      : clock_(std::make_shared<brimlock_net::async::VirtualClock>()),
        runtime_(io_.get_executor(), clock_),
        entered_(runtime_) {}
  // What the test dropped last (connections, listeners) is aborted by
  // posted work: let it run before the runtime goes.
  ~PolledRuntime() { settle(std::chrono::milliseconds(50)); }

  const brimlock_net::async::Runtime& runtime() const { return runtime_; }
  brimlock_net::async::VirtualClock& clock() { return *clock_; }

  // Runs ready work and I/O for a moment of real time.
  void settle(std::chrono::milliseconds for_ = std::chrono::milliseconds(20)) {
    io_.restart();
    io_.run_for(for_);
  }

  // Runs at most one ready handler (those posted run in the order posted).
  std::size_t poll_one() {
    io_.restart();
    return io_.poll_one();
  }

  // Moves virtual time forward by `d`, a sleeper's deadline at a time,
  // settling after each step.
  void advance(brimlock_net::async::Duration d) {
    const brimlock_net::async::Instant target = clock_->now() + d;
    settle();
    for (int i = 0; i < 10'000; ++i) {
      auto deadline = clock_->next_deadline();
      if (!deadline || *deadline > target) break;
      clock_->set(std::max(*deadline, clock_->now()));
      settle();
    }
    clock_->set(target);
    settle();
  }

  template <class T>
  T run(boost::asio::awaitable<T> body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io_, settled(std::move(body)), [&](std::exception_ptr e, auto&&... value) {
      failure = e;
      if constexpr (!std::is_void_v<T>) {
        if (!e) result = std::move((value, ...));
      }
      done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < give_up) settle(std::chrono::milliseconds(5));
    if (!done) throw std::runtime_error("timed out");
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Starts `body` without waiting for it; stop_started() aborts what is
  // still running (call it while what the bodies use still exists).
  void start(boost::asio::awaitable<void> body) {
    started_.push(brimlock_net::async::spawn(runtime_, std::move(body)));
  }
  void stop_started() {
    started_.abort_all();
    settle();
  }

 private:
  boost::asio::io_context io_;
  std::shared_ptr<brimlock_net::async::VirtualClock> clock_;
  brimlock_net::async::Runtime runtime_;
  brimlock_net::async::Runtime::Enter entered_;
  brimlock_net::async::TaskList started_;
};

}  // namespace brimlock::testing
