#include "brimlock_net/transport/paths/mux.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one (a false positive at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "brimlock/log.hpp"

#include <boost/asio/ip/address_v6.hpp>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace brimlock_net::transport::paths {
namespace {

std::uint32_t flow_info(const SocketAddr& a) noexcept {
  if (!a.address().is_v6()) return 0;
  return reinterpret_cast<const sockaddr_in6*>(a.data())->sin6_flowinfo;
}

bool quiet_for(async::Instant now, async::Instant then) {
  return now > then && now - then >= kQuiet;
}

}  // namespace

SocketAddr label(std::uint16_t serial) {
  boost::asio::ip::address_v6::bytes_type bytes{};
  bytes[0] = 0xfd;
  bytes[1] = 0x50;
  bytes[2] = 0x49;
  bytes[3] = 0x4e;
  bytes[14] = static_cast<std::uint8_t>(serial >> 8);
  bytes[15] = static_cast<std::uint8_t>(serial);
  return {boost::asio::ip::address_v6(bytes), kLabelPort};
}

bool long_header(std::span<const std::uint8_t> datagram) noexcept {
  return !datagram.empty() && (datagram[0] & 0x80) != 0;
}

bool same_address(const SocketAddr& a, const SocketAddr& b) noexcept {
  if (a.address().is_v4() != b.address().is_v4() || a.port() != b.port()) return false;
  if (a.address().is_v4()) return a.address() == b.address();
  return a.address() == b.address() && flow_info(a) == flow_info(b);
}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    if (task_) task_->abort();
    task_ = std::exchange(other.task_, std::nullopt);
  }
  return *this;
}

Receiver::~Receiver() {
  if (task_) task_->abort();
}

Leg* MuxState::find(std::uint16_t id) noexcept {
  for (auto& leg : legs)
    if (leg.id == id) return &leg;
  return nullptr;
}

bool MuxState::any_answering() const noexcept {
  for (const auto& leg : legs)
    if (leg.answering) return true;
  return false;
}

void MuxState::publish(PathKind to) {
  std::erase_if(updaters, [to](const PathUpdater& updater) { return !updater.store(to); });
}

std::shared_ptr<Mux> Mux::make(std::shared_ptr<async::Clock> clock) {
  return std::make_shared<Mux>(std::move(clock));
}

Mux::Mux(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {
  auto [tx, rx] = async::make_queue<Queued>(kInboundQueue);
  inbound_tx_ = std::move(tx);
  inbound_rx_ = std::move(rx);
  auto [ptx, prx] = async::make_queue<std::uint16_t>(0);
  probe_tx_ = std::move(ptx);
  probe_rx_ = std::move(prx);
  auto [ctx, crx] = async::make_watch<std::uint64_t>(0);
  changes_tx_ = std::move(ctx);
  changes_rx_ = std::move(crx);
}

Mux::~Mux() = default;

Mux::Guard Mux::lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    const auto start = std::chrono::steady_clock::now();
    lock.lock();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited.count() >= 50) brimlock::log::warn(kTarget, "waited {} ms for the paths' lock", waited.count());
  }
  return Guard(std::move(lock), &state_);
}

void Mux::remove(std::uint16_t id) {
  std::optional<Leg> gone;
  {
    auto state = lock();
    auto it = std::find_if(state->legs.begin(), state->legs.end(), [id](const Leg& leg) { return leg.id == id; });
    if (it != state->legs.end()) {
      gone.emplace(std::move(*it));
      state->legs.erase(it);
    }
  }
  if (gone) brimlock::log::info(kTarget, "took out the way by {}, {}", gone->name, path_kind_name(gone->way->kind()));
  gone.reset();
  changed();
}

std::optional<InboundDatagram> Mux::inbound(std::uint16_t id, wire::Bytes datagram) {
  auto state = lock();
  Leg* leg = state->find(id);
  if (!leg) return std::nullopt;
  SocketAddr source;
  if (leg->probing && long_header(datagram.span())) {
    source = leg->label;
  } else {
    leg->last_heard = clock_->now();
    leg->sent_unheard = 0;
    source = state->peer.value_or(leg->label);
  }
  state.unlock();
  return InboundDatagram{source, std::move(datagram), std::nullopt};
}

boost::asio::awaitable<void> Mux::deliver(std::uint16_t id, wire::Bytes datagram) {
  auto item = inbound(id, std::move(datagram));
  if (!item) co_return;
  co_await inbound_tx_.send(Queued{std::move(*item), 0});
}

bool Mux::try_deliver(std::uint16_t id, const wire::Bytes& datagram) {
  auto item = inbound(id, datagram);
  if (!item) return true;  // no such way: dropped
  Queued queued{std::move(*item), 0};
  return inbound_tx_.try_send(queued) != async::TrySend::Full;
}

bool Mux::offer(std::uint16_t id, wire::Bytes datagram) {
  auto item = inbound(id, std::move(datagram));
  if (!item) return false;
  Queued queued{std::move(*item), 0};
  return inbound_tx_.try_send(queued) == async::TrySend::Sent;
}

boost::asio::awaitable<void> Mux::deliver_all(std::uint16_t id, std::span<Received> received) {
  std::size_t piece = 0, at = 0;  // where the next datagram to label starts
  while (piece < received.size()) {
    std::optional<Queued> waiting;  // the item that found the queue full
    {
      auto state = lock();
      Leg* leg = state->find(id);
      if (!leg) co_return;
      bool heard = false;
      while (piece < received.size() && !waiting) {
        const Received& item = received[piece];
        const auto bytes = item.bytes.span();
        const std::size_t stride = item.stride > 0 ? item.stride : bytes.size();
        // The datagrams from `at` on that share one label: the rest of the
        // run, unless a probing leg's header forms change within it.
        const bool is_long = leg->probing && long_header(bytes.subspan(at));
        std::size_t end = at;
        do {
          end += std::min(stride, bytes.size() - end);
        } while (end < bytes.size() && (!leg->probing || long_header(bytes.subspan(end)) == is_long));
        SocketAddr source;
        if (is_long) {
          source = leg->label;
        } else {
          heard = true;
          source = state->peer.value_or(leg->label);
        }
        Queued queued{{source, item.bytes.slice(at, end - at), std::nullopt}, item.stride};
        if (end >= bytes.size()) {
          ++piece;
          at = 0;
        } else {
          at = end;
        }
        const auto sent = inbound_tx_.try_send(queued);
        if (sent == async::TrySend::Closed) co_return;
        if (sent == async::TrySend::Full) waiting.emplace(std::move(queued));
      }
      if (heard) {
        leg->last_heard = clock_->now();
        leg->sent_unheard = 0;
      }
    }
    if (waiting && !co_await inbound_tx_.send(std::move(*waiting))) co_return;
  }
}

void Mux::changed() {
  changes_tx_.modify([](std::uint64_t& version) { ++version; });
}

async::WatchReceiver<std::uint64_t> Mux::subscribe() const {
  auto receiver = changes_rx_;
  receiver.borrow_and_mark();
  return receiver;
}

void Mux::request_probe(std::uint16_t id) {
  probe_tx_.try_send(id);
}

async::QueueReceiver<std::uint16_t> Mux::take_probe_requests() {
  return std::move(probe_rx_);
}

SocketAddr Mux::local_addr() const {
  return {boost::asio::ip::address_v6::any(), 0};
}

boost::system::error_code Mux::try_send(const quic::Transmit& transmit) {
  std::shared_ptr<Way> by;
  {
    auto state = lock();
    if (!state->peer || !same_address(*state->peer, transmit.destination)) {
      // A probe's datagram: only its own leg carries it.
      for (const auto& leg : state->legs) {
        if (same_address(leg.label, transmit.destination)) {
          by = leg.way;
          break;
        }
      }
      state.unlock();
      if (by) by->send(transmit.contents);
      return {};
    }
    const bool is_long = long_header(transmit.contents);
    const auto now = clock_->now();

    Leg* in_use = state->current ? state->find(*state->current) : nullptr;
    if (in_use && in_use->answering) {
      // A pause after one unanswered datagram (an acknowledgement the peer
      // need not answer) is forgiven; a pause after several is a retry
      // backing off, whose gaps grow past 3 s while the way stays silent.
      const bool paused = quiet_for(now, in_use->last_sent);
      if (quiet_for(now, in_use->last_heard) && (!paused || in_use->sent_unheard >= 2)) {
        brimlock::log::info(kTarget, "the way by {} stopped answering", in_use->name);
        in_use->answering = false;
        request_probe(in_use->id);
      } else if (paused) {
        in_use->last_heard = now;  // after a pause in sending, silence is not held against it
      }
    }

    Leg* chosen = nullptr;
    std::pair<std::uint8_t, std::uint8_t> best{};
    for (auto& leg : state->legs) {
      if (!leg.answering) continue;
      const std::pair<std::uint8_t, std::uint8_t> rank{static_cast<std::uint8_t>(leg.way->kind()),
                                                       &leg == in_use ? 0 : 1};
      if (!chosen || rank < best) {
        chosen = &leg;
        best = rank;
      }
    }
    if (!chosen) chosen = in_use;
    if (!chosen) return {};

    if (chosen != in_use) {
      brimlock::log::info(kTarget, "connections go by {} now, {}", chosen->name, path_kind_name(chosen->way->kind()));
      state->current = chosen->id;
      // Its silence counts from now: before, the peer had no cause to answer by it.
      chosen->last_heard = now;
      chosen->sent_unheard = 0;
    }
    if (const PathKind kind = chosen->way->kind(); kind != state->kind) {
      state->kind = kind;
      state->publish(kind);
    }
    Leg* used = chosen;
    if (is_long && state->handshake_way && !quiet_for(now, state->handshake_way->second)) {
      if (Leg* held = state->find(state->handshake_way->first); held && held->answering) used = held;
    }
    if (is_long) state->handshake_way.emplace(used->id, now);
    used->last_sent = now;
    ++used->sent_unheard;
    by = used->way;
  }
  by->send(transmit.contents);
  return {};
}

std::optional<quic::RecvMeta> Mux::try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) {
  ec.clear();
  auto item = inbound_rx_.try_receive();
  if (!item) return std::nullopt;
  const auto& datagram = item->datagram;
  const std::size_t n = std::min(buffer.size(), datagram.payload.size());
  std::memcpy(buffer.data(), datagram.payload.data(), n);
  return quic::RecvMeta{datagram.source, n, item->stride > 0 ? std::min(item->stride, n) : n, datagram.destination};
}

std::optional<quic::RecvMeta> Mux::try_lend(wire::Bytes& bytes, boost::system::error_code& ec) {
  ec.clear();
  auto item = inbound_rx_.try_receive();
  if (!item) return std::nullopt;
  auto& datagram = item->datagram;
  const std::size_t n = datagram.payload.size();
  bytes = std::move(datagram.payload);
  return quic::RecvMeta{datagram.source, n, item->stride > 0 ? std::min(item->stride, n) : n, datagram.destination};
}

boost::asio::awaitable<void> Mux::readable() {
  co_await inbound_rx_.ready();
}

void deliver(const std::weak_ptr<Inbound>& inbound, std::uint16_t id, wire::Bytes datagram) {
  if (auto side = inbound.lock()) side->offer(id, std::move(datagram));
}

}  // namespace brimlock_net::transport::paths
