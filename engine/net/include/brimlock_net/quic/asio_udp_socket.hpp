#pragma once
// A plain, non-blocking UDP socket of the runtime as a QUIC endpoint's
// socket: one datagram per send (no segmentation offload), no local
// destination addresses reported.

#include "brimlock_net/quic/udp_socket.hpp"

#include <boost/asio/ip/udp.hpp>

#include <memory>

namespace brimlock_net::quic {

class AsioUdpSocket final : public UdpSocket {
 public:
  // Takes an open, bound socket and makes it non-blocking.
  static std::shared_ptr<AsioUdpSocket> adopt(boost::asio::ip::udp::socket socket, boost::system::error_code& ec);
  // Binds a new socket of the runtime's executor to `address`.
  static std::shared_ptr<AsioUdpSocket> bind(const boost::asio::any_io_executor& executor, const SocketAddr& address,
                                             boost::system::error_code& ec);

  explicit AsioUdpSocket(boost::asio::ip::udp::socket socket) : socket_(std::move(socket)) {}

  SocketAddr local_addr() const override;
  bool may_fragment() const override { return true; }
  std::size_t max_receive_segments() const override { return 1; }
  std::size_t max_transmit_segments() const override { return 1; }
  boost::system::error_code try_send(const Transmit& transmit) override;
  boost::asio::awaitable<void> writable() override;
  std::optional<RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> readable() override;

 private:
  boost::asio::ip::udp::socket socket_;
};

}  // namespace brimlock_net::quic
