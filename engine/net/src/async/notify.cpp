#include "brimlock_net/async/notify.hpp"

#include "brimlock_net/async/async_lock.hpp"

namespace brimlock_net::async {

void Notify::notify() {
  std::lock_guard lock(mutex_);
  permit_ = true;
  waiters_.wake_all();
}

boost::asio::awaitable<void> Notify::notified() {
  std::unique_lock lock(mutex_);
  while (!permit_) {
    if (!co_await waiters_.wait_ready(lock)) co_return;  // a race decided elsewhere: the permit stays
  }
  permit_ = false;
}

bool Notify::try_take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

boost::asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  try {
    while (held_ || serving_ != ticket) co_await waiters_.wait(lock);
  } catch (...) {
    // An aborted waiter gives up its turn.
    if (serving_ == ticket && !held_) {
      advance();
    } else {
      abandoned_.insert(ticket);
    }
    throw;
  }
  held_ = true;
  co_return Guard(this);
}

void AsyncLock::unlock() {
  std::lock_guard lock(mutex_);
  held_ = false;
  advance();
}

void AsyncLock::advance() {
  ++serving_;
  while (abandoned_.erase(serving_) != 0) ++serving_;
  waiters_.wake_all();
}

}  // namespace brimlock_net::async
