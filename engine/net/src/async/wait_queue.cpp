#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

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

boost::asio::awaitable<WaitQueue::Outcome> WaitQueue::park_and_wait(std::unique_lock<std::mutex>& lock) {
  // The handler gets the outcome as a value: nothing is thrown to resume.
  const Outcome outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
      [this, &lock](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        park(std::move(handler), slot, std::move(executor), lock);
      },
      boost::asio::use_awaitable);
  if (!lock.owns_lock()) lock.lock();
  co_return outcome;
}

boost::asio::awaitable<void> WaitQueue::wait(std::unique_lock<std::mutex>& lock) {
  if (co_await park_and_wait(lock) != Outcome::Woken) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

boost::asio::awaitable<bool> WaitQueue::wait_ready(std::unique_lock<std::mutex>& lock) {
  const Outcome outcome = co_await park_and_wait(lock);
  if (outcome == Outcome::Aborted) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return outcome == Outcome::Woken;
}

void WaitQueue::park(boost::asio::any_completion_handler<void(Outcome)> handler, boost::asio::cancellation_slot slot,
                     boost::asio::any_io_executor executor, std::unique_lock<std::mutex>& lock) {
  auto waiter = std::make_shared<Waiter>();
  waiter->handler = std::move(handler);
  waiter->slot = slot;
  waiter->executor = std::move(executor);
  auto position = waiters_.insert(waiters_.end(), waiter);
  if (slot.is_connected()) {
    // Runs on the waiter's executor (where aborts are emitted). The waiter may
    // have been woken meanwhile; then its handler is already gone.
    slot.assign([this, weak = std::weak_ptr<Waiter>(waiter), position](boost::asio::cancellation_type) {
      auto held = weak.lock();
      if (!held) return;
      const Outcome outcome = aborting() ? Outcome::Aborted : Outcome::Lost;
      std::lock_guard guard(owner_);
      if (!held->handler) return;
      waiters_.erase(position);
      complete(held, outcome);
    });
  }
  lock.unlock();
}

void WaitQueue::wake_all() {
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) complete(waiter, Outcome::Woken);
}

void WaitQueue::complete(Handle waiter, Outcome outcome) {
  auto handler = std::move(waiter->handler);
  waiter->handler = nullptr;
  auto executor = waiter->executor;
  // The slot is cleared on the waiter's executor, never beside a running
  // cancellation handler on another thread. Deferred: a wake from a worker
  // thread runs on that thread once its current handler returns, rather than
  // waking another thread (a hop that costs tens of microseconds).
  boost::asio::defer(executor, [handler = std::move(handler), slot = waiter->slot, outcome]() mutable {
    if (slot.is_connected()) slot.clear();
    std::move(handler)(outcome);
  });
}

}  // namespace brimlock_net::async::detail
