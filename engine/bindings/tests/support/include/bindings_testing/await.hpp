#pragma once
// Helpers for asynchronous calls through the bindings, for tests and benchmarks: a serial queue
// standing in for an actor, a fire-and-forget coroutine, and a blocking wait
// for one EngineAwaitable.
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "BrimlockEngine/Runtime.hpp"

namespace brimlock::testing {

// A serial queue run by its own thread (made on the constructing thread, so
// it shares that thread's network namespace).
class Actor {
 public:
  Actor() : thread_([this] { run(); }) {}
  ~Actor() {
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_one();
  }
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!work) return;
      work();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

struct Detached {
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

// An awaited call's result, once it comes.
template <class T>
class Pending {
 public:
  explicit Pending(BrimlockEngine::EngineAwaitable<T> call) : result_(std::make_shared<std::promise<T>>()) {
    future_ = result_->get_future();
    [](BrimlockEngine::EngineAwaitable<T> c, std::shared_ptr<std::promise<T>> out) -> Detached {
      out->set_value(co_await c);
    }(std::move(call), result_);
  }
  bool ready(std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
    return future_.wait_for(within) == std::future_status::ready;
  }
  T get(std::chrono::seconds within = std::chrono::seconds(30)) {
    if (!ready(within)) throw std::runtime_error("the engine call did not finish in time");
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<T>> result_;
  std::future<T> future_;
};

template <class T>
T awaited(BrimlockEngine::EngineAwaitable<T> call) {
  return Pending<T>(std::move(call)).get();
}

}  // namespace brimlock::testing
