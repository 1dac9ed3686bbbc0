// The endpoint: reads its socket, routes packets by destination connection
// ID, starts server connections for new Initial packets, and dials.

#include "quic/state.hpp"

#include "brimlock_net/async/detail/strand.hpp"

#include <openssl/rand.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::quic {

using detail::ConnState;
using detail::EndpointState;

namespace detail {
namespace {

std::string_view key_of(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// A v4 destination from a v6 socket goes as a v4-mapped address.
SocketAddr reachable(const SocketAddr& local, const SocketAddr& remote) {
  if (local.address().is_v6() && remote.address().is_v4()) {
    return {boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, remote.address().to_v4()), remote.port()};
  }
  return remote;
}

}  // namespace

EndpointState::EndpointState(async::Runtime rt, std::shared_ptr<UdpSocket> s)
    : runtime(async::detail::make_strand(rt.executor()), rt.shared_clock()),
      socket(std::move(s)),
      local(socket->local_addr()) {
  init_once();
  RAND_bytes(token_secret.data(), static_cast<int>(token_secret.size()));
  auto [tx, rx] = async::make_queue<Connection>(Endpoint::kIncomingQueue);
  incoming_tx.emplace(std::move(tx));
  incoming_rx = std::move(rx);
}

EndpointState::~EndpointState() = default;

void EndpointState::start() {
  tasks.push(async::spawn(runtime, receive_loop(weak_from_this())));
}

boost::asio::awaitable<void> EndpointState::receive_loop(std::weak_ptr<EndpointState> weak) {
  std::vector<std::uint8_t> buffer(65'536);
  std::shared_ptr<UdpSocket> sock;
  {
    auto self = weak.lock();
    if (!self) co_return;
    sock = self->socket;
  }
  // A socket that keeps what it received lends it: read where it lies.
  const bool lends = sock->lends();
  wire::Bytes lent;
  for (;;) {
    bool drained = false;
    {
      auto self = weak.lock();
      if (!self) co_return;
      for (int i = 0; i < 64; ++i) {
        boost::system::error_code ec;
        auto meta = lends ? sock->try_lend(lent, ec) : sock->try_receive(buffer, ec);
        if (ec || !meta) {  // a socket error concerns one datagram; wait for the next
          drained = true;
          break;
        }
        const std::uint8_t* data = lends ? lent.data() : buffer.data();
        // A coalesced receive holds packets of `stride` bytes (the last may be shorter).
        const std::size_t stride = meta->stride > 0 ? meta->stride : meta->length;
        for (std::size_t at = 0; at < meta->length; at += stride) {
          self->dispatch({data + at, std::min(stride, meta->length - at)}, meta->source);
        }
      }
      lent = {};
    }
    if (drained) {
      co_await sock->readable();
    } else {
      // More is waiting: the connections' drivers on this strand run first,
      // or a flood that never lets the socket drain would keep every
      // handshake's answer (and every close) from going out.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  }
}

void EndpointState::dispatch(std::span<const std::uint8_t> packet, const SocketAddr& from) {
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kCidLength) != 0) return;
  std::shared_ptr<ConnState> conn;
  std::shared_ptr<const ServerConfig> config;
  std::shared_ptr<brimlock::AdmissionBudget> budget;
  std::size_t retry_above = 0;
  {
    std::lock_guard lock(mutex);
    auto it = by_cid.find(key_of(vc.dcid, vc.dcidlen));
    if (it != by_cid.end()) conn = it->second.lock();
    if (!conn) {
      if (closed || !server) return;
      config = server;
      budget = this->budget;
      retry_above = this->retry_above;
    }
  }
  if (conn) {
    conn->receive(packet, local, from);
    return;
  }
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;  // not a new connection's Initial
  if (incoming_rx.size() >= Endpoint::kIncomingQueue) return;         // nobody takes them: refuse more

  // Only a token we issued, for this address, lets a client past the
  // Retry; any other token is ignored, a bad Retry token is dropped.
  std::optional<ngtcp2_cid> validated;
  if (hd.tokenlen > 0 && hd.token[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY2) {
    validated = retried(hd, from);
    if (!validated) return;
  }
  std::optional<brimlock::AdmissionBudget::Ticket> place;
  // Filled once the connection exists: a newer attempt that takes its place
  // closes it.
  auto taken = std::make_shared<std::weak_ptr<ConnState>>();
  if (budget) {
    const auto now = runtime.now();
    const std::size_t held = budget->held(now);
    // Only a client that proved its address may take another's place.
    if (!validated && held >= retry_above) {
      send_retry(hd, from);
      return;
    }
    place = budget->admit(from.address().to_string(), now, [taken] {
      if (auto victim = taken->lock()) {
        std::lock_guard lock(victim->mutex);
        victim->abandon_locked(0, "busy");
      }
    });
    if (!place) return;
  }

  auto state = std::make_shared<ConnState>(shared_from_this(), runtime, true, config->transport, config->tls);
  if (!state->start_server(local, from, hd, validated)) return;
  *taken = state;
  state->place = std::move(place);
  ++open;
  ++handshakes;
  // The first Initial goes in before the driver's first write: a client
  // that came back with a Retry token is validated, so nothing else would
  // hold that write back before the connection has its keys.
  state->receive(packet, local, from);
  state->run();
  Connection handle(state);
  std::optional<async::QueueSender<Connection>> tx;
  {
    std::lock_guard lock(mutex);
    if (incoming_tx) tx = *incoming_tx;
  }
  if (tx) tx->try_send(handle);
}

boost::asio::awaitable<void> EndpointState::send(std::span<const std::uint8_t> packet, const SocketAddr& to,
                                                 std::size_t segment) {
  const Transmit transmit{to, packet, segment > 0 && packet.size() > segment ? std::optional(segment) : std::nullopt};
  for (;;) {
    const auto ec = socket->try_send(transmit);
    if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) co_return;
    co_await socket->writable();
  }
}

void EndpointState::associate(const ngtcp2_cid& cid, const std::shared_ptr<ConnState>& conn) {
  std::lock_guard lock(mutex);
  by_cid.insert_or_assign(std::string(key_of(cid.data, cid.datalen)), conn);
}

void EndpointState::dissociate(const ngtcp2_cid& cid) {
  std::lock_guard lock(mutex);
  if (auto it = by_cid.find(key_of(cid.data, cid.datalen)); it != by_cid.end()) by_cid.erase(it);
}

void EndpointState::connection_ended() {
  --open;
}

namespace {
ngtcp2_tstamp token_time(const async::Runtime& runtime) {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(runtime.now().time_since_epoch()).count());
}
}  // namespace

void EndpointState::send_retry(const ngtcp2_pkt_hd& initial, const SocketAddr& from) {
  const ngtcp2_cid scid = random_cid();
  const ngtcp2_addr addr = as_addr(from);
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN2> token{};
  const auto token_length =
      ngtcp2_crypto_generate_retry_token2(token.data(), token_secret.data(), token_secret.size(), initial.version,
                                          addr.addr, addr.addrlen, &scid, &initial.dcid, token_time(runtime));
  if (token_length < 0) return;
  std::array<std::uint8_t, 1'200> packet{};
  const auto length = ngtcp2_crypto_write_retry(packet.data(), packet.size(), initial.version, &initial.scid, &scid,
                                                &initial.dcid, token.data(), static_cast<std::size_t>(token_length));
  if (length < 0) return;
  // Never waits: when the socket is full this Retry is lost like any packet.
  socket->try_send(
      {from, std::span<const std::uint8_t>(packet.data(), static_cast<std::size_t>(length)), std::nullopt});
  ++retries;
}

std::optional<ngtcp2_cid> EndpointState::retried(const ngtcp2_pkt_hd& initial, const SocketAddr& from) const {
  ngtcp2_cid original{};
  const ngtcp2_addr addr = as_addr(from);
  const auto life = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Endpoint::kRetryTokenLife).count());
  if (ngtcp2_crypto_verify_retry_token2(&original, initial.token, initial.tokenlen, token_secret.data(),
                                        token_secret.size(), initial.version, addr.addr, addr.addrlen, &initial.dcid,
                                        life, token_time(runtime)) != 0) {
    return std::nullopt;
  }
  return original;
}

}  // namespace detail

std::shared_ptr<Endpoint> Endpoint::make(const async::Runtime& runtime, std::shared_ptr<UdpSocket> socket) {
  auto state = std::make_shared<EndpointState>(runtime, std::move(socket));
  state->start();
  return std::shared_ptr<Endpoint>(new Endpoint(std::move(state)));
}

Endpoint::~Endpoint() {
  close();
}

void Endpoint::set_admission(std::shared_ptr<brimlock::AdmissionBudget> budget, std::size_t retry_above) {
  std::lock_guard lock(state_->mutex);
  state_->budget = std::move(budget);
  state_->retry_above = retry_above;
}

std::uint64_t Endpoint::retries_sent() const {
  return state_->retries.load();
}

void Endpoint::set_server(std::shared_ptr<const ServerConfig> server) {
  std::lock_guard lock(state_->mutex);
  state_->server = std::move(server);
}

boost::asio::awaitable<std::optional<Connection>> Endpoint::accept() {
  co_return co_await state_->incoming_rx.receive();
}

std::expected<Connection, ConnectError> Endpoint::connect(const ClientConfig& config, const SocketAddr& remote) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::unexpected(ConnectError{ConnectError::Kind::EndpointStopping});
  }
  const SocketAddr to = detail::reachable(state_->local, remote);
  if (to.address().is_v6() != state_->local.address().is_v6() || to.port() == 0 || to.address().is_unspecified()) {
    return std::unexpected(ConnectError{ConnectError::Kind::InvalidAddress});
  }
  auto conn = std::make_shared<ConnState>(state_, state_->runtime, false, config.transport, config.tls);
  if (auto started = conn->start_client(state_->local, to); !started) return std::unexpected(started.error());
  ++state_->open;
  ++state_->handshakes;
  conn->run();
  return Connection(conn);
}

void Endpoint::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->server = nullptr;
  state_->incoming_tx.reset();
  // Connections nobody took are closed (their handles hold the endpoint).
  state_->incoming_rx.close();
}

SocketAddr Endpoint::local_addr() const {
  return state_->local;
}
const std::shared_ptr<UdpSocket>& Endpoint::socket() const {
  return state_->socket;
}
const async::Runtime& Endpoint::runtime() const {
  return state_->runtime;
}
std::size_t Endpoint::running_connections() {
  return detail::running_connections();
}
std::size_t Endpoint::open_connections() const {
  return state_->open.load();
}
std::uint64_t Endpoint::handshakes_started() const {
  return state_->handshakes.load();
}

}  // namespace brimlock_net::quic
