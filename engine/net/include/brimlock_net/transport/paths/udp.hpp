#pragma once
// Udp: the way over an ordinary UDP socket aimed at one peer address.
//
// Sending never waits: a send that would block is retried once, from a copy,
// by a detached task once the socket can send; other send errors are
// ignored, since a socket gone bad shows on its receive side. The socket
// task takes only datagrams from the peer's address and port; after a
// receive error it logs a warning, waits 1 s and binds a fresh socket on an
// ephemeral port (keeping the old one when that bind fails).

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/paths/way.hpp"

#include <boost/asio/ip/udp.hpp>

#include <expected>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace brimlock_net::transport::paths {

class Udp final : public Way {
 public:
  static constexpr std::size_t kReceiveBuffer = 65'536;
  static constexpr std::chrono::seconds kRebindPause{1};

  // `socket` must be open (bound on the unspecified address of remote's family).
  Udp(quic::SocketAddr remote, boost::asio::ip::udp::socket socket, PathKind kind = PathKind::Direct);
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

  static boost::asio::awaitable<void> socket_task(std::shared_ptr<Udp> way, std::weak_ptr<Inbound> inbound,
                                                  std::uint16_t id);
  static boost::asio::awaitable<void> send_task(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                quic::SocketAddr remote, std::vector<std::uint8_t> datagram);

 private:
  std::shared_ptr<boost::asio::ip::udp::socket> socket() const;

  quic::SocketAddr remote_;
  mutable std::shared_mutex mutex_;
  std::shared_ptr<boost::asio::ip::udp::socket> socket_;
  PathKind kind_;
};

}  // namespace brimlock_net::transport::paths
