/*
 * Carries the pipe over QUIC, with one bidirectional stream for ordered bytes and datagrams for
 * the rest. Listening or dialling binds a wildcard UDP socket, wraps a pinned TLS context in a
 * session factory and yields attempts; an attempt becomes a link once its handshake succeeds.
 * Listener and attempts share ownership of the endpoint. Both entry points need a current Runtime
 * and report every failure they check as a null pointer.
 */
#include "brimlock_core/transport/pipe_network.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"

namespace brimlock_core::transport {
namespace {

namespace asio = boost::asio;
namespace quic = brimlock_net::quic;
namespace tls = brimlock_net::tls;
using brimlock_net::async::Runtime;

// The pipe's QUIC settings; everything not named stays at the driver's default.
quic::TransportConfig pipe_transport() {
  quic::TransportConfig t;
  // A keep-alive every 3 s leaves room for several lost ones before the 30 s idle limit ends the
  // connection.
  t.max_idle_timeout = std::chrono::milliseconds(30000);
  t.keep_alive = std::chrono::milliseconds(3000);
  // The peer may open one bidirectional stream and no unidirectional one, which is all that
  // QuicLink uses.
  t.max_concurrent_bidi_streams = 1;
  t.max_concurrent_uni_streams = 0;
  t.datagram_receive_buffer = 65536;
  t.datagram_send_buffer = 65536;
  return t;
}

// Each session of a context; the context lives as long as its sessions.
std::function<std::expected<tls::UniqueSsl, std::string>()> sessions(SslCtxPtr context, bool client) {
  // std::function needs a copyable callable, so the unique context moves into a shared pointer
  // that the lambda can capture by value.
  std::shared_ptr<SSL_CTX> ctx(context.release(), SSL_CTX_free);
  return [ctx, client]() -> std::expected<tls::UniqueSsl, std::string> {
    tls::UniqueSsl ssl(SSL_new(ctx.get()));
    if (!ssl) return std::unexpected("no TLS session");
    if (client) {
      // Server name and expected host are set on each session before its handshake starts, since
      // they belong to the SSL and not to the context.
      if (!prepare_pipe_client(ssl.get())) return std::unexpected("no server name");
      SSL_set_connect_state(ssl.get());
    } else {
      SSL_set_accept_state(ssl.get());
    }
    return ssl;
  };
}

std::shared_ptr<quic::AsioUdpSocket> bind_wildcard(const Runtime& rt, bool v6) {
  boost::system::error_code ec;
  const paths::Address any = v6 ? paths::Address(asio::ip::address_v6::any()) : asio::ip::address_v4::any();
  // Port 0 lets the system choose a free port; a listener reports the choice through port().
  auto socket = quic::AsioUdpSocket::bind(rt.executor(), quic::SocketAddr(any, 0), ec);
  if (ec) return nullptr;
  return socket;
}

class QuicLink final : public PipeLink {
 public:
  explicit QuicLink(quic::Connection connection) : connection_(std::move(connection)) {}

  // Has to succeed before write or read_exact, because send_ and recv_ are only
  // default-constructed until then. The two sides must pass different values, one accepting the
  // stream that the other opens.
  asio::awaitable<bool> open_stream(Side side) override {
    auto stream = side == Side::Accepting ? co_await connection_.accept_bidi() : co_await connection_.open_bidi();
    if (!stream) co_return false;
    send_ = std::move(stream->first);
    recv_ = std::move(stream->second);
    co_return true;
  }
  asio::awaitable<bool> write(std::span<const std::uint8_t> bytes) override {
    auto written = co_await send_.write({brimlock_net::wire::Bytes::copy(bytes)});
    co_return written.has_value();
  }
  // Loops because one read may return only part of what was asked: for 10 bytes, reads of 4 and 6
  // end the loop. An error or the end of the stream gives false and may leave out partly filled.
  // An empty span succeeds without reading.
  asio::awaitable<bool> read_exact(std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      auto n = co_await recv_.read(out.subspan(got));
      if (!n || !*n) co_return false;
      got += **n;
    }
    co_return true;
  }
  asio::awaitable<bool> send_datagram(Bytes datagram) override {
    // The limit is asked for each datagram, not remembered. A datagram above it is refused here
    // instead of being split, and motion_out takes that refusal as the end of the pipe.
    const auto limit = connection_.max_datagram_size();
    if (!limit || datagram.size() > *limit) co_return false;
    co_return connection_.send_datagram(brimlock_net::wire::Bytes::adopt(std::move(datagram))).has_value();
  }
  asio::awaitable<std::optional<Bytes>> receive_datagram() override {
    auto datagram = co_await connection_.read_datagram();
    if (!datagram) co_return std::nullopt;
    co_return Bytes(datagram->begin(), datagram->end());
  }
  Bytes peer_certificate() const override {
    Bytes der;
    // The qualified name is needed because this member hides the free function. The DER is copied
    // out inside the callback, so nothing keeps the SSL pointer afterwards.
    connection_.with_tls([&](SSL* ssl) { der = transport::peer_certificate(ssl); });
    return der;
  }
  void close(std::uint64_t code, std::string_view reason) override { connection_.close(code, reason); }

 private:
  quic::Connection connection_;
  quic::SendStream send_;
  quic::RecvStream recv_;
};

// Dropping an attempt that was not handed on closes its connection.
class QuicAttempt final : public PipeAttempt {
 public:
  QuicAttempt(quic::Connection connection, std::shared_ptr<quic::Endpoint> endpoint)
      : connection_(std::move(connection)), endpoint_(std::move(endpoint)) {}
  paths::Address remote() const override { return connection_.remote_address().address(); }
  // The link gets a copy of the connection handle, and the attempt keeps its own. Null means the
  // handshake failed.
  asio::awaitable<std::unique_ptr<PipeLink>> handshake() override {
    if (!co_await connection_.handshake()) co_return nullptr;
    co_return std::make_unique<QuicLink>(connection_);
  }

 private:
  quic::Connection connection_;
  std::shared_ptr<quic::Endpoint> endpoint_;
};

class QuicListener final : public PipeListener {
 public:
  explicit QuicListener(std::shared_ptr<quic::Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  ~QuicListener() override { endpoint_->close(); }
  std::uint16_t port() const override { return endpoint_->local_addr().port(); }
  asio::awaitable<std::unique_ptr<PipeAttempt>> next_attempt() override {
    auto connection = co_await endpoint_->accept();
    if (!connection) co_return nullptr;
    // Each attempt shares the endpoint, so the object outlives the listener while an attempt still
    // holds it.
    co_return std::make_unique<QuicAttempt>(std::move(*connection), endpoint_);
  }
  void stop_accepting() override { endpoint_->close(); }

 private:
  std::shared_ptr<quic::Endpoint> endpoint_;
};

class QuicPipeNetwork final : public PipeNetwork {
 public:
  std::unique_ptr<PipeListener> listen(const PipeIdentity& own, const PinnedVerifier& peer) override {
    const auto rt = Runtime::current();
    if (!rt) return nullptr;
    // IPv6 is tried first, and IPv4 serves hosts where that bind fails.
    auto socket = bind_wildcard(*rt, true);
    if (!socket) socket = bind_wildcard(*rt, false);
    if (!socket) return nullptr;
    auto context = pipe_server_context(own, peer);
    if (!context) return nullptr;
    auto config = std::make_shared<quic::ServerConfig>();
    config->transport = pipe_transport();
    config->tls.new_session = sessions(std::move(context), false);
    auto endpoint = quic::Endpoint::make(*rt, socket);
    endpoint->set_server(std::move(config));
    return std::make_unique<QuicListener>(std::move(endpoint));
  }

  std::unique_ptr<PipeAttempt> dial(const PipeIdentity& own, const PinnedVerifier& peer, const paths::Address& address,
                                    std::uint16_t port) override {
    const auto rt = Runtime::current();
    if (!rt) return nullptr;
    auto context = pipe_client_context(own, peer);
    if (!context) return nullptr;
    quic::ClientConfig config;
    config.transport = pipe_transport();
    config.tls.new_session = sessions(std::move(context), true);
    // The local socket has the family of the address to dial, as an IPv4 socket cannot send to an
    // IPv6 address.
    auto socket = bind_wildcard(*rt, address.is_v6());
    if (!socket) return nullptr;
    auto endpoint = quic::Endpoint::make(*rt, socket);
    auto connection = endpoint->connect(config, quic::SocketAddr(address, port));
    if (!connection) return nullptr;
    // Returned before the handshake is done, so a non-null attempt doesn't yet mean that the peer
    // answered; the caller learns that from handshake().
    return std::make_unique<QuicAttempt>(std::move(*connection), std::move(endpoint));
  }
};

}  // namespace

std::shared_ptr<PipeNetwork> quic_pipe_network() {
  // The network object has no state of its own, so one instance, created on first use, serves all
  // callers.
  static const auto network = std::make_shared<QuicPipeNetwork>();
  return network;
}

}  // namespace brimlock_core::transport
