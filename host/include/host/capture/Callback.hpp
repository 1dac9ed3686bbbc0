#pragma once
// co_await callback<R>(start, runtime): calls start(done) and suspends until
// the system calls done(result) on whatever thread it uses, then resumes on
// the main actor with that result. A second call of done is ignored, so the
// continuation resumes exactly once.

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "host/capture/Once.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

template <class R>
class CallbackAwaiter {
 public:
  using Done = std::function<void(R)>;
  CallbackAwaiter(std::function<void(Done)> start, platform::MainActor& main)
      : start_(std::move(start)), main_(main), state_(std::make_shared<State>()) {}

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    start_([state = state_, handle, &main = main_](R value) {
      if (!state->once.take()) return;
      state->result.emplace(std::move(value));
      main.post([handle] { handle.resume(); });
    });
  }
  R await_resume() { return std::move(*state_->result); }

 private:
  struct State {
    Once once;
    std::optional<R> result;
  };
  std::function<void(Done)> start_;
  platform::MainActor& main_;
  std::shared_ptr<State> state_;
};

template <class R>
CallbackAwaiter<R> callback(std::function<void(std::function<void(R)>)> start,
                            platform::Runtime& runtime = platform::Runtime::current()) {
  return CallbackAwaiter<R>(std::move(start), runtime.main());
}

}  // namespace brimlock::host
