#pragma once
// Port: the datagram socket under the accepting end's QUIC endpoint. It joins
// three sources of datagrams behind one endpoint: the listener's own UDP
// socket (when it has one), the selected pair of an ICE attempt, and flows
// from the overlay network. For each remote address that reached it by
// another path than its own socket it learns the way back (a Reply), so the
// endpoint's answers leave by the path the peer's datagrams came in on.
//
// Learned ways are forgotten 120 s after they were last seen, the next time
// some address is learned anew (no timer runs). Datagrams delivered into the
// port wait in a queue of 256 and are dropped beyond it, as UDP would drop
// them.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/wire/bytes.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>

namespace brimlock_net::transport {

class Connection;
using quic::SocketAddr;

// The way back for datagrams that reached a port by another path than its
// own socket (the ICE pair, the overlay).
class Reply {
 public:
  virtual ~Reply() = default;
  // Sends one datagram back along the way. Must not block: drops what it
  // cannot queue.
  virtual void reply(const SocketAddr& destination, std::span<const std::uint8_t> bytes) = 0;
  // A connection from this way's address was accepted.
  virtual void accepted(Connection& connection) = 0;
};

// One datagram delivered into a port.
struct InboundDatagram {
  SocketAddr source;
  wire::Bytes payload;
  std::optional<boost::asio::ip::address> destination;  // when the path knows it
};

// The receive of a socket fed from a queue (the Port's and the multi-way
// socket's): polls the queue once; a datagram there is copied into `buffer`
// (cut to its length) and described; nothing when none is there, also once
// the queue has ended.
std::optional<quic::RecvMeta> hand_off(async::QueueReceiver<InboundDatagram>& queue, std::span<std::uint8_t> buffer);

// Socket addresses as keys: IPv4 by address and port; IPv6 by address,
// port, flow information and scope id; hashed with a per-process random key.
struct SocketAddrHash {
  std::size_t operator()(const SocketAddr& a) const noexcept;
};
struct SocketAddrEqual {
  bool operator()(const SocketAddr& a, const SocketAddr& b) const noexcept;
};

class Port final : public quic::UdpSocket {
 public:
  static constexpr std::size_t kInboundQueue = 256;
  static constexpr std::uint64_t kForgetAfterMs = 120'000;
  static constexpr std::uint16_t kVirtualPort = 5988;

  // `inner`: the listener's own socket, or none. `clock`: the runtime's
  // (by default the current runtime's, or the steady clock).
  static std::shared_ptr<Port> make(std::shared_ptr<quic::UdpSocket> inner,
                                    std::shared_ptr<async::Clock> clock = nullptr);

  Port(std::shared_ptr<quic::UdpSocket> inner, std::shared_ptr<async::Clock> clock);

  // Replies to `address` go by `reply` from now on (or again).
  void learn(std::shared_ptr<Reply> reply, const SocketAddr& address);
  std::shared_ptr<Reply> way(const SocketAddr& address) const;
  // Forgets the way to `address`, if any.
  void close(const SocketAddr& address);
  // Learns the way of the datagram's source, then queues the datagram
  // without waiting (dropped when the queue is full).
  void receive(std::shared_ptr<Reply> reply, InboundDatagram datagram);
  // For paths that deliver with back-pressure: learn, then send here.
  async::QueueSender<InboundDatagram> inbound() const { return inbound_tx_; }
  std::size_t learned() const;

  // quic::UdpSocket
  SocketAddr local_addr() const override;
  bool may_fragment() const override;
  std::size_t max_receive_segments() const override;
  std::size_t max_transmit_segments() const override;
  boost::system::error_code try_send(const quic::Transmit& transmit) override;
  boost::asio::awaitable<void> writable() override;
  std::optional<quic::RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> readable() override;

 private:
  struct Entry {
    Entry(std::shared_ptr<Reply> r, std::uint64_t seen) : reply(std::move(r)), last_seen(seen) {}
    std::shared_ptr<Reply> reply;
    std::atomic<std::uint64_t> last_seen;
  };
  std::uint64_t now_ms() const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<SocketAddr, Entry, SocketAddrHash, SocketAddrEqual> learned_;
  std::shared_ptr<quic::UdpSocket> inner_;
  async::QueueSender<InboundDatagram> inbound_tx_;
  async::QueueReceiver<InboundDatagram> inbound_rx_;
  std::shared_ptr<async::Clock> clock_;
  async::Instant created_;
};

}  // namespace brimlock_net::transport
