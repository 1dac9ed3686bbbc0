#pragma once
// Queues between the engine's tasks.
//
//   auto [tx, rx] = make_queue<Item>(64);   // bounded at 64 (0: unbounded)
//   co_await tx.send(item);                 // waits for room; false: receiver gone
//   auto item = co_await rx.receive();      // nothing once empty and all senders gone
//
// Senders are copyable; the queue ends for the receiver when it is empty and
// the last sender is gone. Dropping (or closing) the receiver makes every
// send fail from then on and drops what was queued. Waits that may be given
// up inside a select use ready() and then try_receive(), so no item is lost.

#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brimlock_net::async {

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver = true;
  WaitQueue readers{mutex};
  WaitQueue writers{mutex};

  bool full() const { return capacity != 0 && items.size() >= capacity; }
};

}  // namespace detail

enum class TrySend { Sent, Full, Closed };

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueSender(const QueueSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Waits for room, then queues `value`. False (and `value` dropped) when the
  // receiver is gone.
  boost::asio::awaitable<bool> send(T value) {
    std::unique_lock lock(state_->mutex);
    while (state_->receiver && state_->full()) co_await state_->writers.wait(lock);
    if (!state_->receiver) co_return false;
    state_->items.push_back(std::move(value));
    state_->readers.wake_all();
    co_return true;
  }

  // Queues without waiting; on Full and Closed `value` is left untouched.
  TrySend try_send(T& value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver) return TrySend::Closed;
    if (state_->full()) return TrySend::Full;
    state_->items.push_back(std::move(value));
    state_->readers.wake_all();
    return TrySend::Sent;
  }

  // Completes once the receiver is gone.
  boost::asio::awaitable<void> receiver_gone() {
    std::unique_lock lock(state_->mutex);
    while (state_->receiver) {
      if (!co_await state_->writers.wait_ready(lock)) co_return;  // a race decided elsewhere
    }
  }

  // True once the receiver is gone.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver;
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  void release() {
    if (!state_) return;
    auto state = std::move(state_);  // outlives the guard below
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) state->readers.wake_all();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { close(); }

  // The next item, waiting for one; nothing once the queue is empty and
  // every sender is gone.
  boost::asio::awaitable<std::optional<T>> receive() {
    std::unique_lock lock(state_->mutex);
    while (state_->items.empty() && state_->senders > 0) co_await state_->readers.wait(lock);
    co_return take(lock);
  }

  std::optional<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // Completes when an item is there or the queue has ended.
  boost::asio::awaitable<void> ready() {
    std::unique_lock lock(state_->mutex);
    while (state_->items.empty() && state_->senders > 0) {
      if (!co_await state_->readers.wait_ready(lock)) co_return;  // a race decided elsewhere
    }
  }

  // Empty and no sender left: nothing will ever come.
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Refuses further sends and drops what is queued.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->items);
      state_->writers.wake_all();
    }
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    state_->writers.wake_all();
    return item;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace brimlock_net::async
