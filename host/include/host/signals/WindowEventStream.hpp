#pragma once
// An asynchronous stream of WindowEvents that keeps only the newest event not
// yet taken: a burst of notifications wakes its reader once, with the latest.
// A stream made with a larger buffer keeps that many of the newest events and
// hands them out oldest first, for a reader that must see each kind (the
// stage's relay of the window server's events).
//
// Its continuation may yield and finish from any thread; the reader awaits
// next() on the main actor, which resumes it there. The stream terminates
// when it is finished or when the reader drops it; the termination handler
// then runs once, on the thread that ended it, outside the stream's lock.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "host/signals/WindowEvent.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

class WindowEventStream {
  struct State;

 public:
  class Continuation {
   public:
    Continuation() = default;
    // False once the stream has terminated (the event is dropped).
    bool yield(const WindowEvent& event) const;
    void finish() const;
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class WindowEventStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class NextAwaiter {
   public:
    NextAwaiter(std::shared_ptr<State> state, platform::CancelToken token)
        : state_(std::move(state)), token_(std::move(token)) {}
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> handle);
    // The oldest event kept (the newest with a buffer of one); none once the
    // stream has ended and nothing is kept, or the token was cancelled.
    std::optional<WindowEvent> await_resume();

   private:
    std::shared_ptr<State> state_;
    platform::CancelToken token_;
    std::optional<std::uint64_t> cancelSubscription_;
  };

  // Keeps the newest `buffer` events (at least one).
  explicit WindowEventStream(platform::MainActor& main, std::size_t buffer = 1);
  // Dropping the stream terminates it.
  ~WindowEventStream();
  WindowEventStream(const WindowEventStream&) = delete;
  WindowEventStream& operator=(const WindowEventStream&) = delete;

  Continuation continuation() const { return Continuation(state_); }
  // Runs once when the stream terminates (at once if it already has).
  void onTermination(std::function<void()> handler);
  NextAwaiter next(platform::CancelToken token = {}) { return NextAwaiter(state_, std::move(token)); }

 private:
  struct State {
    State(platform::MainActor& m, std::size_t b) : main(m), buffer(b) {}
    void terminate();  // takes the handler and a waiter under the lock, runs them outside it
    platform::MainActor& main;
    const std::size_t buffer;
    std::mutex mutex;
    std::deque<WindowEvent> events;
    bool finished = false;
    std::coroutine_handle<> waiter;
    std::function<void()> termination;
  };
  std::shared_ptr<State> state_;
};

}  // namespace brimlock::host
