// The overlay task: both lane sockets and the DERP events, one at a time.
#include "brimlock_net/tailnet/overlay.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tailnet/derp_client.hpp"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <random>
#include <vector>

namespace brimlock_net::tailnet::overlay {
namespace {

// What one pass of run_lanes can act on. A receive branch exists while that lane has a socket, and
// a retry branch while it has a next_attempt.
enum class Branch { Closed, ReceiveV4, ReceiveV6, RetryV4, RetryV6, Derp };
constexpr std::uint32_t kQuickPassesBeforeYield = 64;

// Binds the wildcard address with a port chosen by the system. A null result, from a missing
// runtime or a bind error, counts as a failed attempt for the callers.
TailnetNode::UdpSocketRef bind_plain(bool v6) {
  const auto runtime = async::Runtime::current();
  if (!runtime) return nullptr;
  boost::system::error_code ec;
  const quic::SocketAddr any = v6 ? quic::SocketAddr(boost::asio::ip::address_v6::any(), 0)
                                  : quic::SocketAddr(boost::asio::ip::address_v4::any(), 0);
  auto socket = quic::AsioUdpSocket::bind(runtime->executor(), any, ec, quic::UdpOffload{false, false});
  if (ec) return nullptr;
  return socket;
}

// The first source polled on a pass; no secret rides on it, so a generator
// seeded once a thread from the secure one serves.
std::size_t random_start(std::size_t n) {
  thread_local std::minstd_rand generator = [] {
    std::uint32_t seed = 1;
    (void)RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    // A seed of 0 becomes 1, because a purely multiplicative generator cannot move on from a zero
    // state.
    return std::minstd_rand(seed == 0 ? 1 : seed);
  }();
  // Needs n above 0. The caller's list holds at least Branch::Closed, so the result lies between 0
  // and n - 1.
  return generator() % n;
}

// Passes a relayed packet on without a UDP address, or cleans up after a connection that ended.
void take_derp_event(DataPlaneNode& node, derp::DerpEvent event) {
  if (auto* packet = std::get_if<derp::DerpPacket>(&event)) {
    handle_inbound_raw(node, packet->payload.span(), std::nullopt, FromDerp{packet->region, packet->source});
    return;
  }
  const std::uint16_t region = std::get<derp::DerpClosed>(event).region;
  std::shared_ptr<derp::DerpHandle> ended;  // released after unlocking
  bool restart = false;
  {
    auto overlay = node.lock_overlay();
    // The event may arrive after a new connection has taken the region, so the entry is removed
    // only if its handle is null or closed itself.
    if (const auto found = overlay->derp.find(region);
        found != overlay->derp.end() && (!found->second || found->second->is_closed())) {
      ended = std::move(found->second);
      overlay->derp.erase(found);
    }
    // The home region alone is reopened from here, and only if nothing has replaced it. Other
    // regions come back when send_derp next needs them.
    restart = region == overlay->home_region && !overlay->derp.contains(region);
  }
  ended.reset();
  if (!restart) return;
  if (const auto runtime = async::Runtime::current())
    (void)async::spawn(*runtime, reconnect_home_derp(node.shared_from_this(), region));
}

// One datagram of a lane, or its failure; false when none was waiting.
bool take_datagram(UdpLane& lane, DataPlaneNode& node, std::vector<std::uint8_t>& buffer, const LaneBinder& bind) {
  if (!lane.socket) return false;
  boost::system::error_code ec;
  const auto meta = lane.socket->try_receive(buffer, ec);
  // A failed receive counts as work done, so the pass ends and the next one builds its branches
  // from the lane's new state.
  if (ec) {
    replace_failed_socket(lane, node, ec, bind);
    return true;
  }
  if (!meta) return false;
  // A received datagram proves the socket works, so the next failure starts again from the
  // shortest delay.
  lane.backoff = kFirstBackoff;
  // The span points into the lane's buffer and holds until the next receive overwrites it;
  // handling is finished before this returns.
  handle_inbound_raw(node, std::span<const std::uint8_t>(buffer.data(), meta->length), meta->source, FromUdp{});
  return true;
}

}  // namespace

// Uses the present delay first and doubles it afterwards, up to kLongestBackoff. A delay of 1 s
// sets the attempt 1 s ahead and leaves 2 s for the failure after that.
void UdpLane::schedule_backoff(async::Instant now) {
  next_attempt = now + backoff;
  backoff = std::min<async::Duration>(backoff * 2, kLongestBackoff);
}

// Binds with the given binder, or bind_plain if there is none, and publishes the socket on the
// node before announcing the change, so whoever wakes finds the new one. A closed node gets no
// socket.
TailnetNode::UdpSocketRef UdpLane::rebind(DataPlaneNode& node, bool is_v6, const LaneBinder& bind) {
  if (node.is_closed()) return nullptr;
  auto socket = bind ? bind(is_v6) : bind_plain(is_v6);
  if (!socket) return nullptr;
  node.set_udp_socket(is_v6, socket);
  node.network_changed().notify();
  return socket;
}

void replace_failed_socket(UdpLane& lane, DataPlaneNode& node, const boost::system::error_code& error,
                           const LaneBinder& bind) {
  brimlock::log::warn(kLogTarget, "Tailnet UDPv{} recv failed ({}); replacing socket", lane.is_v6 ? 6 : 4,
                      error.message());
  // The lane and the node each give up their reference. Until a new socket is set, send_udp finds
  // none for this family and drops what it is given.
  lane.socket.reset();
  node.set_udp_socket(lane.is_v6, nullptr);
  const auto now = node.now();
  // Rebinds at once if this lane has not replaced its socket before, or if the last one lasted at
  // least kEarlyFailure. A socket that fails sooner waits for the backoff, which keeps a
  // persistent error from becoming a tight loop.
  if (!lane.bound_at || now - *lane.bound_at >= kEarlyFailure) {
    if (auto socket = UdpLane::rebind(node, lane.is_v6, bind)) {
      lane.socket = std::move(socket);
      lane.bound_at = now;
      lane.backoff = kFirstBackoff;
      lane.next_attempt.reset();
      return;
    }
  }
  lane.schedule_backoff(now);
}

// Clears next_attempt first, so success leaves no retry branch and failure sets a new time. The
// backoff is not reset on success: it stays long until a datagram arrives, in case the new socket
// fails early too.
void retry_rebind(UdpLane& lane, DataPlaneNode& node, const LaneBinder& bind) {
  lane.next_attempt.reset();
  const auto now = node.now();
  if (auto socket = UdpLane::rebind(node, lane.is_v6, bind)) {
    lane.socket = std::move(socket);
    lane.bound_at = now;
    return;
  }
  lane.schedule_backoff(now);
}

boost::asio::awaitable<void> reconnect_home_derp(std::shared_ptr<DataPlaneNode> node, std::uint16_t region) {
  // The region may have been opened again during the sleep; derp_client then returns that
  // connection and marks it preferred.
  co_await async::Runtime::current()->sleep(kHomeReconnectDelay);
  // A node closed meanwhile must not announce itself at the relay again.
  if (node->is_closed()) co_return;
  (void)derp_client(*node, region, true);
}

// Runs until the node is closed or a wait fails with an exception. Everything is handled in this
// one coroutine, so the lanes need no lock, and the shared pointer keeps the node alive meanwhile.
boost::asio::awaitable<void> run_lanes(std::shared_ptr<DataPlaneNode> node,
                                       async::QueueReceiver<derp::DerpEvent> events, LaneBinder bind) {
  auto closed = node->subscribe_closed();
  UdpLane v4{kFirstBackoff, std::nullopt, std::nullopt, node->udp_socket(false), false};
  UdpLane v6{kFirstBackoff, std::nullopt, std::nullopt, node->udp_socket(true), true};
  std::vector<std::uint8_t> buffer4(kLaneBuffer);
  std::vector<std::uint8_t> buffer6(kLaneBuffer);
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto runtime = async::Runtime::current();

  std::uint32_t quick_passes = 0;
  using Op =
      decltype(boost::asio::co_spawn(executor, std::declval<boost::asio::awaitable<void>>(), boost::asio::deferred));
  for (;;) {
    // The branches, made afresh from the lanes as they are now.
    std::vector<Branch> branches{Branch::Closed};
    if (v4.socket) branches.push_back(Branch::ReceiveV4);
    if (v6.socket) branches.push_back(Branch::ReceiveV6);
    if (v4.next_attempt) branches.push_back(Branch::RetryV4);
    if (v6.next_attempt) branches.push_back(Branch::RetryV6);
    // An ended queue has nothing more to give, so it is left out of both the polling and the wait.
    if (!events.ended()) branches.push_back(Branch::Derp);
    // Rotating keeps the order but moves the start, so a busy source cannot win every pass. With
    // Closed, ReceiveV4, ReceiveV6, Derp and a start of 2, the pass looks at ReceiveV6, Derp,
    // Closed, ReceiveV4.
    std::rotate(branches.begin(), branches.begin() + static_cast<std::ptrdiff_t>(random_start(branches.size())),
                branches.end());

    // A branch that is ready now wins the pass without a wait, the first in
    // the pass's order: the same choice as the wait below would make, at
    // the cost of a look instead of a coroutine per branch (a busy lane
    // takes a datagram every pass).
    bool ran = false;
    for (const Branch b : branches) {
      // Inside this switch `continue` moves on to the next branch because this one had nothing to
      // do, while `break` reaches the lines below it and ends the pass.
      switch (b) {
        case Branch::Closed:
          if (!closed.has_changed()) continue;
          // A change that does not mean closed is marked as seen, or it would count as news on
          // every pass.
          if (closed.borrow_and_mark()) co_return;
          break;
        case Branch::ReceiveV4:
          if (!take_datagram(v4, *node, buffer4, bind)) continue;
          break;
        case Branch::ReceiveV6:
          if (!take_datagram(v6, *node, buffer6, bind)) continue;
          break;
        case Branch::RetryV4:
          // next_attempt is set here: the branch was listed because of it, and no other branch has
          // run since.
          if (node->now() < *v4.next_attempt) continue;
          retry_rebind(v4, *node, bind);
          break;
        case Branch::RetryV6:
          if (node->now() < *v6.next_attempt) continue;
          retry_rebind(v6, *node, bind);
          break;
        case Branch::Derp: {
          auto event = events.try_receive();
          if (!event) continue;
          take_derp_event(*node, std::move(*event));
          break;
        }
      }
      ran = true;
      break;
    }
    if (ran) {
      // Other work on this runtime gets its turn now and then.
      if (++quick_passes % kQuickPassesBeforeYield == 0)
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      continue;
    }

    // Kept in step with `branches`, so an index from the group's completion order names the branch
    // as well.
    std::vector<Op> ops;
    ops.reserve(branches.size());
    for (const Branch b : branches) {
      // The lambda is not a coroutine itself; it runs at once and returns the awaitable of the
      // chosen wait. Its captures therefore need not outlive the call.
      boost::asio::awaitable<void> wait = [&]() -> boost::asio::awaitable<void> {
        switch (b) {
          case Branch::Closed: return closed.ready();
          case Branch::ReceiveV4: return v4.socket->readable();
          case Branch::ReceiveV6: return v6.socket->readable();
          case Branch::RetryV4: return runtime->sleep_until(*v4.next_attempt);
          case Branch::RetryV6: return runtime->sleep_until(*v6.next_attempt);
          case Branch::Derp: return events.ready();
        }
        return closed.ready();
      }();
      ops.push_back(boost::asio::co_spawn(executor, std::move(wait), boost::asio::deferred));
    }
    // The first wait to finish cancels the others, and the group completes once all have ended, so
    // none still refers to a lane when the loop goes on.
    auto [order, failures] = co_await boost::asio::experimental::make_parallel_group(std::move(ops))
                                 .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
    // An abort ends the first wait with an exception: it ends the task here.
    // The others, given up, may end with one too; that means nothing.
    if (failures[order.front()]) std::rethrow_exception(failures[order.front()]);

    // Readiness is a hint, not a result. Each case tries again without waiting and may find
    // nothing, in which case the next pass starts over.
    switch (branches[order.front()]) {
      case Branch::Closed:
        if (closed.borrow_and_mark()) co_return;
        break;
      case Branch::ReceiveV4: (void)take_datagram(v4, *node, buffer4, bind); break;
      case Branch::ReceiveV6: (void)take_datagram(v6, *node, buffer6, bind); break;
      case Branch::RetryV4:
        // The time is checked again, so a sleep that ended early does not bring the attempt
        // forward.
        if (node->now() >= *v4.next_attempt) retry_rebind(v4, *node, bind);
        break;
      case Branch::RetryV6:
        if (node->now() >= *v6.next_attempt) retry_rebind(v6, *node, bind);
        break;
      case Branch::Derp:
        if (auto event = events.try_receive()) take_derp_event(*node, std::move(*event));
        break;
    }
  }
}

}  // namespace brimlock_net::tailnet::overlay
