#include "brimlock_net/quic/asio_udp_socket.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::quic {

std::shared_ptr<AsioUdpSocket> AsioUdpSocket::adopt(boost::asio::ip::udp::socket socket,
                                                    boost::system::error_code& ec) {
  socket.non_blocking(true, ec);
  if (ec) return nullptr;
  return std::make_shared<AsioUdpSocket>(std::move(socket));
}

std::shared_ptr<AsioUdpSocket> AsioUdpSocket::bind(const boost::asio::any_io_executor& executor,
                                                   const SocketAddr& address, boost::system::error_code& ec) {
  boost::asio::ip::udp::socket socket(executor);
  socket.open(address.protocol(), ec);
  if (!ec) socket.bind(address, ec);
  if (ec) return nullptr;
  return adopt(std::move(socket), ec);
}

SocketAddr AsioUdpSocket::local_addr() const {
  boost::system::error_code ec;
  return socket_.local_endpoint(ec);
}

boost::system::error_code AsioUdpSocket::try_send(const Transmit& transmit) {
  boost::system::error_code ec;
  const std::size_t step = transmit.segment_size.value_or(transmit.contents.size());
  for (std::size_t at = 0; at < transmit.contents.size(); at += step) {
    auto piece = transmit.contents.subspan(at, std::min(step, transmit.contents.size() - at));
    socket_.send_to(boost::asio::buffer(piece.data(), piece.size()), transmit.destination, 0, ec);
    if (ec) return ec;
  }
  return ec;
}

boost::asio::awaitable<void> AsioUdpSocket::writable() {
  co_await socket_.async_wait(boost::asio::socket_base::wait_write, boost::asio::use_awaitable);
}

std::optional<RecvMeta> AsioUdpSocket::try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) {
  RecvMeta meta;
  ec.clear();
  const std::size_t n = socket_.receive_from(boost::asio::buffer(buffer.data(), buffer.size()), meta.source, 0, ec);
  if (ec == boost::asio::error::would_block) {
    ec.clear();
    return std::nullopt;
  }
  if (ec) return std::nullopt;
  meta.length = n;
  meta.stride = n;
  return meta;
}

boost::asio::awaitable<void> AsioUdpSocket::readable() {
  co_await socket_.async_wait(boost::asio::socket_base::wait_read, boost::asio::use_awaitable);
}

}  // namespace brimlock_net::quic
