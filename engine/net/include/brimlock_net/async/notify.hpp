#pragma once
// A notification with one stored permit: notify() wakes the task waiting in
// notified(), or, when none waits, stores a permit that the next notified()
// takes at once. Many notifies before a wait store one permit.

#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <mutex>

namespace brimlock_net::async {

class Notify {
 public:
  void notify();
  // Waits for the permit and takes it. One side of a race that the other
  // side won returns without it, and without throwing.
  boost::asio::awaitable<void> notified();
  // Takes the permit if it is there.
  bool try_take();

 private:
  std::mutex mutex_;
  bool permit_ = false;
  detail::WaitQueue waiters_{mutex_};
};

}  // namespace brimlock_net::async
