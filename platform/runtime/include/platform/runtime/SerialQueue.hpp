#pragma once
// A named serial queue for off-main work (capture samples, encoding, signal
// I/O): one thread that runs submitted work in order. The thread carries the
// queue's label (cut to the 15 characters Linux keeps).
//
// co_await queue.run(fn) runs fn on the queue and resumes the awaiting
// coroutine on the main actor with fn's result.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/runtime/Runtime.hpp"

namespace platform {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the work already submitted, then stops the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  // Runs `work` on the queue after the work submitted before it.
  void async(std::function<void()> work);
  // Runs `work` on the queue and waits for it. Never call from the queue itself.
  void sync(const std::function<void()>& work);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  template <class F, class R = std::invoke_result_t<F>>
  struct RunAwaiter {
    SerialQueue& queue;
    MainActor& main;
    F fn;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      queue.async([this, handle] {
        if constexpr (std::is_void_v<R>) {
          fn();
          result.emplace(true);
        } else {
          result.emplace(fn());
        }
        main.post([handle] { handle.resume(); });
      });
    }
    R await_resume() {
      if constexpr (!std::is_void_v<R>) return std::move(*result);
    }
  };

  template <class F>
  RunAwaiter<std::decay_t<F>> run(F&& fn, Runtime& runtime = Runtime::current()) {
    return RunAwaiter<std::decay_t<F>>{*this, runtime.main(), std::forward<F>(fn), std::nullopt};
  }

 private:
  void loop();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
