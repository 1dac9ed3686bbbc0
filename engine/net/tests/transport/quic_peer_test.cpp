// The QUIC transport against peers by hand (our QUIC driver, frames written
// directly): what the transport refuses, how it closes, and how its sending
// route chooses streams and datagrams.

#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/transport/quic_receive.hpp"
#include "brimlock_net/transport/quic_transport.hpp"
#include "brimlock_net/wire/datagram.hpp"
#include "brimlock_net/wire/frame_decoder.hpp"
#include "brimlock_net/wire/preamble.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>

#include <openssl/rand.h>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using brimlock::testing::endpoint_on;
using brimlock::testing::frame;
using brimlock::testing::LiveRuntime;
using brimlock::testing::Pair;
using brimlock::testing::video;

// One end of every connection here is the real transport, the other mostly a raw QUIC connection
// that the test drives itself. Setting up a raw end runs the handshake, gets the control stream
// and exchanges preambles; the test then writes frames, streams or datagrams and checks what the
// transport hands over and how the raw end sees the connection close. The bodies are coroutines
// that the tests run to their end, so they use CO_ASSERT_ macros where a failure must stop them:
// gtest's ASSERT_ macros contain a plain return, which a coroutine can't have. The last test runs
// in virtual time, the others in real time.
const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

wire::Bytes bytes_of(const std::vector<std::uint8_t>& v) {
  return wire::Bytes::copy(v);
}

// Gathers n bytes over as many reads as it takes. If the stream fails or ends first, the result is
// shorter, and the caller's comparison shows it.
boost::asio::awaitable<std::vector<std::uint8_t>> read_some_exactly(quic::RecvStream& r, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    auto m = co_await r.read(std::span(out).subspan(got));
    // Two cases end the loop: the outer value is missing when the read failed, the inner one when
    // the stream ended.
    if (!m || !*m) break;
    got += **m;
  }
  // Cuts off the zeros that were never filled, so a short read is not mistaken for data.
  out.resize(got);
  co_return out;
}

// What a stream carried until it ended or failed.
struct Drained {
  std::vector<std::uint8_t> bytes;
  // Stays empty when the stream ended normally. After a failure, the bytes that came before it are
  // kept as well.
  std::optional<quic::ReadError> error;
};
// Reads until the stream ends or fails and reports a failure in the result instead of throwing, so
// a test can look at the reset code.
boost::asio::awaitable<Drained> drain(quic::RecvStream& r) {
  Drained d;
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    auto n = co_await r.read(buffer);
    if (!n) {
      d.error = n.error();
      co_return d;
    }
    // An empty inner value is the normal end of the stream.
    if (!*n) co_return d;
    d.bytes.insert(d.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(**n));
  }
}

// A dialer by hand: the handshake, the control stream and our preamble;
// `answer` gets what the listener wrote back (its preamble and greeting).
struct RawClient {
  quic::Connection conn;
  quic::SendStream control;
  quic::RecvStream control_recv;
  // Empty when the client sent a preamble other than ours, because nothing is read in that case.
  std::vector<std::uint8_t> answer;
};

// The order is fixed by the protocol: handshake, then the control stream, then the preamble as its
// first bytes. A failed connect or open throws through value().
boost::asio::awaitable<RawClient> raw_client(quic::Endpoint& endpoint, const Pair& pair, SocketAddr to,
                                             std::array<std::uint8_t, 4> preamble = wire::preamble) {
  auto conn = endpoint.connect(quic_transport::client_config(pair.client()).value(), to).value();
  EXPECT_TRUE(co_await conn.handshake());
  auto [send, recv] = (co_await conn.open_bidi()).value();
  EXPECT_TRUE(co_await send.write({wire::Bytes::copy(preamble)}));
  RawClient client{conn, send, std::move(recv), {}};
  // 36 bytes: the 4-byte preamble, the 5-byte frame header and the 27-byte greeting payload. After
  // another preamble the stream is left unread, so the test can drain the whole answer itself.
  if (preamble == wire::preamble) client.answer = co_await read_some_exactly(client.control_recv, 4 + 5 + 27);
  co_return client;
}

// Each test gets its own keys, listener and dialing endpoint. The coroutine bodies hold the
// fixture by reference, so they have to finish within run().
struct QuicPeerTest : ::testing::Test {
  LiveRuntime live;
  Pair pair;
  Listener listener = Listener::bind(kLoopback, pair.server()).value();
  std::shared_ptr<quic::Endpoint> endpoint = endpoint_on(live.runtime());
};

// A raw client together with the transport's Connection for it. The client has its preamble and
// greeting before accept() is awaited, so the listener answers without anyone waiting in accept().
boost::asio::awaitable<std::pair<RawClient, Connection>> raw_pair(QuicPeerTest& t) {
  auto client = co_await raw_client(*t.endpoint, t.pair, t.listener.address());
  std::vector<std::uint8_t> expected(wire::preamble.begin(), wire::preamble.end());
  auto greeting = wire::greeting().encode();
  expected.insert(expected.end(), greeting.begin(), greeting.end());
  EXPECT_EQ(client.answer, expected);
  auto accepted = co_await t.listener.accept();
  co_return std::pair{std::move(client), std::move(*accepted)};
}

// Each row breaks one rule over a fresh connection, since the one before was closed by its error.
// Both ends are checked: the accepting Connection reports the exact wire error, and the raw client
// sees the same close for all rows.
boost::asio::awaitable<void> protocol_errors(QuicPeerTest& t) {
  struct Row {
    const char* name;
    // Sends the offending input as the raw client; the results of its writes are not checked.
    std::function<boost::asio::awaitable<void>(RawClient&)> act;
    wire::Error expected;
  };
  const std::vector<Row> rows = {
      {"a Control frame on a video stream",
       [](RawClient& c) -> boost::asio::awaitable<void> {
         auto uni = (co_await c.conn.open_uni()).value();
         co_await uni.write({bytes_of(frame(wire::Channel::Control, "x").encode())});
         (void)uni.finish();
       },
       wire::Error::unexpected_channel(wire::Channel::Control)},
      {"a 12-byte video payload",
       [](RawClient& c) -> boost::asio::awaitable<void> {
         auto uni = (co_await c.conn.open_uni()).value();
         co_await uni.write({bytes_of(video(0, true, 12).encode())});
         (void)uni.finish();
       },
       wire::Error::malformed(wire::Channel::Video)},
      {"an Audio datagram to the accepting end",
       [](RawClient& c) -> boost::asio::awaitable<void> {
         (void)c.conn.send_datagram(bytes_of(wire::Datagram{wire::Channel::Audio, 0, wire::Bytes::copy("a")}.encode()));
         co_return;
       },
       wire::Error::unexpected_channel(wire::Channel::Audio)},
      {"a four-byte datagram",
       [](RawClient& c) -> boost::asio::awaitable<void> {
         (void)c.conn.send_datagram(wire::Bytes::copy("\x04\x00\x00\x00"));
         co_return;
       },
       wire::Error::truncated()},
      {"a 4,097-byte Control frame before admission",
       [](RawClient& c) -> boost::asio::awaitable<void> {
         // One byte more than 4,096. The expected error carries the announced length, 4,097.
         std::vector<std::uint8_t> payload(4097);
         RAND_bytes(payload.data(), static_cast<int>(payload.size()));
         co_await c.control.write({bytes_of(wire::Frame(wire::Channel::Control, bytes_of(payload)).encode())});
       },
       wire::Error::oversize(wire::Channel::Control, 4097)},
  };
  // (No SCOPED_TRACE here: gtest's trace stack is per thread, and a
  // coroutine moves between the runtime's threads.)
  for (const auto& row : rows) {
    auto [client, accepted] = co_await raw_pair(t);
    co_await row.act(client);
    auto got = co_await accepted.receive();
    EXPECT_FALSE(got) << row.name;
    if (!got) {
      EXPECT_EQ(got.error().kind(), Error::Kind::Wire) << row.name << ": " << got.error().debug();
      // The pointer is null for an error that is not a wire error, so the comparison has to be
      // guarded.
      if (auto* w = got.error().wire_error()) {
        EXPECT_EQ(*w, row.expected) << row.name << ": " << w->debug();
      }
    }
    auto why = co_await client.conn.closed();
    EXPECT_EQ(why.kind, quic::ConnectionError::Kind::ApplicationClosed) << row.name << ": " << why.text();
    // Code 1 marks a protocol error. A dropped connection and a bad preamble close with code 0
    // instead.
    EXPECT_EQ(why.code, 1u) << row.name;
    EXPECT_EQ(why.reason, "protocol error") << row.name;
  }
}

TEST_F(QuicPeerTest, InputThatDoesNotDecodeClosesWithProtocolError) {
  live.run(protocol_errors(*this), 60s);
}

boost::asio::awaitable<void> admission(QuicPeerTest& t) {
  auto [client, accepted] = co_await raw_pair(t);
  // Has to come before the write: until then a Control frame of 4,097 bytes is already refused, as
  // the table above shows.
  accepted.admit();
  // 256 × 1,024 bytes, the size that must get through once the peer is admitted.
  std::vector<std::uint8_t> payload(262'144);
  RAND_bytes(payload.data(), static_cast<int>(payload.size()));
  co_await client.control.write({bytes_of(wire::Frame(wire::Channel::Control, bytes_of(payload)).encode())});
  auto got = co_await accepted.receive();
  EXPECT_TRUE(got);
  if (got) {
    EXPECT_EQ(got->frame.payload().size(), 262'144u);
  }
}

TEST_F(QuicPeerTest, AfterAdmissionTheAcceptingEndTakes256KiBControlFrames) {
  live.run(admission(*this));
}

// Unfinished frames add up over several streams until the accepting end gives up on the peer. None
// of them is ever completed, so the first thing receive() returns is the error.
boost::asio::awaitable<void> budget(QuicPeerTest& t) {
  auto [client, accepted] = co_await raw_pair(t);
  // Three streams each announce a 16 MiB frame and send 12 MiB of it.
  std::vector<std::uint8_t> chunk(1024 * 1024, 0x11);
  // A channel byte, then the length as a big-endian 32-bit number: 01 00 00 00 is 16,777,216
  // bytes, or 16 MiB.
  const std::array<std::uint8_t, 5> header{2, 1, 0, 0, 0};
  std::vector<quic::SendStream> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back((co_await client.conn.open_uni()).value());
    co_await streams.back().write({wire::Bytes::copy(header)});
  }
  const auto piece = bytes_of(chunk);
  // The streams grow in turn, 1 MiB each per round, up to 36 MiB together, so all three are under
  // way at the same time.
  for (int mib = 0; mib < 12; ++mib) {
    for (auto& s : streams) {
      // Writes fail once the peer has closed the connection. The break leaves just this round;
      // later rounds then fail at their first write.
      if (!co_await s.write({piece})) break;
    }
  }
  auto got = co_await accepted.receive();
  EXPECT_FALSE(got);
  if (!got) {
    // Ends the coroutine for any other kind of error, because the next lines use the wire error
    // without a null check.
    CO_ASSERT_EQ(got.error().kind(), Error::Kind::Wire);
    EXPECT_EQ(got.error().wire_error()->kind(), wire::Error::Kind::Oversize);
    // The length in this error is over the readers' budget; it is not compared with an exact
    // number, as that depends on how the data arrived.
    EXPECT_GT(got.error().wire_error()->length(), kVideoReadBudget);
  }
  auto why = co_await client.conn.closed();
  EXPECT_EQ(why.code, 1u);
  EXPECT_EQ(why.reason, "protocol error");
}

TEST_F(QuicPeerTest, VideoReadersHoldingTooMuchCloseThePeer) {
  live.run(budget(*this), 100s);
}

// A preamble with our two letters but another version is answered with the version we speak;
// anything else gets no bytes at all.
boost::asio::awaitable<void> preambles(QuicPeerTest& t) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 4> sent;
    std::vector<std::uint8_t> answer;
  };
  for (const auto& row : {Row{"version 2", {'J', 'Q', 2, 0}, {'J', 'Q', 1, 0}}, Row{"GET", {'G', 'E', 'T', ' '}, {}}}) {
    auto client = co_await raw_client(*t.endpoint, t.pair, t.listener.address(), row.sent);
    // Drained before waiting for the close, so that the answer is read in full first.
    auto drained = co_await drain(client.control_recv);
    EXPECT_EQ(drained.bytes, row.answer) << row.name;
    auto why = co_await client.conn.closed();  // and the listener makes no Connection of it
    EXPECT_EQ(why.kind, quic::ConnectionError::Kind::ApplicationClosed) << row.name;
    // A bad preamble closes with code 0, not with the code for protocol errors.
    EXPECT_EQ(why.code, 0u) << row.name;
  }
}

TEST_F(QuicPeerTest, BadPreamblesGetOurVersionOrNothing) {
  live.run(preambles(*this));
}

boost::asio::awaitable<void> dropping(QuicPeerTest& t) {
  auto [client, accepted] = co_await raw_pair(t);
  {
    // The connection moves into the inner scope and is destroyed at its end. That alone must close
    // it, with no explicit call.
    auto gone = std::move(accepted);
  }
  auto why = co_await client.conn.closed();
  EXPECT_EQ(why.kind, quic::ConnectionError::Kind::ApplicationClosed);
  EXPECT_EQ(why.code, 0u);
  EXPECT_EQ(why.reason, "");
}

TEST_F(QuicPeerTest, DroppingAConnectionClosesItWithCodeZero) {
  live.run(dropping(*this));
}

// Frames 0 and 1 are still stuck in their streams when keyframe 2 is sent. The keyframe makes them
// useless, so their streams are reset and it arrives whole.
boost::asio::awaitable<void> keyframe_resets(QuicPeerTest& t) {
  auto [client, accepted] = co_await raw_pair(t);
  // The raw peer reads nothing yet, so the first two frames stall on flow control.
  for (auto f : {video(0, true, 3'000'000), video(1, false, 3'000'000), video(2, true, 1000)}) {
    // Each send succeeds although the first two frames can't have reached the peer yet: success
    // doesn't mean delivered.
    EXPECT_TRUE(co_await accepted.sender().send(f));
  }
  std::vector<Drained> got;
  // Streams are accepted in the order they were opened, so index i belongs to frame number i.
  for (int i = 0; i < 3; ++i) {
    auto uni = (co_await client.conn.accept_uni()).value();
    got.push_back(co_await drain(uni));
  }
  for (int i = 0; i < 2; ++i) {
    // Stops here if there is no error, because the next lines read it.
    CO_ASSERT_TRUE(got[i].error.has_value());
    EXPECT_EQ(got[i].error->kind, quic::ReadError::Kind::Reset);
    EXPECT_EQ(got[i].error->code, 0u);
  }
  EXPECT_FALSE(got[2].error.has_value());
  EXPECT_EQ(got[2].bytes, video(2, true, 1000).encode());
  // The sending end may notice the end of its streams a little after the peer has read them, so
  // the backlog gets up to 100 × 10 ms to reach zero.
  for (int i = 0; i < 100 && accepted.sender().video_backlog() != 0; ++i)
    co_await async::Runtime::current()->sleep(10ms);
  EXPECT_EQ(accepted.sender().video_backlog(), 0u);
}

TEST_F(QuicPeerTest, AKeyframeResetsTheStreamsOfOlderVideo) {
  live.run(keyframe_resets(*this));
}

// Talks to the sending route directly, below the choice between streams and datagrams, to check
// the size limit and the numbering.
boost::asio::awaitable<void> datagram_numbers(QuicPeerTest& t) {
  auto [client, accepted] = co_await raw_pair(t);
  auto* route = accepted.sender().route();
  EXPECT_TRUE(route->fits(1000));
  // Five bytes go before the payload, so 1,196 becomes 1,201, the size named in the error below.
  EXPECT_FALSE(route->fits(1196));
  EXPECT_TRUE(route->send_datagram(wire::Channel::Audio, wire::Bytes::copy("a")));
  EXPECT_TRUE(route->send_datagram(wire::Channel::Audio, wire::Bytes::copy("b")));
  // Takes number 2 although nothing is sent, so "c" goes out as number 3.
  auto refused = route->send_datagram(wire::Channel::Audio, wire::Bytes::copy(std::string(1196, 'x')));
  CO_ASSERT_TRUE(!refused);
  EXPECT_EQ(refused.error().message(), "a 1201-byte datagram is over the limit");
  EXPECT_TRUE(route->send_datagram(wire::Channel::Audio, wire::Bytes::copy("c")));
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < 3; ++i) {
    auto d = wire::Datagram::decode((co_await client.conn.read_datagram()).value()).value();
    numbers.push_back(d.number);
  }
  // Datagrams may arrive out of order, so just the set of numbers counts.
  std::ranges::sort(numbers);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 3}));
}

TEST_F(QuicPeerTest, DatagramsAreNumberedFromZeroAndARefusedOneUsesItsNumber) {
  live.run(datagram_numbers(*this));
}

boost::asio::awaitable<void> limits_and_drop(QuicPeerTest& t) {
  auto [client, accepted] = co_await raw_pair(t);
  // The accepting end lets the peer open one bidirectional stream: the control stream.
  auto second = co_await (client.conn.open_bidi() || async::Runtime::current()->sleep(300ms));
  // With ||, the index tells which side finished first. 1 is the sleep: the peer's limit kept the
  // second stream from opening for 300 ms.
  EXPECT_EQ(second.index(), 1u);
  // Once the listener is gone it takes no new connection; this one goes on.
  {
    // Destroys the listener at the end of the scope. The fixture's member is moved from after this
    // and must not be used again.
    auto gone = std::move(t.listener);
  }
  // The address comes from the connection that is still alive, because the listener can't be asked
  // any more.
  auto late =
      t.endpoint->connect(quic_transport::client_config(t.pair.client()).value(), client.conn.remote_address()).value();
  auto handshake = co_await (late.handshake() || async::Runtime::current()->sleep(500ms));
  // The 500 ms ran out first: nobody answered the handshake.
  EXPECT_EQ(handshake.index(), 1u);
  // Gives up the attempt, so it doesn't keep trying behind the rest of the test.
  late.close(0, "");
  co_await client.control.write({bytes_of(frame(wire::Channel::Control, "still here").encode())});
  auto got = co_await accepted.receive();
  EXPECT_TRUE(got);
  if (got) {
    EXPECT_EQ(got->frame, frame(wire::Channel::Control, "still here"));
  }
}

TEST_F(QuicPeerTest, StreamLimitsAndAListenerDroppedWhileAConnectionLives) {
  live.run(limits_and_drop(*this));
}

// --- a listener by hand, for what the dialing end sends --------------------

struct RawServer {
  quic::Connection conn;
  quic::SendStream control;
  quic::RecvStream control_recv;
};

// Mirrors the raw client from the other side: it accepts the control stream, reads the dialer's
// preamble and writes back the reply to it. No greeting follows, so the dialing end has to manage
// without one.
boost::asio::awaitable<RawServer> raw_server(quic::Endpoint& endpoint) {
  auto conn = (co_await endpoint.accept()).value();
  EXPECT_TRUE(co_await conn.handshake());
  auto [send, recv] = (co_await conn.accept_bidi()).value();
  auto preamble = co_await read_some_exactly(recv, 4);
  auto answer = wire::accept_preamble(std::span<const std::uint8_t, 4>(preamble.data(), 4));
  EXPECT_TRUE(co_await send.write({bytes_of(answer.reply)}));
  co_return RawServer{conn, send, std::move(recv)};
}

// A real dialer sends a row of Input frames, and the raw server checks which of them come on the
// control stream and which as datagrams.
boost::asio::awaitable<void> input_rule(LiveRuntime& live, const Pair& pair) {
  auto server_endpoint = endpoint_on(live.runtime());
  server_endpoint->set_server(quic_transport::server_config(pair.server()).value());
  auto endpoint = endpoint_on(live.runtime());
  // Both halves must run at the same time, since each waits for the other: the server for the
  // dialer's preamble, the dialer for the answer to it.
  auto [server, dialer] =
      co_await (raw_server(*server_endpoint) && dial_quic(*endpoint, pair.client(), server_endpoint->local_addr()));
  CO_ASSERT_TRUE(dialer);
  // Builds an Input payload of zeros except for byte 0, the size in byte 2 and the state in byte
  // 9. The size must be at least 10 for byte 9 to exist.
  auto binary = [](std::uint8_t first, std::uint8_t state, std::size_t size = 10) {
    std::vector<std::uint8_t> p(size, 0);
    p[0] = first;
    p[9] = state;
    p[2] = static_cast<std::uint8_t>(size);
    return wire::Frame(wire::Channel::Input, wire::Bytes::adopt(std::move(p)));
  };
  // The first message and each change of state go reliably; repeats as datagrams.
  const std::vector<std::pair<wire::Frame, bool>> sent = {
      {binary(1, 3), false},
      {binary(1, 3), true},
      {binary(1, 5), false},
      {binary(1, 5), true},
      {frame(wire::Channel::Input, "{\"j\":1}"), false},
      {frame(wire::Channel::Input, "{\"j\":2}"), true},
      {binary(2, 0), false},
      {binary(1, 0, 11), false},
  };
  // Sent one after another, as each choice depends on the frames before it. (1, 3) is new and its
  // repeat is not; (1, 5) changes byte 9. The second JSON message goes as a datagram although its
  // text differs from the first. (2, 0) and the 11-byte (1, 0) both count as changes.
  for (const auto& [f, as_datagram] : sent) EXPECT_TRUE(co_await dialer->sender().send(f));
  std::vector<wire::Frame> want_stream, want_datagram;
  // Sorted by expected route, with the sending order kept within each list.
  for (const auto& [f, as_datagram] : sent) (as_datagram ? want_datagram : want_stream).push_back(f);

  std::vector<wire::Frame> on_stream;
  wire::FrameDecoder decoder(false);
  while (on_stream.size() < want_stream.size()) {
    // The decoder lends the room, the read fills it, and commit_read says how much of it is valid.
    // One read may complete several frames or none, so the inner loop takes all that are ready.
    auto room = decoder.read_buffer(65536);
    auto n = (co_await server.control_recv.read(room)).value();
    decoder.commit_read(*n);
    while (auto f = decoder.next_frame().value()) on_stream.push_back(std::move(*f));
  }
  EXPECT_EQ(on_stream, want_stream);
  std::vector<wire::Frame> as_datagrams;
  while (as_datagrams.size() < want_datagram.size()) {
    auto d = wire::Datagram::decode((co_await server.conn.read_datagram()).value()).value();
    // Turned back into a frame without the datagram's number, so it can be compared with what was
    // sent.
    as_datagrams.emplace_back(d.channel, d.payload);
  }
  EXPECT_EQ(as_datagrams, want_datagram);

  // The dialing end lets its peer open no bidirectional stream at all.
  auto opened = co_await (server.conn.open_bidi() || async::Runtime::current()->sleep(300ms));
  // 1 means that the sleep finished first, so the stream was still waiting to open after 300 ms.
  EXPECT_EQ(opened.index(), 1u);
}

TEST(QuicDialerTest, InputRepeatingTheLastStateTravelsAsADatagram) {
  LiveRuntime live;
  Pair pair;
  live.run(input_rule(live, pair));
}

// The configuration and address are taken by value, so the coroutine keeps them for as long as it
// runs, even when the caller passed temporaries.
boost::asio::awaitable<std::expected<Connection, Error>> dial_to(quic::Endpoint& endpoint,
                                                                 std::shared_ptr<const tls::ClientConfig> tls,
                                                                 SocketAddr address) {
  co_return co_await dial_quic(endpoint, std::move(tls), address);
}

// The pin is checked in both directions: first the dialer expects a key that the listener doesn't
// have, then a second listener expects a key that the dialer doesn't have.
TEST_F(QuicPeerTest, AWrongPinIsRefusedWithAccessDenied) {
  // The pin of a freshly generated identity, which belongs to neither end.
  const auto stranger = tls::Identity::generate().value().pin;
  // This end refuses the listener's key.
  auto refused = live.run(dial_to(*endpoint, pair.client(stranger), listener.address()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::QuicConnection);
  // TLS alert 49 is access_denied. Here the dialer raises it itself, so the whole message is
  // known.
  EXPECT_EQ(refused.error().message(), "TLS handshake failed (alert 49)");
  // The listener refuses this end's key.
  auto strict = Listener::bind(kLoopback, pair.server(stranger)).value();
  auto denied = live.run(dial_to(*endpoint, pair.client(), strict.address()));
  ASSERT_FALSE(denied);
  // This time the refusal comes from the other end. Just the alert number is looked for, not the
  // full wording.
  EXPECT_NE(denied.error().message().find("alert 49"), std::string::npos) << denied.error().debug();
}

TEST(QuicConfigTest, EachEndSharesOneConfigurationWithTheTransportsValues) {
  auto dialing = quic_transport::transport(true);
  // Compares pointers, not values: repeated calls for the same role must return the same object.
  EXPECT_EQ(dialing.get(), quic_transport::transport(true).get());
  auto accepting = quic_transport::transport(false);
  EXPECT_NE(dialing.get(), accepting.get());
  for (const auto& c : {*dialing, *accepting}) {
    EXPECT_EQ(c.max_idle_timeout, 45'000ms);
    EXPECT_TRUE(c.bbr);
    EXPECT_EQ(c.ack_thresh, 10u);
    EXPECT_EQ(c.max_ack_delay, 10ms);
    EXPECT_EQ(c.max_concurrent_uni_streams, 100u);
    EXPECT_GT(c.max_datagram_frame_size, 1200u);
  }
  // Limits on what the peer may open: the dialing end allows no bidirectional streams, the
  // accepting end one, for the control stream.
  EXPECT_EQ(dialing->max_concurrent_bidi_streams, 0u);
  EXPECT_EQ(accepting->max_concurrent_bidi_streams, 1u);
  EXPECT_EQ(accepting->max_udp_payload_size, 1340u);
}

// The listener is bound to the IPv6 wildcard address, which is no address to dial, so its port is
// combined with 127.0.0.1. The dialed connection stays in scope until the accepted one has been
// asked for its remote address.
boost::asio::awaitable<SocketAddr> mapped(Listener& listener, quic::Endpoint& endpoint, const Pair& pair) {
  const SocketAddr to(boost::asio::ip::make_address("127.0.0.1"), listener.address().port());
  auto dialed = co_await dial_quic(endpoint, pair.client(), to);
  EXPECT_TRUE(dialed);
  auto accepted = co_await listener.accept();
  co_return accepted->remote();
}

TEST(QuicListenerTest, AMappedIpv4PeerIsSeenAtItsPlainAddress) {
  LiveRuntime live;
  Pair pair;
  auto listener = Listener::bind({boost::asio::ip::address_v6::any(), 0}, pair.server()).value();
  auto endpoint = endpoint_on(live.runtime());
  auto remote = live.run(mapped(listener, *endpoint, pair));
  EXPECT_TRUE(remote.address().is_v4());
  EXPECT_EQ(remote, endpoint->local_addr());
}

// In virtual time: the control stream's reader times a Video frame gathered
// from VideoPart pieces from its first piece, whatever passes in between.
// QUIC paces what it sends, so virtual time moves on while the test waits.
template <class T>
T driven(brimlock::testing::PolledRuntime& polled, boost::asio::awaitable<T> body) {
  std::optional<T> out;
  // The body and the result pointer are passed as parameters and not captured: the lambda object
  // is gone after this statement, while parameters live in the coroutine's own frame.
  polled.start([](boost::asio::awaitable<T> b, std::optional<T>* o) -> boost::asio::awaitable<void> {
    o->emplace(co_await std::move(b));
  }(std::move(body), &out));
  // Steps of 1 ms, 2,000 at most, so a body that never finishes fails after two seconds of virtual
  // time instead of hanging.
  for (int i = 0; i < 2'000 && !out; ++i) polled.advance(1ms);
  if (!out) throw std::runtime_error("timed out");
  return std::move(*out);
}

TEST(QuicFrameReaderTest, AGatheredVideoFrameIsTimedFromItsFirstPiece) {
  // Declared outside the inner scope so that it outlives the connections and can still move time
  // on after they are dropped.
  brimlock::testing::PolledRuntime polled;
  {
    Pair pair;
    std::optional<Listener> listener(Listener::bind(kLoopback, pair.server()).value());
    auto endpoint = endpoint_on(polled.runtime());
    auto client = driven(polled, raw_client(*endpoint, pair, listener->address()));
    auto accepted = driven(polled, listener->accept()).value();
    auto write_frame = [&](const wire::Frame& f) {
      EXPECT_TRUE(driven(polled, client.control.write({bytes_of(f.encode())})));
    };
    // 16,384 + 100 bytes: one full piece and a short last one.
    const auto whole = video(0, true, 16'484);
    auto receive = [&] { return driven(polled, accepted.receive()).value(); };
    // Taken before the first write, so it gives an upper bound for the transfer time.
    const async::Instant begun = polled.clock().now();
    write_frame({wire::Channel::VideoPart, whole.payload().slice(0, 16'384)});
    polled.advance(10ms);
    write_frame(frame(wire::Channel::Control, "between"));
    auto control = receive();
    EXPECT_EQ(control.frame, frame(wire::Channel::Control, "between"));
    // A frame that is not video has no transfer time, even when it arrives in the middle of one.
    EXPECT_EQ(control.took, async::Duration{});
    polled.advance(20ms);
    // The last piece travels on the Video channel itself, which marks the frame as complete.
    write_frame({wire::Channel::Video, whole.payload().slice(16'384, 100)});
    auto joined = receive();
    EXPECT_EQ(joined.frame, whole);
    // From the first piece's arrival to the last piece's: at least the 30 ms
    // between the writes, and not only what the last piece took.
    EXPECT_GE(joined.took, 30ms);
    // A range and not an exact value, because the clock also moves while the test waits for its
    // own writes and reads.
    EXPECT_LE(joined.took, polled.clock().now() - begun);
    // Stops the coroutines started above before the listener and endpoint they use are destroyed.
    polled.stop_started();
  }
  // Dropped connections close and linger for a few PTOs of virtual time before
  // their drivers let go of the endpoints: let that time pass.
  polled.advance(std::chrono::seconds(3));
}

}  // namespace
}  // namespace brimlock_net::transport
