#pragma once
// Paths: the dialing end's path set toward one peer: a QUIC endpoint (it
// only dials) on the peer's multi-way socket, the socket, and the TLS client
// configuration every attempt toward the peer uses. Copies share one set.
//
// Every way is proved before it carries the connection: a probe makes a
// whole QUIC handshake to the way's label, within 8 s, and the way answers
// only when the host there has the key the first answering way showed
// (a key the pins refuse marks the way refused). The first way that
// answers defines the host's address inside the endpoint, and its probe's
// connection becomes the dialing end's connection when the race takes it.
// A way that does not answer is taken out, unless it was added by address.
//
// Background tasks, holding the set weakly: one starts the probes the Mux
// asks for; the upkeep looks every 15 s and, once the endpoint has had no
// open connection and started no handshake for 120 s, takes out transient
// (ICE) ways. renew() only confirms ways anew: it re-binds nothing (a UDP
// way replaces its socket after a receive error by itself).
//
// Log lines go to "brimlock_net::transport::paths" at info level.

#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/paths/mux.hpp"
#include "brimlock_net/transport/stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brimlock_net::transport::paths {

inline constexpr std::chrono::seconds kProbeLimit{8};
inline constexpr std::chrono::seconds kFreshConnectLimit{10};
inline constexpr std::chrono::seconds kUpkeepEvery{15};
inline constexpr std::chrono::seconds kIdleBeforeTakingOut{120};
inline constexpr std::uint64_t kMaxUdpPayload = 1340;
// Best kind when no way answers.
inline constexpr std::uint8_t kNoneAnswers = 6;

// A finished TLS-over-TCP attempt.
struct TcpWon {
  std::shared_ptr<stream::TlsStream> stream;
  std::string pin;
  SocketAddr remote;
};
using QuicOutcome = std::expected<Probed, Error>;
using RaceOutcome = std::variant<QuicOutcome, TcpWon>;

// The way in use, for reports.
struct Active {
  std::string name;
  boost::asio::ip::address remote;
  PathKind kind;
};

// Whether a QUIC connection error says this end's pins refused the host's
// key (transport error 0x131, TLS alert 49 access_denied).
bool refused_by_pins(const quic::ConnectionError& error) noexcept;

// Of one look-up's addresses, in order, the IPv4 ones that are not 0.0.0.0,
// 127.0.0.0/8 or 224.0.0.0/4, at most `limit` (repeats kept).
std::vector<SocketAddr> usable_ipv4_addresses(std::span<const SocketAddr> addresses, std::size_t limit);

// A socket address in its usual text form: 192.168.1.20:49542, [fe80::1]:49542.
std::string address_text(const SocketAddr& address);

class Paths {
 public:
  // Fails with QuicConfig "no async runtime" outside a runtime, Io when no
  // endpoint can be made.
  static std::expected<Paths, Error> make(std::shared_ptr<const tls::ClientConfig> tls);

  // Adds a way and starts its first probe; its id.
  std::uint16_t add(std::string key, std::string name, std::shared_ptr<Way> way, bool from_address);
  // Records the address and makes sure a plain UDP way toward it exists
  // (probing it again when it does). Io when no socket can be bound; the
  // address is still recorded for TCP.
  boost::asio::awaitable<std::expected<std::uint16_t, Error>> add_address(std::string name, SocketAddr address);
  // Confirms the way with that key anew unless it is fresh or probing; its id.
  std::optional<std::uint16_t> again(std::string_view key);
  // Confirms every way not being probed anew ("the network changed").
  void renew();
  // Confirms every way not being probed and not fresh anew ("refreshed").
  void refresh();
  // True once one of the ways answers; false once none answers and none is
  // being probed.
  boost::asio::awaitable<bool> wait_for_ways(std::vector<std::uint16_t> ids) const;
  // The same, naming the way that answers (the first listed in the set's
  // order when several do); nothing when none does.
  boost::asio::awaitable<std::optional<std::uint16_t>> wait_for_answering(std::vector<std::uint16_t> ids) const;
  // The race for the first connection.
  boost::asio::awaitable<RaceOutcome> race() const;

  std::optional<std::string> key() const;
  bool refused_key() const;
  std::uint8_t best() const;
  std::optional<Active> active() const;
  // Keeps the known addresses whose name and port are listed together and
  // takes out the address ways whose key is no kept address's text.
  void keep_addresses(std::span<const std::pair<std::string, std::uint16_t>> keep);
  // Starts a probe of the way (the serial is drawn even when none starts).
  void probe_new(std::uint16_t id) const;

  const std::shared_ptr<Mux>& mux() const noexcept;
  const std::shared_ptr<quic::Endpoint>& endpoint() const noexcept;
  const std::shared_ptr<const tls::ClientConfig>& tls() const noexcept;
  // Keeps the whole set alive (a connection over it holds this).
  std::shared_ptr<void> keep_alive() const { return shared_; }

  struct Shared;

 private:
  explicit Paths(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  static boost::asio::awaitable<void> probe_way(Paths paths, async::Instant start, SocketAddr label, std::uint16_t id);
  static boost::asio::awaitable<void> refresh_task(std::weak_ptr<Shared> set,
                                                   async::QueueReceiver<std::uint16_t> requests);
  static boost::asio::awaitable<void> maintenance_task(std::weak_ptr<Shared> set);
  void confirm(std::string_view reason, bool keep_fresh, std::optional<std::uint16_t> only) const;
  boost::asio::awaitable<QuicOutcome> quic_branch() const;
  // Dials `to` over the endpoint: the handshake and the host's pin.
  boost::asio::awaitable<QuicOutcome> dial(SocketAddr to) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace brimlock_net::transport::paths
