#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>

namespace brimlock_net::async::detail {

namespace {
thread_local bool delivering_abort = false;
}  // namespace

bool aborting() noexcept {
  return delivering_abort;
}

AbortScope::AbortScope() noexcept : previous_(std::exchange(delivering_abort, true)) {}

AbortScope::~AbortScope() {
  delivering_abort = previous_;
}

WaitQueue::~WaitQueue() {
  // An owner is destroyed only once nobody waits on it (waiters keep it alive).
  for (auto& waiter : waiters_) complete(waiter, Outcome::Aborted);
}

namespace {
std::exception_ptr aborted_error() {
  return std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
}
}  // namespace

// Both waits hand the awaiting task its outcome straight from the handler:
// no coroutine frame of their own, and nothing thrown but an abort.
boost::asio::awaitable<void> WaitQueue::wait(std::unique_lock<std::mutex>& lock) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [this, &lock](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        park(
            [handler = std::move(handler)](Outcome outcome) mutable {
              std::move(handler)(outcome == Outcome::Woken ? nullptr : aborted_error());
            },
            slot, std::move(executor), lock);
      },
      boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> WaitQueue::wait_ready(std::unique_lock<std::mutex>& lock) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
      [this, &lock](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        park(
            [handler = std::move(handler)](Outcome outcome) mutable {
              if (outcome == Outcome::Aborted) {
                std::move(handler)(aborted_error(), false);
              } else {
                std::move(handler)(nullptr, outcome == Outcome::Woken);
              }
            },
            slot, std::move(executor), lock);
      },
      boost::asio::use_awaitable);
}

void WaitQueue::park(boost::asio::any_completion_handler<void(Outcome)> handler, boost::asio::cancellation_slot slot,
                     boost::asio::any_io_executor executor, std::unique_lock<std::mutex>& lock) {
  Position position;
  if (spare_.empty()) {
    position = waiters_.emplace(waiters_.end());
  } else {
    position = spare_.begin();
    waiters_.splice(waiters_.end(), spare_, position);
  }
  Waiter& waiter = *position;
  waiter.handler = std::move(handler);
  waiter.slot = slot;
  waiter.executor = std::move(executor);
  waiter.lock = &lock;
  const std::uint64_t generation = ++waiter.generation;
  if (slot.is_connected()) {
    // Runs on the waiter's executor (where aborts are emitted). The waiter may
    // have been woken meanwhile, and its node even parked again by a later
    // wait; then this wait is over and the node is left alone. The queue is
    // still there: its owner lives until the woken task has resumed, and the
    // slot is cleared before that.
    slot.assign([this, position, generation](boost::asio::cancellation_type) {
      const Outcome outcome = aborting() ? Outcome::Aborted : Outcome::Lost;
      std::lock_guard guard(owner_);
      if (position->generation != generation || !position->handler) return;
      complete(*position, outcome);
      spare_.splice(spare_.end(), waiters_, position);
    });
  }
  lock.unlock();
}

void WaitQueue::wake_all() {
  for (auto& waiter : waiters_) complete(waiter, Outcome::Woken);
  spare_.splice(spare_.end(), waiters_);
}

void WaitQueue::complete(Waiter& waiter, Outcome outcome) {
  auto handler = std::move(waiter.handler);
  waiter.handler = nullptr;
  // The slot is cleared on the waiter's executor, never beside a running
  // cancellation handler on another thread. Deferred: a wake from a worker
  // thread runs on that thread once its current handler returns, rather than
  // waking another thread (a hop that costs tens of microseconds). The
  // owner's mutex is taken there, just before the task resumes.
  auto executor = std::move(waiter.executor);
  waiter.executor = {};
  boost::asio::defer(executor,
                     [handler = std::move(handler), slot = waiter.slot, lock = waiter.lock, outcome]() mutable {
                       if (slot.is_connected()) slot.clear();
                       if (!lock->owns_lock()) lock->lock();
                       std::move(handler)(outcome);
                     });
  waiter.slot = {};
  waiter.lock = nullptr;
}

}  // namespace brimlock_net::async::detail
