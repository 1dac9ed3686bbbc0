#pragma once
// Udp: the way over an ordinary UDP socket aimed at one peer address.
//
// Sending never waits: a send that would block is retried once, from a copy,
// by a detached task once the socket can send; other send errors are
// ignored, since a socket gone bad shows on its receive side. The socket
// task takes only datagrams from the peer's address and port; after a
// receive error it logs a warning, waits 1 s and binds a fresh socket on an
// ephemeral port (keeping the old one when that bind fails).
//
// Receiving goes in batches, as the endpoint's plain socket does: with
// receive offload (UDP_GRO, asked for on each socket) one receive brings a
// coalesced run of datagrams; where the kernel refuses it, or it is turned
// off, one recvmmsg brings up to kSlots datagrams of at most kSlot bytes
// each (a longer one is dropped; the connection over the ways accepts no
// more than kMaxUdpPayload). The kernel writes into pooled 64 KiB blocks
// that the datagrams are handed on in without a copy; a block goes back to
// the pool once the endpoint has read everything in it. What one wake of
// the socket finds is handed over as one batch (Inbound::deliver_all).

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/paths/way.hpp"

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace brimlock_net::transport::paths {

class Udp final : public Way {
 public:
  static constexpr std::size_t kBlock = 65'536;
  static constexpr std::size_t kSlot = 2'048;
  static constexpr std::size_t kSlots = kBlock / kSlot;
  // Coalesced receives handed over as one batch at most.
  static constexpr std::size_t kRunsPerBatch = 4;
  static constexpr std::chrono::seconds kRebindPause{1};

  // `socket` must be open (bound on the unspecified address of remote's
  // family). Only `offload.receive` counts: datagrams leave one per send.
  Udp(quic::SocketAddr remote, boost::asio::ip::udp::socket socket, PathKind kind = PathKind::Direct,
      quic::UdpOffload offload = {});
  // A socket on the unspecified address of `remote`'s family, port 0.
  static std::expected<boost::asio::ip::udp::socket, boost::system::error_code> open_toward(
      const boost::asio::any_io_executor& executor, const quic::SocketAddr& remote);

  std::optional<async::Task> receive(std::shared_ptr<Way> self, std::weak_ptr<Inbound> inbound,
                                     std::uint16_t id) override;
  void send(std::span<const std::uint8_t> datagram) override;
  PathKind kind() const override { return kind_; }
  boost::asio::ip::address remote() const override { return remote_.address(); }
  bool transient() const override { return false; }

  const quic::SocketAddr& remote_address() const noexcept { return remote_; }
  // The local address of the socket in use.
  quic::SocketAddr local() const;
  // Whether the socket in use coalesces receives.
  bool coalesces() const noexcept { return coalescing_.load(); }

  static boost::asio::awaitable<void> socket_task(std::shared_ptr<Udp> way, std::weak_ptr<Inbound> inbound,
                                                  std::uint16_t id);
  static boost::asio::awaitable<void> send_task(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                quic::SocketAddr remote, std::vector<std::uint8_t> datagram);

 private:
  std::shared_ptr<boost::asio::ip::udp::socket> socket() const;
  // Asks the kernel to coalesce the socket's receives, when offload is on.
  void coalesce(boost::asio::ip::udp::socket& socket);

  quic::SocketAddr remote_;
  mutable std::shared_mutex mutex_;
  std::shared_ptr<boost::asio::ip::udp::socket> socket_;
  PathKind kind_;
  quic::UdpOffload offload_;
  std::atomic<bool> coalescing_{false};
};

}  // namespace brimlock_net::transport::paths
