#pragma once
// An asynchronous lock with one permit: holders are served one at a time, in
// the order they asked, and a task waits for it without blocking a thread.

#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <set>

namespace brimlock_net::async {

class AsyncLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock();
    }

   private:
    friend class AsyncLock;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
  };

  // Waits for the permit; the guard gives it back when dropped.
  boost::asio::awaitable<Guard> lock();

 private:
  void unlock();
  void advance();  // with mutex_ held: the next ticket's turn

  std::mutex mutex_;
  bool held_ = false;
  // Tickets keep the grant order first come, first served.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
  detail::WaitQueue waiters_{mutex_};
};

}  // namespace brimlock_net::async
