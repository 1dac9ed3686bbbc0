#pragma once
// A QUIC endpoint on one datagram socket: it reads the socket, hands each
// packet to the connection its connection ID names, starts server
// connections for new Initial packets while it accepts, and dials.
//
//   auto endpoint = Endpoint::make(runtime, socket);
//   endpoint->set_server(std::make_shared<ServerConfig>(...));   // accept
//   while (auto incoming = co_await endpoint->accept()) { ... incoming->handshake() ... }
//   auto conn = endpoint->connect(client_config, address);       // dial
//
// The endpoint lives as long as a handle to it or any of its connections
// does; it then stops reading its socket. The endpoint's reader and its
// connections' drivers run on one strand of the runtime given here, so a
// packet goes from the socket through its connection to a waiting reader
// (Connection::runtime) as a chain of handlers on that strand, never handed
// across threads, and the connection's lock is never contended by them.

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/config.hpp"
#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/quic/errors.hpp"
#include "brimlock_net/quic/udp_socket.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace brimlock_net::quic {

namespace detail {
class EndpointState;
}

class Endpoint {
 public:
  // Incoming connections queued for accept() at most; further new
  // connections are refused until some are taken.
  static constexpr std::size_t kIncomingQueue = 256;

  static std::shared_ptr<Endpoint> make(const async::Runtime& runtime, std::shared_ptr<UdpSocket> socket);
  ~Endpoint();

  // A Retry token is good for this long after it was issued.
  static constexpr std::chrono::seconds kRetryTokenLife{5};

  // New connections are made with `server`.
  void set_server(std::shared_ptr<const ServerConfig> server);

  // Bounds what peers still in their handshake hold. Each new connection
  // takes a place in `budget` by its source address before anything is made
  // for it; an Initial that finds none is dropped. Once `retry_above` places
  // are held, an Initial without a valid Retry token gets a stateless Retry
  // instead (a token bound to its source address, good for kRetryTokenLife),
  // so a forged source costs nothing. The place goes with the connection
  // until its holder takes it (Connection::take_place) or it ends. Without
  // a budget every new connection is taken and no Retry is sent.
  void set_admission(std::shared_ptr<brimlock::AdmissionBudget> budget, std::size_t retry_above);

  // The next connection a peer started (its handshake under way), nothing
  // once the endpoint is closed.
  boost::asio::awaitable<std::optional<Connection>> accept();

  // Starts a connection to `remote`; its handshake runs in the background
  // (Connection::handshake waits for it).
  std::expected<Connection, ConnectError> connect(const ClientConfig& config, const SocketAddr& remote);

  // Refuses new connections and ends accept(); connections already made go on.
  void close();

  SocketAddr local_addr() const;
  const std::shared_ptr<UdpSocket>& socket() const;
  // The strand the endpoint's reader and its connections run on.
  const async::Runtime& runtime() const;

  // Counters: connections not yet ended, and handshakes ever started.
  std::size_t open_connections() const;
  std::uint64_t handshakes_started() const;
  std::uint64_t retries_sent() const;

  // Connections of every endpoint in the process whose tasks still run
  // (ended connections linger briefly to answer the peer's last packets).
  static std::size_t running_connections();

  const std::shared_ptr<detail::EndpointState>& state() const noexcept { return state_; }

 private:
  explicit Endpoint(std::shared_ptr<detail::EndpointState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::EndpointState> state_;
};

}  // namespace brimlock_net::quic
