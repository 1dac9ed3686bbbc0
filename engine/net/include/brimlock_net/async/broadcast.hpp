#pragma once
// A notification for every current waiter: notify_waiters() wakes each task
// waiting in notified() at that moment and stores nothing, so a task that
// starts waiting afterwards waits for the next one.

#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>

namespace brimlock_net::async {

class Broadcast {
 public:
  void notify_waiters();
  // Waits for the next notify_waiters(). One side of a race that the other
  // side won returns without throwing.
  boost::asio::awaitable<void> notified();

 private:
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  detail::WaitQueue waiters_{mutex_};
};

}  // namespace brimlock_net::async
