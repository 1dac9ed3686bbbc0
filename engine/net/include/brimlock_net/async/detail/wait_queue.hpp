#pragma once
// Coroutine waiters parked on one object's state, the building block of the
// engine's notifications, queues, watches and locks.
//
// A WaitQueue belongs to an object guarded by a std::mutex. A task holding
// that mutex calls wait(lock): the lock is released while the task is parked
// and taken again before wait returns. wake_all(), called with the mutex held,
// resumes every parked task; each re-checks the state it waits for, so a wake
// that finds nothing to do is harmless. Waits are readiness waits: they hand
// nothing over, so a wait given up by a select over several waits loses no
// item.
//
// Resumption is posted to the waiter's own executor; nothing runs under the
// owner's mutex. An aborted task leaves its wait with operation_aborted.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>

#include <list>
#include <memory>
#include <mutex>

namespace brimlock_net::async::detail {

class WaitQueue {
 public:
  explicit WaitQueue(std::mutex& owner) : owner_(owner) {}
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Parks the calling task until the next wake_all(). `lock` must hold the
  // owner's mutex; it holds it again when wait returns (also when it throws).
  boost::asio::awaitable<void> wait(std::unique_lock<std::mutex>& lock);

  // Resumes every parked task. Call with the owner's mutex held.
  void wake_all();

  bool empty() const { return waiters_.empty(); }

 private:
  struct Waiter {
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    boost::asio::cancellation_slot slot;
    boost::asio::any_io_executor executor;
  };
  using Handle = std::shared_ptr<Waiter>;

  void park(boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
            boost::asio::cancellation_slot slot, boost::asio::any_io_executor executor,
            std::unique_lock<std::mutex>& lock);
  static void complete(Handle waiter, boost::system::error_code ec);

  std::mutex& owner_;
  std::list<Handle> waiters_;
};

}  // namespace brimlock_net::async::detail
