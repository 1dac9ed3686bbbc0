#pragma once
// within(seconds, operation): the deadline race for slow system queries. The
// operation and a timer run as two independent tasks; whichever finishes
// first (by a Once) decides the result: the operation's, or nothing at the
// deadline. The loser is not cancelled: a late result is dropped, and a timer
// that outlives a fast operation finds the guard taken. The timer sleeps on
// the runtime's continuous clock, so tests race in virtual time.

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "host/capture/Once.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

template <class T>
using Operation = std::function<QCoro::Task<std::optional<T>>()>;

template <class T>
QCoro::Task<std::optional<T>> within(double seconds, Operation<T> operation,
                                     platform::Runtime& runtime = platform::Runtime::current()) {
  struct State {
    Once once;
    std::optional<T> result;
    std::coroutine_handle<> waiter;
  };
  struct Race {
    std::shared_ptr<State> state;
    platform::Runtime& runtime;
    double seconds;
    Operation<T> operation;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      state->waiter = handle;
      // Both bodies start later on the main actor, after this suspension.
      platform::Task::start(
          [state = state, operation = std::move(operation)](platform::CancelToken) -> QCoro::Task<void> {
            auto result = co_await operation();
            if (state->once.take()) {
              state->result = std::move(result);
              state->waiter.resume();
            }
          },
          runtime);
      platform::Task::start(
          [state = state, &rt = runtime, seconds = seconds](platform::CancelToken token) -> QCoro::Task<void> {
            co_await rt.sleep(platform::seconds(seconds), token);
            if (state->once.take()) state->waiter.resume();
          },
          runtime);
    }
    std::optional<T> await_resume() { return std::move(state->result); }
  };
  co_return co_await Race{std::make_shared<State>(), runtime, seconds, std::move(operation)};
}

}  // namespace brimlock::host
