#pragma once
// The dialing end's last steps, once a carrier has reached the peer: the
// control stream (QUIC), the preamble exchange and start with dialed set.
// The dialing end does not wait for the greeting: it arrives as the first
// inbound frame. A dial over a path set (the race of its ways, with TCP
// after a head start) hands its winner to these; dial_quic and dial_stream
// reach one address over one carrier.

#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/stream.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <memory>
#include <string>

namespace brimlock_net::transport {

boost::asio::awaitable<std::expected<Connection, Error>> start_dialed(quic::Connection connection, std::string pin);
boost::asio::awaitable<std::expected<Connection, Error>> start_dialed(std::shared_ptr<stream::TlsStream> stream,
                                                                      std::string pin, SocketAddr remote);

boost::asio::awaitable<std::expected<Connection, Error>> dial_quic(quic::Endpoint& endpoint,
                                                                   std::shared_ptr<const tls::ClientConfig> tls,
                                                                   SocketAddr address);
boost::asio::awaitable<std::expected<Connection, Error>> dial_stream(boost::asio::ip::tcp::endpoint address,
                                                                     std::shared_ptr<const tls::ClientConfig> tls);

}  // namespace brimlock_net::transport
