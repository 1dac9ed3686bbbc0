/*
 * Puts datagrams that arrive by other ways in front of an optional real UDP socket, so that one
 * socket interface serves both. An arriving datagram records its source address with the reply
 * object it came through, then waits in a bounded queue that is read ahead of the inner socket.
 * Sending looks the destination up in that table and goes through the recorded reply, or else
 * through the inner socket. The table is shared between threads under a reader-writer lock, and
 * its hash and equality must agree on which address fields count.
 */
#include "brimlock_net/transport/port.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <netinet/in.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <limits>
#include <mutex>

namespace brimlock_net::transport {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Boost's address_v6 does not carry the flow information, so it is read from the raw sockaddr. It
// stays in network byte order, which is enough for hashing and comparing.
std::uint32_t flow_info(const SocketAddr& a) noexcept {
  if (!a.address().is_v6()) return 0;
  return reinterpret_cast<const sockaddr_in6*>(a.data())->sin6_flowinfo;
}

// Made once, on first use, and random for each process, so hash values must not be stored or
// compared across runs. sodium_init returns 1 when already initialised; only a negative result is
// a failure.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& hash_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    if (sodium_init() < 0) std::abort();
    crypto_shorthash_keygen(k.data());
    return k;
  }();
  return key;
}

}  // namespace

std::size_t SocketAddrHash::operator()(const SocketAddr& a) const noexcept {
  // Family, address, flow and scope for IPv6, then port: 7 bytes for IPv4, 27 for IPv6. Any field
  // added here must also be compared in SocketAddrEqual, or equal addresses could hash apart.
  std::array<unsigned char, 1 + 16 + 2 + 4 + 4> bytes{};
  std::size_t n = 0;
  const auto port = a.port();
  if (a.address().is_v4()) {
    bytes[n++] = 4;
    const auto v4 = a.address().to_v4().to_bytes();
    std::memcpy(bytes.data() + n, v4.data(), v4.size());
    n += v4.size();
  } else {
    bytes[n++] = 6;
    const auto v6 = a.address().to_v6();
    const auto raw = v6.to_bytes();
    std::memcpy(bytes.data() + n, raw.data(), raw.size());
    n += raw.size();
    const std::uint32_t flow = flow_info(a);
    const std::uint32_t scope = static_cast<std::uint32_t>(v6.scope_id());
    std::memcpy(bytes.data() + n, &flow, 4);
    n += 4;
    std::memcpy(bytes.data() + n, &scope, 4);
    n += 4;
  }
  std::memcpy(bytes.data() + n, &port, 2);
  n += 2;
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), bytes.data(), n, hash_key().data());
  std::size_t h = 0;
  std::memcpy(&h, out.data(), std::min(sizeof h, out.size()));
  return h;
}

bool SocketAddrEqual::operator()(const SocketAddr& a, const SocketAddr& b) const noexcept {
  if (a.address().is_v4() != b.address().is_v4() || a.port() != b.port()) return false;
  if (a.address().is_v4()) return a.address() == b.address();
  // address_v6 equality covers the bytes and the scope id.
  return a.address() == b.address() && flow_info(a) == flow_info(b);
}

// A payload longer than the buffer is cut to fit, and the rest is lost with the queue entry.
// Length and stride are both n, marking a single datagram.
std::optional<quic::RecvMeta> hand_off(async::QueueReceiver<InboundDatagram>& queue, std::span<std::uint8_t> buffer) {
  auto datagram = queue.try_receive();
  if (!datagram) return std::nullopt;
  const std::size_t n = std::min(buffer.size(), datagram->payload.size());
  std::memcpy(buffer.data(), datagram->payload.data(), n);
  return quic::RecvMeta{datagram->source, n, n, datagram->destination};
}

std::shared_ptr<Port> Port::make(std::shared_ptr<quic::UdpSocket> inner, std::shared_ptr<async::Clock> clock) {
  if (!clock) {
    auto current = async::Runtime::current();
    clock = current ? current->shared_clock() : async::steady_clock();
  }
  return std::make_shared<Port>(std::move(inner), std::move(clock));
}

// The clock must not be null, since created_ reads it at once; make() fills in a missing one.
Port::Port(std::shared_ptr<quic::UdpSocket> inner, std::shared_ptr<async::Clock> clock)
    : inner_(std::move(inner)), clock_(std::move(clock)), created_(clock_->now()) {
  auto [tx, rx] = async::make_queue<InboundDatagram>(kInboundQueue);
  inbound_tx_ = std::move(tx);
  inbound_rx_ = std::move(rx);
}

std::uint64_t Port::now_ms() const {
  const auto elapsed = clock_->now() - created_;
  if (elapsed.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

void Port::learn(std::shared_ptr<Reply> reply, const SocketAddr& address) {
  const std::uint64_t now = now_ms();
  {
    // A known address with an unchanged reply needs only the shared lock, because last_seen is
    // updated in place.
    std::shared_lock read(mutex_);
    auto it = learned_.find(address);
    if (it != learned_.end() && it->second.reply == reply) {
      it->second.last_seen.store(now);
      return;
    }
  }
  std::unique_lock write(mutex_);
  std::erase_if(learned_, [now](const auto& item) {
    const std::uint64_t seen = item.second.last_seen.load();
    // Another thread may have stored a later time than this call's now; the unsigned difference
    // would then wrap and drop a fresh entry.
    return (now > seen ? now - seen : 0) >= kForgetAfterMs;
  });
  // try_emplace leaves an existing entry alone, so the old reply has to go first.
  learned_.erase(address);
  learned_.try_emplace(address, std::move(reply), now);
}

std::shared_ptr<Reply> Port::way(const SocketAddr& address) const {
  std::shared_lock read(mutex_);
  auto it = learned_.find(address);
  return it == learned_.end() ? nullptr : it->second.reply;
}

void Port::close(const SocketAddr& address) {
  std::unique_lock write(mutex_);
  learned_.erase(address);
}

void Port::receive(std::shared_ptr<Reply> reply, InboundDatagram datagram) {
  // Learned before queueing, so whoever reads the datagram can already answer its source.
  learn(std::move(reply), datagram.source);
  inbound_tx_.try_send(datagram);
}

std::size_t Port::learned() const {
  std::shared_lock read(mutex_);
  return learned_.size();
}

SocketAddr Port::local_addr() const {
  if (inner_) return inner_->local_addr();
  return {boost::asio::ip::address_v6::any(), kVirtualPort};
}

bool Port::may_fragment() const {
  return inner_ ? inner_->may_fragment() : true;
}
std::size_t Port::max_receive_segments() const {
  return inner_ ? inner_->max_receive_segments() : 1;
}
std::size_t Port::max_transmit_segments() const {
  return inner_ ? inner_->max_transmit_segments() : 1;
}

boost::system::error_code Port::try_send(const quic::Transmit& transmit) {
  // For example, 3000 bytes with a segment size of 1200 go out as 1200, 1200 and 600. The minimum
  // step of 1 keeps the loop advancing if the segment size is zero.
  if (auto reply = way(transmit.destination)) {
    // No lock is held while the way sends.
    const std::size_t step = std::max<std::size_t>(transmit.segment_size.value_or(transmit.contents.size()), 1);
    for (std::size_t at = 0; at < transmit.contents.size(); at += step) {
      reply->reply(transmit.destination, transmit.contents.subspan(at, std::min(step, transmit.contents.size() - at)));
    }
    return {};
  }
  if (inner_) return inner_->try_send(transmit);
  // With neither a learned way nor an inner socket, the datagram is dropped and success reported.
  return {};
}

boost::asio::awaitable<void> Port::writable() {
  if (inner_) co_await inner_->writable();
}

std::optional<quic::RecvMeta> Port::try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) {
  ec.clear();
  if (auto meta = hand_off(inbound_rx_, buffer)) return meta;
  if (inner_) return inner_->try_receive(buffer, ec);
  return std::nullopt;
}

boost::asio::awaitable<void> Port::readable() {
  if (inbound_rx_.size() > 0) co_return;
  if (inner_) {
    // Whichever wait finishes first ends the other; try_receive then checks both sources.
    co_await (inbound_rx_.ready() || inner_->readable());
  } else {
    co_await inbound_rx_.ready();
  }
}

}  // namespace brimlock_net::transport
