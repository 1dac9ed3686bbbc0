#pragma once
// One answer of a system callback (a prompt's completion, a settings read),
// awaited on the main actor: the callback may run on any thread, once; the
// waiting coroutine resumes on the main actor with the value, or with none
// when its token is cancelled first.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

template <class T>
class OneAnswer {
  struct State {
    explicit State(platform::MainActor& m) : main(m) {}
    platform::MainActor& main;
    std::optional<T> value;
    bool cancelled = false;
    std::coroutine_handle<> waiter;
    void wake() {
      if (auto h = std::exchange(waiter, {})) h.resume();
    }
  };

 public:
  explicit OneAnswer(platform::MainActor& main) : state_(std::make_shared<State>(main)) {}

  // The callback to hand to the system: carries the value to the main actor.
  std::function<void(T)> callback() const {
    return [state = state_](T value) {
      state->main.post([state, value = std::move(value)]() mutable {
        if (state->value || state->cancelled) return;
        state->value = std::move(value);
        state->wake();
      });
    };
  }

  class Awaiter {
   public:
    Awaiter(std::shared_ptr<State> state, platform::CancelToken token)
        : state_(std::move(state)), token_(std::move(token)) {}
    bool await_ready() const { return state_->value || token_.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle) {
      state_->waiter = handle;
      subscription_ = token_.subscribe([state = state_] {
        state->main.post([state] {
          if (state->value) return;
          state->cancelled = true;
          state->wake();
        });
      });
    }
    std::optional<T> await_resume() {
      if (subscription_) token_.unsubscribe(*subscription_);
      if (token_.isCancelled() && !state_->value) return std::nullopt;
      return state_->value;
    }

   private:
    std::shared_ptr<State> state_;
    platform::CancelToken token_;
    std::optional<std::uint64_t> subscription_;
  };

  Awaiter wait(platform::CancelToken token = {}) const { return Awaiter(state_, std::move(token)); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brimlock::host
