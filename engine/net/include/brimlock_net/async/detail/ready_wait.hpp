#pragma once
// An Asio wait (a timer's or a socket's async_wait) run as a readiness wait:
// when it is one side of a race (`a || b`) that the other side won, it
// returns false rather than throwing; a task's abort, or an error of the wait
// itself, still throws. Races run on every wake of the engine's tasks, and an
// exception per lost side is most of what they cost.
//
//   co_await detail::ready_wait([&](auto handler) { timer.async_wait(std::move(handler)); });

#include "brimlock_net/async/detail/wait_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <utility>

namespace brimlock_net::async::detail {

template <class Start>
boost::asio::awaitable<bool> ready_wait(Start start) {
  // Kept in this frame, which outlives the wait: the handler that resumes
  // the frame first lets go of the task's slot, and so does a handler
  // destroyed without running (a runtime shutting down).
  struct Shared {
    boost::asio::cancellation_signal inner;
    bool aborted = false;
  };
  struct Release {
    boost::asio::cancellation_slot outer;
    Release(boost::asio::cancellation_slot slot) : outer(slot) {}
    Release(Release&& other) noexcept : outer(std::exchange(other.outer, {})) {}
    Release& operator=(Release&&) = delete;
    ~Release() {
      if (outer.is_connected()) outer.clear();
    }
  };
  Shared shared;
  constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&start, &shared](auto handler) {
        // The task's cancellation passes through here, where it is still
        // known whether it is an abort, on to the wait.
        auto outer = boost::asio::get_associated_cancellation_slot(handler);
        if (outer.is_connected()) {
          outer.assign([&shared](boost::asio::cancellation_type type) {
            shared.aborted = aborting();
            shared.inner.emit(type);
          });
        }
        auto executor = boost::asio::get_associated_executor(handler);
        start(boost::asio::bind_cancellation_slot(
            shared.inner.slot(),
            boost::asio::bind_executor(executor, [handler = std::move(handler),
                                                  release = Release(outer)](boost::system::error_code result) mutable {
              if (release.outer.is_connected()) release.outer.clear();
              release.outer = {};
              std::move(handler)(result);
            })));
      },
      token);
  if (!ec) co_return true;
  if (ec == boost::asio::error::operation_aborted && !shared.aborted) co_return false;
  throw boost::system::system_error(ec);
}

}  // namespace brimlock_net::async::detail
