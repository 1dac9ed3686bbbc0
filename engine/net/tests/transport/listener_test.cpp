// Listeners: binding, the overlay-only listener, sockets that cannot be
// had, application protocols other than ours, and the TCP accept loop when
// the process runs out of file descriptors.

#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/quic_transport.hpp"
#include "brimlock_net/transport/stream.hpp"
#include "brimlock_net/wire/preamble.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <future>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using boost::asio::use_awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::ip::tcp;
using brimlock::testing::LiveRuntime;
using brimlock::testing::Pair;

const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

TEST(ListenerTest, BindsQuicAndTcpOnOnePortAndStandsForAddresses) {
  LiveRuntime live;
  Pair pair;
  auto listener = Listener::bind(kLoopback, pair.server()).value();
  EXPECT_NE(listener.address().port(), 0);
  EXPECT_EQ(listener.port()->local_addr(), listener.address());

  auto overlay_only = Listener::virtual_only(pair.server()).value();
  EXPECT_EQ(overlay_only.address(), SocketAddr(boost::asio::ip::make_address("127.0.0.1"), 5988));
  EXPECT_EQ(overlay_only.port()->local_addr(), SocketAddr(boost::asio::ip::address_v6::any(), 5988));

  // A port asked for by number whose UDP twin is taken.
  boost::asio::ip::udp::socket taken(live.runtime().executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const SocketAddr busy(boost::asio::ip::make_address("127.0.0.1"), taken.local_endpoint().port());
  auto refused = Listener::bind(busy, pair.server());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Io);
}

TEST(ListenerTest, OutsideARuntimeThereIsNoListener) {
  Pair pair;
  auto outcome = std::async(std::launch::async, [&] { return Listener::virtual_only(pair.server()); }).get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "QUIC configuration: no async runtime");
}

boost::asio::awaitable<void> both_carriers(Listener& listener, quic::Endpoint& endpoint, const Pair& pair) {
  auto over_quic = co_await dial_quic(endpoint, pair.client(), listener.address());
  auto over_tcp = co_await dial_stream({listener.address().address(), listener.address().port()}, pair.client());
  EXPECT_TRUE(over_quic && over_quic->quic());
  EXPECT_TRUE(over_tcp && !over_tcp->quic());
  for (int i = 0; i < 2; ++i) {
    auto accepted = co_await listener.accept();
    EXPECT_TRUE(accepted.has_value());
  }
}

TEST(ListenerTest, AcceptsBothCarriers) {
  LiveRuntime live;
  Pair pair;
  auto listener = Listener::bind(kLoopback, pair.server()).value();
  auto endpoint = brimlock::testing::endpoint_on(live.runtime());
  live.run(both_carriers(listener, *endpoint, pair));
}

// A socket that is never found empty: whenever nothing real waits, it reads
// a one-byte datagram (no QUIC packet) from elsewhere, as a flood that
// outpaces the endpoint's reader would have it.
class NeverDrained final : public quic::UdpSocket {
 public:
  explicit NeverDrained(std::shared_ptr<quic::UdpSocket> inner) : inner_(std::move(inner)) {}
  SocketAddr local_addr() const override { return inner_->local_addr(); }
  bool may_fragment() const override { return inner_->may_fragment(); }
  std::size_t max_receive_segments() const override { return inner_->max_receive_segments(); }
  std::size_t max_transmit_segments() const override { return inner_->max_transmit_segments(); }
  boost::system::error_code try_send(const quic::Transmit& transmit) override { return inner_->try_send(transmit); }
  boost::asio::awaitable<void> writable() override { return inner_->writable(); }
  std::optional<quic::RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override {
    if (auto meta = inner_->try_receive(buffer, ec); meta || ec || !flooding) return meta;
    buffer[0] = 0;
    quic::RecvMeta junk;
    junk.source = {boost::asio::ip::make_address("127.0.0.9"), 9};
    junk.length = 1;
    return junk;
  }
  boost::asio::awaitable<void> readable() override { return inner_->readable(); }

  std::atomic<bool> flooding{true};

 private:
  std::shared_ptr<quic::UdpSocket> inner_;
};

// The endpoint's reader and its connections share one strand: a reader that
// kept it while datagrams kept coming left every handshake's answer unsent.
TEST(ListenerTest, AGoodQuicDialGetsInWhileTheSocketNeverDrains) {
  LiveRuntime live;
  Pair pair;
  boost::system::error_code ec;
  auto socket = quic::AsioUdpSocket::bind(live.runtime().executor(), kLoopback, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto flood = std::make_shared<NeverDrained>(socket);
  auto endpoint = quic::Endpoint::make(live.runtime(), flood);
  endpoint->set_server(quic_transport::server_config(pair.server()).value());
  auto [tx, accepted] = async::make_queue<Connection>(8);
  auto accepting = async::spawn(live.runtime(), quic_transport::accept_task(endpoint, nullptr, std::move(tx)));
  auto dialer = brimlock::testing::endpoint_on(live.runtime());
  const auto to = endpoint->local_addr();
  const bool in = live.run([&]() -> boost::asio::awaitable<bool> {
    auto dialed = co_await (dial_quic(*dialer, pair.client(), to) || live.runtime().sleep(5s));
    co_return dialed.index() == 0 && std::get<0>(dialed).has_value();
  }());
  EXPECT_TRUE(in);
  flood->flooding = false;  // so that everything can end, even when it failed
  endpoint->close();
}

// Many large video frames back to back over TCP, on a runtime with worker
// threads: every one arrives whole (the pump once stalled on such a burst).
boost::asio::awaitable<int> tcp_burst(Listener& listener, const Pair& pair, int frames) {
  auto dialed = co_await dial_stream({listener.address().address(), listener.address().port()}, pair.client());
  auto accepted = co_await listener.accept();
  if (!dialed || !accepted) co_return -1;
  (void)co_await dialed->receive();  // the greeting
  auto sender = accepted->sender();
  int got = 0;
  auto send = [&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < frames; ++i) {
      if (!co_await sender.send(brimlock::testing::video(static_cast<std::uint32_t>(i), i == 0, 100'000))) co_return;
    }
  };
  auto receive = [&]() -> boost::asio::awaitable<void> {
    while (got < frames) {
      auto in = co_await dialed->receive();
      if (!in) co_return;
      if (in->frame.channel() == wire::Channel::Video && in->frame.payload().size() == 100'000) ++got;
    }
  };
  co_await (send() && receive());
  co_return got;
}

TEST(ListenerTest, ABurstOfLargeVideoFramesCrossesTcpWhole) {
  LiveRuntime live;
  Pair pair;
  auto listener = Listener::bind(kLoopback, pair.server()).value();
  EXPECT_EQ(live.run(tcp_burst(listener, pair, 300)), 300);
}

// A server context of plain OpenSSL with the listener's certificate that
// agrees on no application protocol.
tls::UniqueSslCtx no_protocol_server(const tls::Identity& id) {
  tls::UniqueSslCtx ctx(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  const unsigned char* cert = id.cert.data();
  tls::UniqueX509 x509(d2i_X509(nullptr, &cert, static_cast<long>(id.cert.size())));
  const unsigned char* key = id.key.data();
  tls::UniqueEvpPkey pkey(d2i_AutoPrivateKey(nullptr, &key, static_cast<long>(id.key.size())));
  EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), x509.get()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), pkey.get()), 1);
  // (A client of OpenSSL refuses a protocol it did not offer during the
  // handshake; agreeing on none lets the handshake finish.)
  SSL_CTX_set_alpn_select_cb(
      ctx.get(),
      [](SSL*, const unsigned char**, unsigned char*, const unsigned char*, unsigned int, void*) {
        return SSL_TLSEXT_ERR_NOACK;
      },
      nullptr);
  return ctx;
}

boost::asio::awaitable<void> serve_tcp_once(tcp::acceptor& acceptor, SSL_CTX* ctx) {
  auto socket = co_await acceptor.async_accept(use_awaitable);
  stream::TlsStream s(std::move(socket), SSL_new(ctx));
  boost::system::error_code ec;
  co_await s.async_handshake(boost::asio::ssl::stream_base::server, boost::asio::redirect_error(use_awaitable, ec));
  std::array<std::uint8_t, 1> byte{};
  co_await boost::asio::async_read(s, boost::asio::buffer(byte), boost::asio::redirect_error(use_awaitable, ec));
}

boost::asio::awaitable<void> serve_quic_once(quic::Endpoint& endpoint) {
  auto conn = co_await endpoint.accept();
  if (conn) co_await conn->closed();
}

boost::asio::awaitable<std::expected<Connection, Error>> dial_tcp_at(tcp::endpoint to, const Pair& pair) {
  co_return co_await dial_stream(to, pair.client());
}

boost::asio::awaitable<std::expected<Connection, Error>> dial_quic_at(quic::Endpoint& endpoint, SocketAddr to,
                                                                      const Pair& pair) {
  co_return co_await dial_quic(endpoint, pair.client(), to);
}

TEST(ListenerTest, ADialerRefusesAHandshakeWithoutOurApplicationProtocolEvenFromAPinnedKey) {
  LiveRuntime live;
  Pair pair;
  auto tcp_ctx = no_protocol_server(pair.listener);
  tcp::acceptor acceptor(live.runtime().executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  async::spawn(live.runtime(), serve_tcp_once(acceptor, tcp_ctx.get()));
  auto over_tcp = live.run(dial_tcp_at(acceptor.local_endpoint(), pair));
  ASSERT_FALSE(over_tcp);
  ASSERT_EQ(over_tcp.error().kind(), Error::Kind::Tls) << over_tcp.error().debug();
  EXPECT_EQ(over_tcp.error().tls_error()->kind, tls::Error::Kind::NoApplicationProtocol);

  auto quic_ctx = no_protocol_server(pair.listener);
  auto server = brimlock::testing::endpoint_on(live.runtime());
  quic::TlsSetup setup{[ctx = quic_ctx.get()]() -> std::expected<tls::UniqueSsl, std::string> {
                         tls::UniqueSsl ssl(SSL_new(ctx));
                         SSL_set_accept_state(ssl.get());
                         return ssl;
                       },
                       {}};
  server->set_server(
      std::make_shared<quic::ServerConfig>(quic::ServerConfig{*quic_transport::transport(false), setup}));
  async::spawn(live.runtime(), serve_quic_once(*server));
  auto dialer = brimlock::testing::endpoint_on(live.runtime());
  auto over_quic = live.run(dial_quic_at(*dialer, server->local_addr(), pair));
  ASSERT_FALSE(over_quic);
  ASSERT_EQ(over_quic.error().kind(), Error::Kind::Tls) << over_quic.error().debug();
  EXPECT_EQ(over_quic.error().tls_error()->kind, tls::Error::Kind::NoApplicationProtocol);
}

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST(StreamAcceptLoopTest, RunningOutOfFileDescriptorsPausesTheLoopInsteadOfSpinning) {
  LiveRuntime live;
  Pair pair;
  auto listener = Listener::bind(kLoopback, pair.server()).value();
  // Dial once first: the sanitizers' first look at a type may need a file
  // descriptor, which there will be none of below.
  auto endpoint = brimlock::testing::endpoint_on(live.runtime());
  live.run(both_carriers(listener, *endpoint, pair));
  // What is left of those connections winds down first; then a window of
  // quiet gives the baseline.
  for (int i = 0; i < 500 && quic::Endpoint::running_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  const double quiet_start = cpu_ms();
  std::this_thread::sleep_for(300ms);
  const double quiet = cpu_ms() - quiet_start;
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);

  // Use up the descriptors (under a lowered soft limit), then connect: the
  // listener is readable and every accept fails.
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  std::vector<int> fillers;
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(client) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::dup(client)) >= 0;) fillers.push_back(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.address().port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  const double before = cpu_ms();
  std::this_thread::sleep_for(300ms);
  const double spent = cpu_ms() - before;

  for (int fd : fillers) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  ::close(client);
  // A loop retrying at once would add most of a core's 300 ms.
  EXPECT_LT(spent, quiet + 150.0) << "the accept loop kept a core busy (quiet: " << quiet << " ms)";

  // And it went on: a dial now succeeds.
  auto dialed = live.run(dial_tcp_at({listener.address().address(), listener.address().port()}, pair));
  EXPECT_TRUE(dialed) << (dialed ? "" : dialed.error().message());
}

TEST(ErrorTest, TextsOfTheTransportsErrors) {
  struct Row {
    Error error;
    const char* message;
    const char* debug;
  };
  const std::vector<Row> rows = {
      {Error::dead(6), "nothing from the peer for 6 seconds", "Dead(6)"},
      {Error::handshake_timeout(10), "no handshake in 10 seconds", "HandshakeTimeout(10)"},
      {Error::ice_timeout(3), "no ICE path in 3 seconds", "IceTimeout(3)"},
      {Error::datagram_too_large(1201), "a 1201-byte datagram is over the limit", "DatagramTooLarge(1201)"},
      {Error::quic_config("no async runtime"), "QUIC configuration: no async runtime",
       "QuicConfig(\"QUIC configuration: no async runtime\")"},
      {Error::closed(), "the connection is closed", "Closed"},
      {Error::wire(wire::Error::unsupported_version(2)), "the peer speaks protocol version 2",
       "Wire(UnsupportedVersion(2))"},
      {Error::tls(tls::Error{tls::Error::Kind::NoApplicationProtocol, {}}), "no application protocol",
       "Tls(\"no application protocol\")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug(), row.debug);
  }
}

}  // namespace
}  // namespace brimlock_net::transport
