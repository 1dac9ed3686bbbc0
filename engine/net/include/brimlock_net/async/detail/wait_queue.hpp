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
// Resumption is deferred to the waiter's own executor (from one of its
// worker threads it runs there once the current handler returns, without
// waking another thread); nothing runs under the owner's mutex. An aborted
// task leaves its wait with operation_aborted.
// A readiness wait (wait_ready) that is one side of a race (`a || b`) and is
// given up because the other side finished returns false instead, without
// an exception: only an abort throws.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace brimlock_net::async::detail {

// True while a task's abort is being delivered on this thread (Task::abort
// emits it there): a wait cancelled then ends its task; any other
// cancellation is a race decided elsewhere.
bool aborting() noexcept;
class AbortScope {
 public:
  AbortScope() noexcept;
  ~AbortScope();
  AbortScope(const AbortScope&) = delete;
  AbortScope& operator=(const AbortScope&) = delete;

 private:
  bool previous_;
};

class WaitQueue {
 public:
  explicit WaitQueue(std::mutex& owner) : owner_(owner) {}
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Parks the calling task until the next wake_all(). `lock` must hold the
  // owner's mutex; it holds it again when wait returns (also when it throws).
  boost::asio::awaitable<void> wait(std::unique_lock<std::mutex>& lock);
  // As wait(), for a readiness wait: true when woken, false when a race it
  // was one side of was decided elsewhere (return at once); an abort throws.
  boost::asio::awaitable<bool> wait_ready(std::unique_lock<std::mutex>& lock);

  // Resumes every parked task. Call with the owner's mutex held.
  void wake_all();

  bool empty() const { return waiters_.empty(); }

 private:
  enum class Outcome { Woken, Lost, Aborted };
  // A parked task. Nodes are kept for the next wait once their task is
  // resumed, so a queue that is waited on over and over allocates none after
  // its first waits; `generation` tells a node's current wait from an
  // earlier one whose cancellation handler may still run.
  struct Waiter {
    boost::asio::any_completion_handler<void(Outcome)> handler;
    boost::asio::cancellation_slot slot;
    boost::asio::any_io_executor executor;
    std::unique_lock<std::mutex>* lock = nullptr;
    std::uint64_t generation = 0;
  };
  using Position = std::list<Waiter>::iterator;

  void park(boost::asio::any_completion_handler<void(Outcome)> handler, boost::asio::cancellation_slot slot,
            boost::asio::any_io_executor executor, std::unique_lock<std::mutex>& lock);
  static void complete(Waiter& waiter, Outcome outcome);

  std::mutex& owner_;
  std::list<Waiter> waiters_;  // parked, in order
  std::list<Waiter> spare_;    // done with, for the next waits
};

}  // namespace brimlock_net::async::detail
