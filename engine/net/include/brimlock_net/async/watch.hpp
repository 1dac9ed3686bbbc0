#pragma once
// A single-value watch: one sender replaces the value, any number of
// receivers wait for it to change and read the newest value. Values set in
// between two looks collapse into the latest one.
//
//   auto [tx, rx] = make_watch<std::uint64_t>(0);
//   tx.send(1);
//   if (co_await rx.changed()) use(rx.borrow());   // false: the sender is gone

#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace brimlock_net::async {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender = true;
  WaitQueue waiters{mutex};
};

}  // namespace detail

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  void send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.wake_all();
  }

  // Changes the value in place under the watch's lock; returns what `edit` returns.
  template <class F>
  auto modify(F&& edit) {
    std::lock_guard lock(state_->mutex);
    ++state_->version;
    state_->waiters.wake_all();
    return std::invoke(std::forward<F>(edit), state_->value);
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender = false;
    state_->waiters.wake_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  // A receiver that has seen the current value (copies keep what they saw).
  WatchReceiver(const WatchReceiver&) = default;
  WatchReceiver& operator=(const WatchReceiver&) = default;

  // Waits until the value changed since this receiver last looked; true then
  // (and marks it seen), false when the sender is gone without a change.
  boost::asio::awaitable<bool> changed() {
    std::unique_lock lock(state_->mutex);
    while (state_->version == seen_ && state_->sender) {
      if (!co_await state_->waiters.wait_ready(lock)) co_return false;  // a race decided elsewhere
    }
    if (state_->version == seen_) co_return false;
    seen_ = state_->version;
    co_return true;
  }

  // Completes when the value changed since this receiver last looked, or
  // the sender is gone; marks nothing seen.
  boost::asio::awaitable<void> ready() {
    std::unique_lock lock(state_->mutex);
    while (state_->version == seen_ && state_->sender) {
      if (!co_await state_->waiters.wait_ready(lock)) co_return;  // a race decided elsewhere
    }
  }

  // The newest value; marks it seen.
  T borrow_and_mark() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  bool sender_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace brimlock_net::async
