// The ngtcp2 connection driver over loopback UDP: handshake, streams both
// ways, datagrams, closing, refusals by pin.

#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimlock_net::quic {
namespace {

using brimlock::testing::endpoint_on;
using brimlock::testing::LiveRuntime;
using brimlock::testing::Pair;
using brimlock::testing::PolledRuntime;

// Either end's TLS configuration as the driver takes it.
template <class Config>
TlsSetup setup_of(std::shared_ptr<const Config> config) {
  return {[config]() -> std::expected<tls::UniqueSsl, std::string> {
            auto s = config->new_session();
            if (!s) return std::unexpected(s.error().text());
            return std::move(*s);
          },
          [](const SSL* ssl) { return tls::refusal_alert(ssl); }};
}

wire::Bytes text(std::string_view s) {
  return wire::Bytes::copy(s);
}

struct Ends {
  std::shared_ptr<Endpoint> server_endpoint;
  std::shared_ptr<Endpoint> client_endpoint;
  ClientConfig client;
};

std::shared_ptr<Endpoint> endpoint_with(const async::Runtime& runtime, AsioUdpSocket::Offload offload) {
  boost::system::error_code ec;
  auto socket = AsioUdpSocket::bind(runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, ec, offload);
  EXPECT_FALSE(ec) << ec.message();
  return Endpoint::make(runtime, socket);
}

Ends make_ends(const async::Runtime& runtime, const Pair& pair, std::optional<std::string> client_accepts = {},
               std::optional<std::string> server_accepts = {}, AsioUdpSocket::Offload offload = {}) {
  Ends ends{endpoint_with(runtime, offload), endpoint_with(runtime, offload), {}};
  TransportConfig transport;
  transport.max_concurrent_bidi_streams = 1;
  ends.server_endpoint->set_server(
      std::make_shared<ServerConfig>(ServerConfig{transport, setup_of(pair.server(server_accepts))}));
  ends.client = ClientConfig{TransportConfig{}, setup_of(pair.client(client_accepts))};
  return ends;
}

boost::asio::awaitable<std::string> read_all(RecvStream& stream) {
  std::string out;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    auto n = co_await stream.read(buffer);
    if (!n) co_return "error: " + n.error().text();
    if (!*n) co_return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), **n);
  }
}

boost::asio::awaitable<void> exchange(Ends& ends) {
  auto client = ends.client_endpoint->connect(ends.client, ends.server_endpoint->local_addr()).value();
  auto incoming = co_await ends.server_endpoint->accept();
  EXPECT_TRUE(incoming.has_value());
  auto server = *incoming;
  EXPECT_TRUE((co_await client.handshake()).has_value());
  EXPECT_TRUE((co_await server.handshake()).has_value());

  // The client opens the one bidirectional stream; the server echoes it.
  auto [c_send, c_recv] = (co_await client.open_bidi()).value();
  EXPECT_TRUE((co_await c_send.write({text("JQ"), text("\x01"), text(std::string(3, '\0').substr(0, 1))})));
  EXPECT_TRUE(c_send.finish());
  auto [s_send, s_recv] = (co_await server.accept_bidi()).value();
  auto got = co_await read_all(s_recv);
  EXPECT_EQ(got, std::string("JQ\x01\0", 4));
  EXPECT_TRUE((co_await s_send.write({text("back")})));
  EXPECT_TRUE(s_send.finish());
  EXPECT_EQ(co_await read_all(c_recv), "back");

  // A large unidirectional stream from the server arrives whole and in order.
  std::string big(3'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto uni = (co_await server.open_uni()).value();
  EXPECT_TRUE((co_await uni.write({text(big)})));
  EXPECT_TRUE(uni.finish());
  auto c_uni = (co_await client.accept_uni()).value();
  EXPECT_EQ(co_await read_all(c_uni), big);
  EXPECT_TRUE((co_await uni.done()).has_value());

  // Datagrams both ways.
  EXPECT_TRUE(client.max_datagram_size().has_value());
  EXPECT_GE(*client.max_datagram_size(), 1100u);
  EXPECT_TRUE(client.send_datagram(text("ping")));
  EXPECT_EQ((co_await server.read_datagram()).value().text(), "ping");
  EXPECT_TRUE(server.send_datagram(text("pong")));
  EXPECT_EQ((co_await client.read_datagram()).value().text(), "pong");
  EXPECT_FALSE(client.send_datagram(text(std::string(70'000, 'x'))));

  // An application close reaches the peer with its code and reason.
  server.close(1, "protocol error");
  auto why = co_await client.closed();
  EXPECT_EQ(why.kind, ConnectionError::Kind::ApplicationClosed);
  EXPECT_EQ(why.code, 1u);
  EXPECT_EQ(why.reason, "protocol error");
}

// A socket that counts what it sends and keeps the last short-header
// datagram (a packet of an established connection).
class Recording final : public UdpSocket {
 public:
  explicit Recording(std::shared_ptr<UdpSocket> inner) : inner_(std::move(inner)) {}
  SocketAddr local_addr() const override { return inner_->local_addr(); }
  bool may_fragment() const override { return inner_->may_fragment(); }
  std::size_t max_receive_segments() const override { return inner_->max_receive_segments(); }
  std::size_t max_transmit_segments() const override { return inner_->max_transmit_segments(); }
  boost::system::error_code try_send(const Transmit& transmit) override {
    ++sent;
    if (!transmit.contents.empty() && (transmit.contents[0] & 0x80) == 0)
      last_short.assign(transmit.contents.begin(), transmit.contents.end());
    return inner_->try_send(transmit);
  }
  boost::asio::awaitable<void> writable() override { return inner_->writable(); }
  std::optional<RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override {
    return inner_->try_receive(buffer, ec);
  }
  boost::asio::awaitable<void> readable() override { return inner_->readable(); }
  UdpSocket& inner() { return *inner_; }

  std::size_t sent = 0;
  std::vector<std::uint8_t> last_short;

 private:
  std::shared_ptr<UdpSocket> inner_;
};

// A closed connection answers a peer that keeps sending with its close
// again, but for ever fewer of its packets: a peer answering every packet
// in turn (a listener's stateless Retry) once kept both ends sending as fast
// as the path carried. In virtual time, so the close lingers throughout.
TEST(QuicDriverTest, AClosingEndAnswersAPeerThatKeepsTalkingEverMoreSparingly) {
  PolledRuntime polled;
  Pair pair;
  auto recording = [&] {
    boost::system::error_code ec;
    auto socket = AsioUdpSocket::bind(polled.runtime().executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, ec);
    EXPECT_FALSE(ec) << ec.message();
    return std::make_shared<Recording>(socket);
  };
  auto server_socket = recording(), client_socket = recording();
  auto server_end = Endpoint::make(polled.runtime(), server_socket);
  auto client_end = Endpoint::make(polled.runtime(), client_socket);
  server_end->set_server(std::make_shared<ServerConfig>(ServerConfig{TransportConfig{}, setup_of(pair.server())}));
  std::optional<Connection> client =
      client_end->connect(ClientConfig{TransportConfig{}, setup_of(pair.client())}, server_end->local_addr()).value();
  std::optional<Connection> server;
  polled.start([](Endpoint& from, std::optional<Connection>& out) -> boost::asio::awaitable<void> {
    auto incoming = co_await from.accept();
    if (incoming && co_await incoming->handshake()) out = *incoming;
  }(*server_end, server));
  for (int i = 0; i < 100 && !(server && !client_socket->last_short.empty()); ++i)
    polled.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(server);
  const auto replayed = client_socket->last_short;
  ASSERT_FALSE(replayed.empty());

  server->close(1, "done");
  polled.settle();
  const std::size_t before = server_socket->sent;
  // One at a time, each heard before the next is sent, as a peer that
  // waits for an answer sends them.
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(client_socket->inner().try_send({server_end->local_addr(), replayed, std::nullopt}));
    polled.settle(std::chrono::milliseconds(5));
  }
  const std::size_t answers = server_socket->sent - before;
  // The 1st, 2nd, 4th, ... 64th packet are answered (the client, which
  // heard the close, says nothing more itself).
  EXPECT_GE(answers, 1u);
  EXPECT_LE(answers, 7u);
  server.reset();
  client.reset();
  polled.stop_started();
  polled.advance(std::chrono::seconds(60));
  EXPECT_EQ(Endpoint::running_connections(), 0u);
}

TEST(QuicDriverTest, HandshakeStreamsDatagramsAndCloseOverLoopback) {
  LiveRuntime live;
  Pair pair;
  // The same exchange with the sockets' segmentation offload and without.
  for (const AsioUdpSocket::Offload offload : {AsioUdpSocket::Offload{}, AsioUdpSocket::Offload{false, false}}) {
    SCOPED_TRACE(offload.send ? "offload" : "no offload");
    auto ends = make_ends(live.runtime(), pair, {}, {}, offload);
    live.run(exchange(ends));
  }
}

boost::asio::awaitable<std::pair<ConnectionError, ConnectionError>> refused(Ends& ends) {
  auto client = ends.client_endpoint->connect(ends.client, ends.server_endpoint->local_addr()).value();
  auto incoming = co_await ends.server_endpoint->accept();
  auto server = *incoming;
  auto c = co_await client.handshake();
  auto s = co_await server.handshake();
  // Either side may have seen the handshake finish before the refusal.
  co_return std::pair{c ? co_await client.closed() : c.error(), s ? co_await server.closed() : s.error()};
}

TEST(QuicDriverTest, AWrongPinIsRefusedWithAccessDenied) {
  LiveRuntime live;
  Pair pair;
  const auto stranger = tls::Identity::generate().value().pin;
  struct Row {
    const char* name;
    std::optional<std::string> client_accepts, server_accepts;
  };
  for (const Row& row :
       {Row{"client refuses the server", stranger, {}}, Row{"server refuses the client", {}, stranger}}) {
    SCOPED_TRACE(row.name);
    auto ends = make_ends(live.runtime(), pair, row.client_accepts, row.server_accepts);
    auto [client, server] = live.run(refused(ends));
    // The refusing end closes with alert 49 (access_denied); the peer reads
    // it as the transport's CRYPTO_ERROR 0x100 + 49.
    const bool client_refuses = row.client_accepts.has_value();
    const auto& refuser = client_refuses ? client : server;
    const auto& refused_one = client_refuses ? server : client;
    EXPECT_EQ(refuser.kind, ConnectionError::Kind::TlsRefused) << refuser.text();
    EXPECT_EQ(refuser.code, 49u);
    EXPECT_EQ(refused_one.kind, ConnectionError::Kind::ConnectionClosed) << refused_one.text();
    EXPECT_EQ(refused_one.code, 0x100u + 49);
  }
}

boost::asio::awaitable<void> connect_into(Ends& ends, std::optional<Connection>& client,
                                          std::optional<Connection>& server) {
  auto dialed = ends.client_endpoint->connect(ends.client, ends.server_endpoint->local_addr()).value();
  auto accepted = (co_await ends.server_endpoint->accept()).value();
  EXPECT_TRUE((co_await dialed.handshake()).has_value());
  EXPECT_TRUE((co_await accepted.handshake()).has_value());
  client.emplace(std::move(dialed));
  server.emplace(std::move(accepted));
}

// How a stream ends before the next ones are opened on the same connection.
enum class Ending { ReadToTheEnd, ResetBySender, StoppedByReader };

boost::asio::awaitable<void> end_one(Connection& server, Connection& client, Ending ending) {
  auto send = (co_await server.open_uni()).value();
  EXPECT_TRUE((co_await send.write({text(std::string(50'000, 'o'))})));
  if (ending == Ending::ResetBySender) send.reset(7);
  if (ending == Ending::ReadToTheEnd) {
    EXPECT_TRUE(send.finish());
  }
  auto recv = (co_await client.accept_uni()).value();
  if (ending == Ending::ReadToTheEnd) {
    EXPECT_EQ(co_await read_all(recv), std::string(50'000, 'o'));
    EXPECT_TRUE((co_await send.done()).has_value());
  } else if (ending == Ending::ResetBySender) {
    std::vector<std::uint8_t> buffer(100'000);
    std::optional<ReadError> error;
    while (!error) {
      auto n = co_await recv.read(buffer);
      if (!n) {
        error = n.error();
      } else if (!*n) {
        ADD_FAILURE() << "a reset stream ended cleanly";
        co_return;
      }
    }
    EXPECT_EQ(error->kind, ReadError::Kind::Reset);
    EXPECT_EQ(error->code, 7u);
  } else {
    std::vector<std::uint8_t> buffer(10);
    EXPECT_TRUE((co_await recv.read(buffer)).has_value());
    recv.stop(3);
    auto done = co_await send.done();
    EXPECT_FALSE(done.has_value());
    if (!done) {
      EXPECT_EQ(done.error().kind, WriteError::Kind::Stopped);
    }
  }
}

boost::asio::awaitable<void> streams_after_endings(Ends& ends) {
  std::optional<Connection> client, server;
  co_await connect_into(ends, client, server);
  int n = 0;
  for (const Ending ending : {Ending::ReadToTheEnd, Ending::ResetBySender, Ending::StoppedByReader}) {
    co_await end_one(*server, *client, ending);
    // The next streams carry their own bytes and end cleanly, whatever the
    // streams before them left behind.
    for (int i = 0; i < 3; ++i, ++n) {
      const std::string body = "fresh " + std::to_string(n);
      auto send = (co_await server->open_uni()).value();
      EXPECT_TRUE((co_await send.write({text(body)})));
      EXPECT_TRUE(send.finish());
      auto recv = (co_await client->accept_uni()).value();
      EXPECT_EQ(co_await read_all(recv), body);
      EXPECT_TRUE((co_await send.done()).has_value());
    }
  }
}

TEST(QuicDriverTest, StreamsOpenedAfterOthersEndedStartClean) {
  LiveRuntime live;
  Pair pair;
  auto ends = make_ends(live.runtime(), pair);
  live.run(streams_after_endings(ends));
}

// A body whose bytes differ, read in uneven pieces by a reader that pauses
// between them, so data queues up behind a partly read front and the queue
// has to make room for more.
boost::asio::awaitable<void> uneven_reads(Ends& ends) {
  std::optional<Connection> client, server;
  co_await connect_into(ends, client, server);
  std::string body(600'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + i / 251) % 256);
  auto send = (co_await server->open_uni()).value();
  for (std::size_t at = 0; at < body.size(); at += 150'000) {
    EXPECT_TRUE((co_await send.write({text(std::string_view(body).substr(at, 150'000))})));
  }
  EXPECT_TRUE(send.finish());
  auto recv = (co_await client->accept_uni()).value();
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  std::string got;
  const std::size_t sizes[] = {1, 7, 1'500, 65'536, 3, 20'000};
  std::vector<std::uint8_t> buffer(65'536);
  for (std::size_t turn = 0;; ++turn) {
    auto n = co_await recv.read(std::span(buffer).first(sizes[turn % std::size(sizes)]));
    if (!n) {
      ADD_FAILURE() << n.error().text();
      break;
    }
    if (!*n) break;
    got.append(reinterpret_cast<const char*>(buffer.data()), **n);
    if (turn % 4 == 0) {
      pause.expires_after(std::chrono::milliseconds(2));
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  }
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body) << "the bytes came out of order";
  EXPECT_TRUE((co_await send.done()).has_value());
}

TEST(QuicDriverTest, ABodyReadInUnevenPiecesComesOutWholeAndInOrder) {
  LiveRuntime live;
  Pair pair;
  auto ends = make_ends(live.runtime(), pair);
  live.run(uneven_reads(ends));
}

// A quiet connection outlives the idle timeout only when one end keeps it
// alive; the clock is virtual, so 40 s pass at once.
TEST(QuicDriverTest, KeepAliveHoldsAQuietConnectionOpen) {
  struct Row {
    std::chrono::milliseconds keep_alive;
    bool open_after;
  };
  for (const Row& row : {Row{std::chrono::milliseconds(3000), true}, Row{std::chrono::milliseconds(0), false}}) {
    SCOPED_TRACE(row.keep_alive.count());
    PolledRuntime polled;
    Pair pair;
    auto ends = make_ends(polled.runtime(), pair);
    ends.client.transport.keep_alive = row.keep_alive;
    std::optional<Connection> client, server;
    polled.start(connect_into(ends, client, server));
    // The handshake's timers (pacing, loss) run on the virtual clock too.
    for (int i = 0; i < 500 && !server; ++i) polled.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(client && server);
    polled.advance(std::chrono::seconds(40));
    EXPECT_EQ(!client->close_reason().has_value(), row.open_after);
    EXPECT_EQ(!server->close_reason().has_value(), row.open_after);
    if (!row.open_after && client->close_reason()) {
      EXPECT_EQ(client->close_reason()->kind, ConnectionError::Kind::TimedOut) << client->close_reason()->text();
    }
    // Closed connections linger a few PTOs on the virtual clock before
    // their drivers end.
    client->close(0, "done");
    server->close(0, "done");
    polled.advance(std::chrono::seconds(5));
    EXPECT_EQ(Endpoint::running_connections(), 0u);
    polled.stop_started();
  }
}

boost::asio::awaitable<void> stream_to(Connection& from, std::size_t bytes) {
  auto stream = (co_await from.open_uni()).value();
  EXPECT_TRUE((co_await stream.write({text(std::string(bytes, 'v'))})));
  EXPECT_TRUE(stream.finish());
}

boost::asio::awaitable<void> count_into(Connection& to, std::size_t& got, bool& ended) {
  auto stream = (co_await to.accept_uni()).value();
  std::vector<std::uint8_t> buffer(65'536);
  for (;;) {
    auto n = co_await stream.read(buffer);
    if (!n || !*n) break;
    got += **n;
  }
  ended = true;
}

// A frame written at once leaves in one wake of the driver: none of its
// packets waits for the pacer's next send time. Virtual time stands still
// while the frame goes, so a packet held back by pacing never arrives.
TEST(QuicDriverTest, AFrameWrittenAtOnceLeavesInOneBurst) {
  PolledRuntime polled;
  Pair pair;
  auto ends = make_ends(polled.runtime(), pair);
  std::optional<Connection> client, server;
  polled.start(connect_into(ends, client, server));
  for (int i = 0; i < 500 && !server; ++i) polled.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(client && server);
  // Warm up the congestion window with a few streams, then let every
  // pacing deadline pass.
  for (int warm = 0; warm < 20; ++warm) {
    std::size_t got = 0;
    bool ended = false;
    polled.start(count_into(*client, got, ended));
    polled.start(stream_to(*server, 200'000));
    for (int i = 0; i < 2'000 && !ended; ++i) polled.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(ended);
  }
  polled.advance(std::chrono::seconds(1));

  struct Row {
    const char* name;
    std::size_t bytes;
  };
  for (const Row& row : {Row{"a 100 KB frame", 100'005}, Row{"a frame of one full transmit", 63'000}}) {
    SCOPED_TRACE(row.name);
    std::size_t got = 0;
    bool ended = false;
    polled.start(count_into(*client, got, ended));
    polled.start(stream_to(*server, row.bytes));
    polled.settle(std::chrono::milliseconds(200));  // no virtual time passes
    EXPECT_EQ(got, row.bytes);
    EXPECT_TRUE(ended);
    polled.advance(std::chrono::seconds(1));
  }
  client->close(0, "done");
  server->close(0, "done");
  polled.advance(std::chrono::seconds(5));
  polled.stop_started();
}

boost::asio::awaitable<void> stream_until_acked(Connection& from, std::size_t bytes, bool& acked) {
  auto stream = (co_await from.open_uni()).value();
  EXPECT_TRUE((co_await stream.write({text(std::string(bytes, 'v'))})));
  EXPECT_TRUE(stream.finish());
  acked = (co_await stream.done()).has_value();
}

// A message sent alone leaves the sender with nothing more to send, when it
// waits for its loss timer rather than the pacer's next send time; the
// receiver holds its acknowledgement back (fewer than its threshold of
// packets came). Both timers still run: each message is acknowledged within
// the acknowledgement delay, and the sender learns it. Now and then the
// sender skips a packet number (a peer acknowledging one it never got is
// found out), and a packet after such a gap is acknowledged at once: a
// message or two may be.
TEST(QuicDriverTest, AMessageSentAloneIsAcknowledgedWithinTheAckDelay) {
  PolledRuntime polled;
  Pair pair;
  auto ends = make_ends(polled.runtime(), pair);
  ends.client.transport.ack_thresh = 10;  // as the peer transport's
  std::optional<Connection> client, server;
  polled.start(connect_into(ends, client, server));
  for (int i = 0; i < 500 && !server; ++i) polled.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(client && server);
  int acked_at_once = 0;
  for (int message = 0; message < 20; ++message) {
    SCOPED_TRACE(message);
    std::size_t got = 0;
    bool ended = false, acked = false;
    polled.start(count_into(*client, got, ended));
    polled.start(stream_until_acked(*server, 1'000, acked));  // one packet
    polled.settle(std::chrono::milliseconds(50));             // no virtual time passes
    EXPECT_TRUE(ended);
    if (acked) ++acked_at_once;
    polled.advance(TransportConfig{}.max_ack_delay + std::chrono::milliseconds(2));
    EXPECT_TRUE(acked);
    if (!ended || !acked) break;
  }
  EXPECT_LE(acked_at_once, 2);
  client->close(0, "done");
  server->close(0, "done");
  polled.advance(std::chrono::seconds(5));
  polled.stop_started();
}

}  // namespace
}  // namespace brimlock_net::quic
