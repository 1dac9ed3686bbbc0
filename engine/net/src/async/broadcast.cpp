#include "brimlock_net/async/broadcast.hpp"

namespace brimlock_net::async {

void Broadcast::notify_waiters() {
  std::lock_guard lock(mutex_);
  ++generation_;
  waiters_.wake_all();
}

boost::asio::awaitable<void> Broadcast::notified() {
  std::unique_lock lock(mutex_);
  // The generation at the start of the wait: only a later one counts.
  const std::uint64_t seen = generation_;
  while (generation_ == seen) {
    if (!co_await waiters_.wait_ready(lock)) co_return;  // a race decided elsewhere
  }
}

}  // namespace brimlock_net::async
