#include "brimlock_core/transport/pipe.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "brimlock_core/paths/address.hpp"
#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_core/wire/lane.hpp"

namespace brimlock_core::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

using brimlock_net::async::Clock;
using NetRuntime = brimlock_net::async::Runtime;

namespace {

bool routed(std::uint8_t route) {
  return route == paths::kRouteLocal || route == paths::kRouteOverlay;
}

// Runs a handshake within `bound`; nothing on failure or time-out.
asio::awaitable<std::unique_ptr<PipeLink>> handshake_within(PipeAttempt& attempt, Clock& clock,
                                                            std::chrono::milliseconds bound) {
  std::unique_ptr<PipeLink> link;
  auto run = [&]() -> asio::awaitable<void> {
    try {
      link = co_await attempt.handshake();
    } catch (...) {
    }
  };
  co_await (run() || sleep_for(clock, bound));
  co_return link;
}

// Waits for the first attempt from the route's address class that completes
// its handshake and presents exactly the pinned certificate.
asio::awaitable<std::unique_ptr<PipeLink>> accept_peer(PipeListener& listener, const PinnedVerifier& peer,
                                                       std::uint8_t route, Clock& clock) {
  while (true) {
    auto attempt = co_await listener.next_attempt();
    if (!attempt) co_return nullptr;
    if (!paths::belongs_to_route(paths::unmapped(attempt->remote()), route)) continue;  // refused
    auto link = co_await handshake_within(*attempt, clock, kAcceptHandshakeBound);
    if (!link) continue;
    if (!peer_matches(link->peer_certificate(), peer.der())) {
      link->close(0, "identity");
      continue;
    }
    co_return link;
  }
}

asio::awaitable<void> serve_task(std::unique_ptr<PipeListener> listener, PinnedVerifier peer, std::uint8_t route,
                                 PipeParts parts, std::shared_ptr<Clock> clock) {
  std::unique_ptr<PipeLink> link;
  auto search = [&]() -> asio::awaitable<void> {
    try {
      link = co_await accept_peer(*listener, peer, route, *clock);
    } catch (...) {
    }
  };
  co_await (search() || sleep_for(*clock, kSearchBound));
  if (!link) co_return;
  listener->stop_accepting();
  co_await establish(*link, Side::Accepting, std::move(parts), *clock);
}

asio::awaitable<void> dial_task(std::unique_ptr<PipeAttempt> attempt, PinnedVerifier peer, PipeParts parts,
                                std::shared_ptr<Clock> clock) {
  auto link = co_await handshake_within(*attempt, *clock, kDialHandshakeBound);
  if (!link || !peer_matches(link->peer_certificate(), peer.der())) co_return;
  co_await establish(*link, Side::Connecting, std::move(parts), *clock);
}

}  // namespace

std::unique_ptr<Pipe> Pipe::create() {
  return create(quic_pipe_network());
}

std::unique_ptr<Pipe> Pipe::create(std::shared_ptr<PipeNetwork> network, std::optional<NetRuntime> runtime) {
  auto identity = PipeIdentity::generate();
  if (!identity) return nullptr;
  return std::unique_ptr<Pipe>(new Pipe(std::move(*identity), std::move(network), std::move(runtime)));
}

Pipe::Pipe(PipeIdentity identity, std::shared_ptr<PipeNetwork> network, std::optional<NetRuntime> runtime)
    : identity_(std::move(identity)), network_(std::move(network)), runtime_(std::move(runtime)) {
  auto [ordered_tx, ordered_rx] = brimlock_net::async::make_queue<Bytes>(kOrderedCapacity);
  auto [motion_tx, motion_rx] = brimlock_net::async::make_queue<Bytes>(kMotionCapacity);
  auto [received_tx, received_rx] = brimlock_net::async::make_queue<ControlPacket>(kReceiveCapacity);
  ordered_ = std::move(ordered_tx);
  motion_ = std::move(motion_tx);
  received_ = std::make_shared<PacketReceiver>(std::move(received_rx));
  parts_ = PipeParts{std::move(received_tx), std::move(ordered_rx), std::move(motion_rx)};
}

Pipe::~Pipe() {
  close();
}

std::optional<PipeParts> Pipe::take_parts_locked() {
  std::lock_guard lock(parts_mutex_);
  auto parts = std::move(parts_);
  parts_.reset();
  return parts;
}

std::optional<NetRuntime> Pipe::task_runtime() const {
  if (runtime_) return runtime_;
  if (Runtime* rt = runtime()) return rt->net();
  return std::nullopt;
}

std::optional<std::uint16_t> Pipe::listen(std::span<const std::uint8_t> peer_certificate, std::uint8_t route) {
  if (!routed(route)) return std::nullopt;
  const auto rt = task_runtime();
  if (!rt) return std::nullopt;
  NetRuntime::Enter entered(*rt);
  std::lock_guard task_lock(task_mutex_);
  auto parts = take_parts_locked();
  if (!parts) return std::nullopt;

  auto peer = PinnedVerifier::make(peer_certificate);
  if (!peer) return std::nullopt;
  auto listener = network_->listen(identity_, *peer);
  if (!listener) return std::nullopt;
  const std::uint16_t port = listener->port();
  if (port == 0) return std::nullopt;

  task_ = brimlock_net::async::spawn(
      *rt, serve_task(std::move(listener), std::move(*peer), route, std::move(*parts), rt->shared_clock()));
  return port;
}

bool Pipe::connect(std::span<const std::uint8_t> peer_certificate, std::span<const std::string> addresses,
                   std::uint16_t port, std::uint8_t route) {
  if (addresses.empty() || !routed(route)) return false;
  std::optional<paths::Address> target;
  for (const auto& text : addresses) {
    if ((target = paths::direct_ip(text, route))) break;
  }
  if (!target || port == 0) return false;
  const auto rt = task_runtime();
  if (!rt) return false;
  NetRuntime::Enter entered(*rt);
  std::lock_guard task_lock(task_mutex_);
  auto parts = take_parts_locked();
  if (!parts) return false;

  auto peer = PinnedVerifier::make(peer_certificate);
  if (!peer) return false;
  auto attempt = network_->dial(identity_, *peer, *target, port);
  if (!attempt) return false;

  task_ = brimlock_net::async::spawn(
      *rt, dial_task(std::move(attempt), std::move(*peer), std::move(*parts), rt->shared_clock()));
  return true;
}

bool Pipe::send(std::span<const std::uint8_t> bytes, bool motion) {
  const auto lane = wire::lane_within(bytes, 0, wire::kDefaultLimit);
  if (!lane || (*lane == wire::Lane::Motion) != motion) return false;
  std::lock_guard lock(send_mutex_);
  auto& queue = motion ? motion_ : ordered_;
  if (!queue) return false;
  Bytes message(bytes.begin(), bytes.end());
  return queue->try_send(message) == brimlock_net::async::TrySend::Sent;
}

void Pipe::close() {
  {
    std::lock_guard task_lock(task_mutex_);
    std::exchange(task_, {}).abort();
    take_parts_locked();  // dropped here when still pending
  }
  // The task lets go of its queue ends asynchronously; drop ours now so
  // that sending fails from this moment on. The receive queue ends once
  // the task's sender is gone and what reached it is taken.
  std::lock_guard lock(send_mutex_);
  ordered_.reset();
  motion_.reset();
}

asio::awaitable<std::optional<ControlPacket>> Pipe::receive() {
  auto queue = received_;
  co_return co_await queue->receive();
}

}  // namespace brimlock_core::transport
