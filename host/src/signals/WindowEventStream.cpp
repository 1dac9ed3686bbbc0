#include "host/signals/WindowEventStream.hpp"

#include <algorithm>

namespace brimlock::host {

bool WindowEventStream::Continuation::yield(const WindowEvent& event) const {
  if (!state_) return false;
  std::coroutine_handle<> waiter;
  {
    std::lock_guard guard(state_->mutex);
    if (state_->finished) return false;
    state_->events.push_back(event);
    if (state_->events.size() > state_->buffer) state_->events.pop_front();
    waiter = std::exchange(state_->waiter, {});
  }
  if (waiter) state_->main.post([waiter] { waiter.resume(); });
  return true;
}

void WindowEventStream::Continuation::finish() const {
  if (state_) state_->terminate();
}

void WindowEventStream::State::terminate() {
  std::coroutine_handle<> waiting;
  std::function<void()> handler;
  {
    std::lock_guard guard(mutex);
    if (finished) return;
    finished = true;
    waiting = std::exchange(waiter, {});
    handler = std::exchange(termination, nullptr);
  }
  if (handler) handler();
  if (waiting) main.post([waiting] { waiting.resume(); });
}

WindowEventStream::WindowEventStream(platform::MainActor& main, std::size_t buffer)
    : state_(std::make_shared<State>(main, std::max<std::size_t>(buffer, 1))) {}

WindowEventStream::~WindowEventStream() {
  state_->terminate();
}

void WindowEventStream::onTermination(std::function<void()> handler) {
  {
    std::lock_guard guard(state_->mutex);
    if (!state_->finished) {
      state_->termination = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

bool WindowEventStream::NextAwaiter::await_ready() {
  if (token_.isCancelled()) return true;
  std::lock_guard guard(state_->mutex);
  return !state_->events.empty() || state_->finished;
}

bool WindowEventStream::NextAwaiter::await_suspend(std::coroutine_handle<> handle) {
  {
    std::lock_guard guard(state_->mutex);
    if (!state_->events.empty() || state_->finished) return false;
    state_->waiter = handle;
  }
  // A cancel wakes the reader (posted, never resumed inside cancel()).
  cancelSubscription_ = token_.subscribe([state = state_] {
    std::coroutine_handle<> waiting;
    {
      std::lock_guard guard(state->mutex);
      waiting = std::exchange(state->waiter, {});
    }
    if (waiting) state->main.post([waiting] { waiting.resume(); });
  });
  return true;
}

std::optional<WindowEvent> WindowEventStream::NextAwaiter::await_resume() {
  if (cancelSubscription_) token_.unsubscribe(*cancelSubscription_);
  if (token_.isCancelled()) return std::nullopt;
  std::lock_guard guard(state_->mutex);
  if (state_->events.empty()) return std::nullopt;
  auto event = state_->events.front();
  state_->events.pop_front();
  return event;
}

}  // namespace brimlock::host
