#include "brimlock_net/transport/dial.hpp"

#include "brimlock_net/transport/quic_transport.hpp"
#include "brimlock_net/wire/preamble.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace brimlock_net::transport {

using boost::asio::use_awaitable;

boost::asio::awaitable<std::expected<Connection, Error>> start_dialed(quic::Connection connection, std::string pin) {
  auto control = co_await connection.open_bidi();
  if (!control) co_return std::unexpected(Error::quic_connection(control.error()));
  auto& [send, recv] = *control;
  auto written = co_await send.write({wire::Bytes::copy(wire::preamble)});
  if (!written) co_return std::unexpected(Error::io(written.error().text()));
  std::array<std::uint8_t, 4> answer{};
  for (std::size_t got = 0; got < answer.size();) {
    auto n = co_await recv.read(std::span(answer).subspan(got));
    if (!n) co_return std::unexpected(Error::io(n.error().text()));
    if (!*n) co_return std::unexpected(Error::io("the stream ended before the preamble"));
    got += **n;
  }
  if (auto good = wire::check_preamble(answer); !good) co_return std::unexpected(Error::wire(good.error()));
  co_return quic_transport::start(std::move(connection), std::move(send), std::move(recv), std::move(pin), true);
}

boost::asio::awaitable<std::expected<Connection, Error>> start_dialed(std::shared_ptr<stream::TlsStream> tls_stream,
                                                                      std::string pin, SocketAddr remote) {
  boost::system::error_code ec;
  co_await boost::asio::async_write(*tls_stream, boost::asio::buffer(wire::preamble),
                                    boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  std::array<std::uint8_t, 4> answer{};
  co_await boost::asio::async_read(*tls_stream, boost::asio::buffer(answer),
                                   boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  if (auto good = wire::check_preamble(answer); !good) co_return std::unexpected(Error::wire(good.error()));
  co_return stream::start(std::move(tls_stream), std::move(pin), std::move(remote), true);
}

boost::asio::awaitable<std::expected<Connection, Error>> dial_quic(quic::Endpoint& endpoint,
                                                                   std::shared_ptr<const tls::ClientConfig> tls,
                                                                   SocketAddr address) {
  auto reached = co_await quic_transport::connect(endpoint, std::move(tls), address);
  if (!reached) co_return std::unexpected(reached.error());
  co_return co_await start_dialed(std::move(reached->first), std::move(reached->second));
}

boost::asio::awaitable<std::expected<Connection, Error>> dial_stream(boost::asio::ip::tcp::endpoint address,
                                                                     std::shared_ptr<const tls::ClientConfig> tls) {
  auto reached = co_await stream::connect(address, std::move(tls));
  if (!reached) co_return std::unexpected(reached.error());
  co_return co_await start_dialed(std::move(reached->first), std::move(reached->second), stream::socket_addr(address));
}

}  // namespace brimlock_net::transport
