#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::async::detail {

WaitQueue::~WaitQueue() {
  // An owner is destroyed only once nobody waits on it (waiters keep it alive).
  for (auto& waiter : waiters_) complete(waiter, boost::asio::error::operation_aborted);
}

boost::asio::awaitable<void> WaitQueue::wait(std::unique_lock<std::mutex>& lock) {
  boost::system::error_code ec;
  try {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [this, &lock](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
          park(std::move(handler), slot, std::move(executor), lock);
        },
        boost::asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
  if (!lock.owns_lock()) lock.lock();  // an abort seen before parking never unlocked it
  if (ec) throw boost::system::system_error(ec);
}

void WaitQueue::park(boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
                     boost::asio::cancellation_slot slot, boost::asio::any_io_executor executor,
                     std::unique_lock<std::mutex>& lock) {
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
      std::lock_guard guard(owner_);
      if (!held->handler) return;
      waiters_.erase(position);
      complete(held, boost::asio::error::operation_aborted);
    });
  }
  lock.unlock();
}

void WaitQueue::wake_all() {
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) complete(waiter, {});
}

void WaitQueue::complete(Handle waiter, boost::system::error_code ec) {
  auto handler = std::move(waiter->handler);
  waiter->handler = nullptr;
  auto executor = waiter->executor;
  // The slot is cleared on the waiter's executor, never beside a running
  // cancellation handler on another thread.
  boost::asio::post(executor, [handler = std::move(handler), slot = waiter->slot, ec]() mutable {
    if (slot.is_connected()) slot.clear();
    std::move(handler)(ec);
  });
}

}  // namespace brimlock_net::async::detail
