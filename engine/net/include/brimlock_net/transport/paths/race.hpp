#pragma once
// The race for the dialing end's first connection: a QUIC branch and a TCP
// branch run together, and the first outcome ends it.
//
// - The QUIC branch's outcome, success or error, always ends the race.
// - The TCP branch starts after a head start of 300 ms for QUIC, with one
//   attempt per distinct peer address at once; its first success ends the
//   race, failed attempts are dropped. With no address, or once every
//   attempt failed, it is spent and QUIC alone decides.
// - The QUIC branch is looked at first whenever the race wakes, so when
//   both finish together QUIC wins.
// Whatever the losing branch has under way is aborted when the race ends.

#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace brimlock_net::transport::paths {

inline constexpr std::chrono::milliseconds kTcpHeadStart{300};

namespace detail {

template <class Q, class T>
struct RaceSlots {
  std::mutex mutex;
  std::optional<Q> quic;
  std::optional<T> tcp;
  async::Notify woke;
};

template <class Q, class T>
boost::asio::awaitable<void> quic_side(std::shared_ptr<RaceSlots<Q, T>> slots, boost::asio::awaitable<Q> branch) {
  Q outcome = co_await std::move(branch);
  {
    std::lock_guard lock(slots->mutex);
    slots->quic.emplace(std::move(outcome));
  }
  slots->woke.notify();
}

template <class Q, class T>
boost::asio::awaitable<void> tcp_side(std::shared_ptr<RaceSlots<Q, T>> slots,
                                      boost::asio::awaitable<std::optional<T>> branch) {
  auto outcome = co_await std::move(branch);
  if (!outcome) co_return;  // spent: QUIC alone decides
  {
    std::lock_guard lock(slots->mutex);
    slots->tcp.emplace(std::move(*outcome));
  }
  slots->woke.notify();
}

template <class T>
boost::asio::awaitable<void> attempt_side(boost::asio::awaitable<std::optional<T>> attempt,
                                          async::QueueSender<std::optional<T>> done) {
  auto outcome = co_await std::move(attempt);
  co_await done.send(std::move(outcome));
}

}  // namespace detail

// The TCP branch: after `head_start`, `attempt` for each of `addresses`
// (called only then), all at once; the first success, or nothing once all
// have failed.
template <class T, class Address>
boost::asio::awaitable<std::optional<T>> tcp_branch(
    std::chrono::milliseconds head_start, std::function<std::vector<Address>()> addresses,
    std::function<boost::asio::awaitable<std::optional<T>>(Address)> attempt) {
  const auto runtime = async::Runtime::current().value();
  co_await runtime.sleep(head_start);
  const auto targets = addresses();
  if (targets.empty()) co_return std::nullopt;
  auto [tx, rx] = async::make_queue<std::optional<T>>(0);
  async::TaskList attempts;  // those still running are aborted when the branch ends
  for (const auto& target : targets) attempts.push(async::spawn(runtime, detail::attempt_side<T>(attempt(target), tx)));
  {
    auto mine = std::move(tx);
  }
  for (std::size_t left = targets.size(); left > 0; --left) {
    auto done = co_await rx.receive();
    if (!done) break;  // every attempt's task is gone
    if (*done) co_return std::move(*done);
  }
  co_return std::nullopt;
}

// Runs both branches; the QUIC outcome, or the TCP branch's first success.
template <class Q, class T>
boost::asio::awaitable<std::variant<Q, T>> race_branches(boost::asio::awaitable<Q> quic,
                                                         boost::asio::awaitable<std::optional<T>> tcp) {
  const auto runtime = async::Runtime::current().value();
  auto slots = std::make_shared<detail::RaceSlots<Q, T>>();
  async::TaskList branches;  // the loser is aborted when the race ends
  branches.push(async::spawn(runtime, detail::quic_side<Q, T>(slots, std::move(quic))));
  branches.push(async::spawn(runtime, detail::tcp_side<Q, T>(slots, std::move(tcp))));
  for (;;) {
    {
      std::lock_guard lock(slots->mutex);
      if (slots->quic) co_return std::variant<Q, T>(std::in_place_index<0>, std::move(*slots->quic));
      if (slots->tcp) co_return std::variant<Q, T>(std::in_place_index<1>, std::move(*slots->tcp));
    }
    co_await slots->woke.notified();
  }
}

}  // namespace brimlock_net::transport::paths
