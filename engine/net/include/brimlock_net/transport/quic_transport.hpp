#pragma once
// The peer transport over QUIC: the two shared transport configurations,
// dialing one address and checking the peer's key, the accepting end's
// handshake and accept loop, and start, which turns an established QUIC
// connection and its control stream into a Connection.
//
// Configuration of both ends (everything else is the QUIC driver's default):
//   idle timeout 45 s; BBR; acknowledgements after 10 ACK-eliciting packets
//   or 10 ms; 100 concurrent unidirectional streams each way; datagrams on;
//   paths start at 1,200 bytes; the peer may open 1 bidirectional stream on
//   the accepting end (the control stream) and none on the dialing end.
// The application protocol is "brimlock/2"; the dialing end names the
// server "brimlock"; the peer is checked by the pin of its certificate.

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/quic/config.hpp"
#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/port.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace brimlock_net::transport::quic_transport {

// The largest UDP payload a listener's endpoint accepts.
inline constexpr std::uint64_t kListenerMaxUdpPayload = 1340;

// The shared transport configuration of one end (built once, then shared).
std::shared_ptr<const quic::TransportConfig> transport(bool dialed);

// The QUIC server configuration over a TLS server configuration.
std::expected<std::shared_ptr<const quic::ServerConfig>, Error> server_config(
    std::shared_ptr<const tls::ServerConfig> tls);
// The QUIC client configuration over a TLS client configuration.
std::expected<quic::ClientConfig, Error> client_config(std::shared_ptr<const tls::ClientConfig> tls);

// The peer's pin after the handshake: the application protocol must be
// "brimlock/2" and the peer must have presented a (pinned) certificate.
std::expected<std::string, tls::Error> verified_key(const quic::Connection& connection);

// Dials `address` over `endpoint`, waits for the handshake and checks the
// peer: the connection and the peer's pin. The caller opens the control
// stream and runs the preamble exchange.
boost::asio::awaitable<std::expected<std::pair<quic::Connection, std::string>, Error>> connect(
    quic::Endpoint& endpoint, std::shared_ptr<const tls::ClientConfig> tls, quic::SocketAddr address);

// The accepting end's handshake for one incoming connection: QUIC and TLS,
// the pin, the control stream, the preamble and greeting, start.
boost::asio::awaitable<std::expected<transport::Connection, Error>> accept(quic::Connection incoming);

// The listener's loop: takes incoming connections off the endpoint and
// starts a handshake task (10 s limit) for each, whose Connection goes to
// `accepted`. Ends when the endpoint yields no more, or `accepted` has no
// receiver any more. An incoming connection's place in the endpoint's
// admission budget (if it has one) is given back when its handshake ends.
boost::asio::awaitable<void> accept_task(std::shared_ptr<quic::Endpoint> endpoint, std::shared_ptr<Port> port,
                                         async::QueueSender<transport::Connection> accepted);

// Turns an established connection and its control stream into a
// Connection: the route and pong task, and the three receiving tasks.
transport::Connection start(quic::Connection connection, quic::SendStream control_send, quic::RecvStream control_recv,
                            std::string pin, bool dialed);

// One QUIC connection being set up by a dial.
struct Handshake {
  quic::Connection connection;
  // True while it has no close reason (handshaking or established).
  bool is_open() const { return !connection.close_reason().has_value(); }
};

}  // namespace brimlock_net::transport::quic_transport
