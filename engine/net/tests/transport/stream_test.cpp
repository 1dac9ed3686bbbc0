// The stream transport (TLS over TCP) on loopback, in virtual time: the
// test runs the runtime itself, so the pump's turns are deterministic.

#include "brimlock_net/transport/stream.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/wire/frame_decoder.hpp"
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
#include <boost/asio/write.hpp>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;
using brimlock::testing::frame;
using brimlock::testing::Pair;
using brimlock::testing::PolledRuntime;

// The pump's choices are checked from the outside: a peer made by hand reads single wire frames
// off the TLS stream, so the order and size of video pieces become visible, while the real
// Connection at the other end joins such pieces again. Virtual time moves on when a test advances
// it, which allows exact checks of transfer times and of the preamble timeout. Some tests go
// further and run one handler at a time to place a send between two steps of the pump. Coroutines
// started in the background are stopped when the test is torn down.
const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

// Listener addresses have the UDP address type, while the stream functions want a TCP endpoint;
// address and port carry over unchanged.
tcp::endpoint tcp_of(const SocketAddr& a) {
  return {a.address(), a.port()};
}

// A peer that speaks TLS and frames by hand.
struct RawPeer {
  std::shared_ptr<stream::TlsStream> tls;
  wire::FrameDecoder decoder;

  // The flag tells the decoder which end it reads for: true for a peer that dialed.
  explicit RawPeer(std::shared_ptr<stream::TlsStream> s, bool dialing) : tls(std::move(s)), decoder(dialing) {}

  boost::asio::awaitable<void> write(std::span<const std::uint8_t> bytes) {
    co_await boost::asio::async_write(*tls, boost::asio::buffer(bytes.data(), bytes.size()), use_awaitable);
  }
  // Completes when all n bytes are there; an earlier end of the stream throws.
  boost::asio::awaitable<std::vector<std::uint8_t>> read_exactly(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    co_await boost::asio::async_read(*tls, boost::asio::buffer(out), use_awaitable);
    co_return out;
  }
  // The next frame as it travels (VideoPart pieces one by one); nothing at
  // the end of the stream.
  boost::asio::awaitable<std::optional<wire::Frame>> next_wire_frame() {
    for (;;) {
      auto frame = decoder.next_wire_frame();
      EXPECT_TRUE(frame);
      if (frame && *frame) co_return std::move(**frame);
      // Reads more just when no complete frame is left over, because one read can bring several
      // frames.
      auto room = decoder.read_buffer(65536);
      boost::system::error_code ec;
      auto n = co_await tls->async_read_some(boost::asio::buffer(room.data(), room.size()),
                                             boost::asio::redirect_error(use_awaitable, ec));
      // Any error counts as the end of the stream, so a closed connection gives an empty result
      // instead of an exception.
      if (ec) co_return std::nullopt;
      decoder.commit_read(n);
    }
  }
};

// A dialer by hand: TLS, our preamble, the listener's preamble and greeting.
boost::asio::awaitable<RawPeer> raw_dial(const Listener& listener, const Pair& pair) {
  auto reached = co_await stream::connect(tcp_of(listener.address()), pair.client());
  EXPECT_TRUE(reached);
  RawPeer peer(std::move(reached->first), true);
  co_await peer.write(wire::preamble);
  // The preamble has no frame header, so exactly four bytes are read past the decoder. Everything
  // after them goes through it.
  auto answer = co_await peer.read_exactly(4);
  EXPECT_TRUE(std::ranges::equal(answer, wire::preamble));
  auto greeting = co_await peer.next_wire_frame();
  EXPECT_EQ(greeting, wire::greeting());
  co_return peer;
}

boost::asio::awaitable<Connection> accepted_one(Listener& listener) {
  auto c = co_await listener.accept();
  EXPECT_TRUE(c.has_value());
  co_return std::move(*c);
}

boost::asio::awaitable<std::expected<Connection, Error>> dial(const Listener& listener, const Pair& pair) {
  co_return co_await dial_stream(tcp_of(listener.address()), pair.client());
}

// A failed receive is recorded and answered with a "missing" frame, so the test goes on to a clear
// mismatch.
boost::asio::awaitable<Inbound> next(Connection& c) {
  auto got = co_await c.receive();
  EXPECT_TRUE(got) << (got ? "" : got.error().debug());
  co_return got ? std::move(*got) : Inbound{frame(wire::Channel::Bottle, "missing"), {}};
}

// The pattern wraps at 256, so byte 37 is 259 - 256 = 3. The size must be at least 1, because byte
// 0 is then set to 1.
wire::Frame video(std::size_t size) {
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  payload[0] = 1;
  return {wire::Channel::Video, wire::Bytes::adopt(std::move(payload))};
}

struct StreamTest : ::testing::Test {
  PolledRuntime polled;
  Pair pair;
  Listener listener = Listener::bind(kLoopback, pair.server()).value();
  // Runs before the fixture's members are destroyed, so the background coroutines end while the
  // listener still exists.
  void TearDown() override { polled.stop_started(); }
};

TEST_F(StreamTest, DialAndListenCarryFramesWithGreetingFirstAndJoinedVideo) {
  auto dialer = polled.run(dial(listener, pair)).value();
  auto accepted = polled.run(accepted_one(listener));
  EXPECT_FALSE(dialer.quic());
  // The stream transport reports no round-trip time, unlike QUIC.
  EXPECT_FALSE(dialer.rtt().has_value());
  EXPECT_EQ(dialer.key(), pair.listener.pin);
  EXPECT_EQ(accepted.key(), pair.dialer.pin);
  EXPECT_EQ(polled.run(next(dialer)).frame, wire::greeting());

  polled.run(dialer.sender().send(frame(wire::Channel::Control, "hello")));
  polled.run(dialer.sender().send(frame(wire::Channel::Input, "{}")));
  EXPECT_EQ(polled.run(next(accepted)).frame, frame(wire::Channel::Control, "hello"));
  EXPECT_EQ(polled.run(next(accepted)).frame, frame(wire::Channel::Input, "{}"));

  // 40,000 bytes go out in pieces and come back as one Video frame.
  const auto big = video(40'000);
  polled.run(accepted.sender().send(big));
  polled.run(accepted.sender().send(frame(wire::Channel::Audio, "sound")));
  std::vector<wire::Frame> got;
  for (int i = 0; i < 2; ++i) got.push_back(polled.run(next(dialer)).frame);
  // The dialer sees one Video frame of 40,000 bytes and no VideoPart: the pieces are joined before
  // receive() returns.
  EXPECT_EQ(got, (std::vector<wire::Frame>{big, frame(wire::Channel::Audio, "sound")}));
  EXPECT_EQ(accepted.sender().video_backlog(), 0u);
}

// Takes the sender and the frames by value, because the coroutine runs after the call that started
// it has returned.
boost::asio::awaitable<void> send_all(Sender sender, std::vector<wire::Frame> frames) {
  for (auto& f : frames) EXPECT_TRUE(co_await sender.send(std::move(f)));
}

TEST_F(StreamTest, WaitingAudioGoesBeforeVideoPiecesAndBacklogCountsTheWholeFrame) {
  auto peer = polled.run(raw_dial(listener, pair));
  auto accepted = polled.run(accepted_one(listener));
  // Both are queued before the pump writes anything (the test holds the runtime).
  polled.start(send_all(accepted.sender(), {video(40'000), frame(wire::Channel::Audio, "a")}));
  EXPECT_EQ(accepted.sender().video_backlog(), 0u);  // nothing ran yet
  struct Row {
    wire::Channel channel;
    std::size_t size;
  };
  std::vector<Row> seen;
  // Four wire frames for two sent ones, since the video is cut into three pieces.
  for (int i = 0; i < 4; ++i) {
    auto f = polled.run(peer.next_wire_frame()).value();
    seen.push_back({f.channel(), f.payload().size()});
  }
  // Audio overtakes the video although it was queued second. 40,000 = 16,384 + 16,384 + 7,232, and
  // the last piece goes on the Video channel.
  const std::vector<std::pair<wire::Channel, std::size_t>> want = {{wire::Channel::Audio, 1},
                                                                   {wire::Channel::VideoPart, 16'384},
                                                                   {wire::Channel::VideoPart, 16'384},
                                                                   {wire::Channel::Video, 7'232}};
  // Must stop on a mismatch, because the loop below indexes both lists.
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].channel, want[i].first) << i;
    EXPECT_EQ(seen[i].size, want[i].second) << i;
  }
  EXPECT_EQ(accepted.sender().video_backlog(), 0u);
}

TEST_F(StreamTest, AudioQueuedDuringAPieceGoesBeforeTheNextPiece) {
  auto peer = polled.run(raw_dial(listener, pair));
  auto accepted = polled.run(accepted_one(listener));
  // Runs what is left over from the connection setup, so that each poll_one() below runs just the
  // handler it is meant for.
  polled.settle();
  // Handlers run one at a time, in the order posted: the video is queued,
  // the pump takes it and starts writing its first piece, and only then is
  // the audio queued (before that write completes).
  polled.start(send_all(accepted.sender(), {video(40'000)}));
  ASSERT_EQ(polled.poll_one(), 1u);  // the video is queued and the pump woken
  // The backlog counts the whole payload from the moment the frame is queued, before any piece is
  // written.
  ASSERT_EQ(accepted.sender().video_backlog(), 40'000u);
  polled.start(send_all(accepted.sender(), {frame(wire::Channel::Audio, "a")}));
  ASSERT_EQ(polled.poll_one(), 1u);  // the pump writes the first piece
  std::vector<std::pair<wire::Channel, std::size_t>> seen;
  for (int i = 0; i < 4; ++i) {
    auto f = polled.run(peer.next_wire_frame()).value();
    seen.emplace_back(f.channel(), f.payload().size());
  }
  // The first piece was already being written, so audio can't overtake it but goes before the
  // second. Audio thus waits for at most the piece under way, not the whole frame.
  const std::vector<std::pair<wire::Channel, std::size_t>> want = {{wire::Channel::VideoPart, 16'384},
                                                                   {wire::Channel::Audio, 1},
                                                                   {wire::Channel::VideoPart, 16'384},
                                                                   {wire::Channel::Video, 7'232}};
  EXPECT_EQ(seen, want);
  polled.settle();
  EXPECT_EQ(accepted.sender().video_backlog(), 0u);
}

TEST_F(StreamTest, AVideoFramesTransferTimeRunsFromItsFirstPieceAndOtherFramesTakeNone) {
  auto peer = polled.run(raw_dial(listener, pair));
  auto accepted = polled.run(accepted_one(listener));
  // Settling after the write lets the other end read the bytes at the current virtual time, before
  // the test moves the clock.
  auto write_frame = [&](const wire::Frame& f) {
    const auto bytes = f.encode();
    polled.run(peer.write(bytes));
    polled.settle();
  };
  const auto whole = video(16'484);
  write_frame({wire::Channel::VideoPart, whole.payload().slice(0, 16'384)});
  polled.advance(10ms);
  write_frame(frame(wire::Channel::Control, "between"));  // does not restart the video's clock
  polled.advance(20ms);
  write_frame({wire::Channel::Video, whole.payload().slice(16'384, 100)});
  // Keeps the next video apart from the first in time; neither transfer time may include these 5
  // ms.
  polled.advance(5ms);
  write_frame(video(200));

  // Frames are taken from the queue after all the writes, so the times checked here must have been
  // noted on arrival, not when receive() was called.
  auto control = polled.run(next(accepted));
  EXPECT_EQ(control.frame, frame(wire::Channel::Control, "between"));
  EXPECT_EQ(control.took, async::Duration{});
  auto joined = polled.run(next(accepted));
  EXPECT_EQ(joined.frame, whole);
  // 10 ms before the control frame and 20 ms after it. The value is exact, as the clock moves just
  // where the test advances it.
  EXPECT_EQ(joined.took, 30ms);
  auto single = polled.run(next(accepted));
  EXPECT_EQ(single.frame, video(200));
  // A frame that comes in one piece starts and ends at the same moment.
  EXPECT_EQ(single.took, async::Duration{});
}

TEST_F(StreamTest, TwoPingsInOneReadAreAnsweredWithTheNewerPongOnly) {
  auto peer = polled.run(raw_dial(listener, pair));
  auto accepted = polled.run(accepted_one(listener));
  const std::array<std::uint8_t, 8> first{0, 0, 0, 0, 0, 0, 0, 1}, second{0, 0, 0, 0, 0, 0, 0, 2};
  auto bytes = wire::Frame::ping(first).encode();
  auto more = wire::Frame::ping(second).encode();
  // Both pings and the control frame go out in a single write, so that the accepting end finds
  // them together in one read.
  bytes.insert(bytes.end(), more.begin(), more.end());
  bytes.insert(bytes.end(), {0x01, 0, 0, 0, 1, 'x'});  // a control frame after them, to know the pongs are out
  polled.run(peer.write(bytes));
  EXPECT_EQ(polled.run(next(accepted)).frame, frame(wire::Channel::Control, "x"));
  // A marker behind the pongs: if it comes right after the first pong, there was no second one.
  polled.run(accepted.sender().send(frame(wire::Channel::Control, "end")));
  auto pong = polled.run(peer.next_wire_frame()).value();
  EXPECT_EQ(pong.channel(), wire::Channel::Pong);
  EXPECT_TRUE(std::ranges::equal(pong.payload().span(), second));
  EXPECT_EQ(polled.run(peer.next_wire_frame()).value(), frame(wire::Channel::Control, "end"));
}

TEST_F(StreamTest, APeerThatClosesEndsReceiveWithClosedForGood) {
  auto peer = polled.run(raw_dial(listener, pair));
  auto accepted = polled.run(accepted_one(listener));
  // Closes the TCP socket underneath, without a TLS shutdown first.
  peer.tls->lowest_layer().close();
  // Asked three times because the end must be lasting: later calls get the same error and do not
  // wait.
  for (int i = 0; i < 3; ++i) {
    auto got = polled.run(accepted.receive());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), Error::Kind::Closed) << got.error().debug();
  }
}

TEST_F(StreamTest, AFullReceiveQueueStopsReadingButNotWriting) {
  auto peer = polled.run(raw_dial(listener, pair));
  auto accepted = polled.run(accepted_one(listener));
  std::vector<std::uint8_t> bytes;
  // 100 frames, more than the 64 the receive queue holds, so 36 can't be queued until somebody
  // reads.
  for (int i = 0; i < 100; ++i) {
    auto f = frame(wire::Channel::Control, std::to_string(i)).encode();
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  polled.run(peer.write(bytes));
  polled.settle(50ms);
  // Nobody reads: the pump waits with 64 queued, and still writes.
  polled.run(accepted.sender().send(frame(wire::Channel::Control, "still writing")));
  // The frame gets through while the queue is full, so a stalled reader doesn't hold up the
  // writing side.
  EXPECT_EQ(polled.run(peer.next_wire_frame()).value(), frame(wire::Channel::Control, "still writing"));
  // All 100 arrive in order: the frames over the limit were held back, not dropped.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(polled.run(next(accepted)).frame, frame(wire::Channel::Control, std::to_string(i)));
}

// Sends a chosen preamble and collects whatever comes back until the listener ends the stream, so
// the result is the complete answer, possibly empty.
boost::asio::awaitable<std::vector<std::uint8_t>> answer_to(const Listener& listener, const Pair& pair,
                                                            std::array<std::uint8_t, 4> preamble) {
  auto reached = co_await stream::connect(tcp_of(listener.address()), pair.client());
  EXPECT_TRUE(reached);
  RawPeer peer(std::move(reached->first), true);
  co_await peer.write(preamble);
  std::vector<std::uint8_t> answer;
  for (;;) {
    std::array<std::uint8_t, 64> buffer{};
    boost::system::error_code ec;
    auto n =
        co_await peer.tls->async_read_some(boost::asio::buffer(buffer), boost::asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    answer.insert(answer.end(), buffer.begin(), buffer.begin() + n);
  }
  co_return answer;
}

// Started in the background, as accept() may never complete. The flag then keeps the value the
// caller gave it.
boost::asio::awaitable<void> note_accept(Listener& listener, bool* accepted) {
  auto c = co_await listener.accept();
  *accepted = c.has_value();
}

// The read finishes when a byte arrives or the stream ends. In the test that uses it the listener
// has nothing to send, so the flag shows the hang-up.
boost::asio::awaitable<void> note_end(RawPeer& peer, bool* ended) {
  std::array<std::uint8_t, 1> byte{};
  boost::system::error_code ec;
  co_await boost::asio::async_read(*peer.tls, boost::asio::buffer(byte),
                                   boost::asio::redirect_error(use_awaitable, ec));
  *ended = true;
}

TEST_F(StreamTest, BadPreamblesGetOurVersionOrNothingAndNoConnection) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 4> sent;
    std::vector<std::uint8_t> answer;
  };
  // Our letters and version with a wrong fourth byte get no answer, just like a foreign preamble;
  // another version alone is told which one we speak.
  for (const auto& row : {Row{"version 2", {'J', 'Q', 2, 0}, {'J', 'Q', 1, 0}}, Row{"GET", {'G', 'E', 'T', ' '}, {}},
                          Row{"fourth byte", {'J', 'Q', 1, 1}, {}}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(polled.run(answer_to(listener, pair, row.sent)), row.answer);
    bool accepted = false;
    polled.start(note_accept(listener, &accepted));
    // Longer than the ten seconds the listener allows for a preamble, so a connection that was
    // merely late would show up too.
    polled.advance(11s);
    EXPECT_FALSE(accepted);
  }
}

TEST_F(StreamTest, ADialerThatGetsVersion2Fails) {
  // A listener by hand that answers with version 2.
  tcp::acceptor acceptor(polled.runtime().executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  auto serve = [](tcp::acceptor& a, std::shared_ptr<const tls::ServerConfig> tls) -> boost::asio::awaitable<void> {
    auto socket = co_await a.async_accept(use_awaitable);
    // release() hands the TLS session over to the stream.
    auto s = std::make_shared<stream::TlsStream>(std::move(socket), tls->new_session().value().release());
    co_await s->async_handshake(boost::asio::ssl::stream_base::server, use_awaitable);
    std::array<std::uint8_t, 4> got{};
    // Takes the dialer's preamble first, so the answer follows it as in a real exchange.
    co_await boost::asio::async_read(*s, boost::asio::buffer(got), use_awaitable);
    const std::array<std::uint8_t, 4> answer{'J', 'Q', 2, 0};
    co_await boost::asio::async_write(*s, boost::asio::buffer(answer), use_awaitable);
    boost::system::error_code ended;  // the dialer hangs up
    co_await boost::asio::async_read(*s, boost::asio::buffer(got), boost::asio::redirect_error(use_awaitable, ended));
  };
  // Has to be started before the dial, because run() waits for the dial to finish and the dial
  // needs this answer.
  polled.start(serve(acceptor, pair.server()));
  auto dialed = polled.run(dial_stream(acceptor.local_endpoint(), pair.client()));
  ASSERT_FALSE(dialed);
  // Stops for other kinds of error, because the wire error is dereferenced next.
  ASSERT_EQ(dialed.error().kind(), Error::Kind::Wire);
  EXPECT_EQ(*dialed.error().wire_error(), wire::Error::unsupported_version(2));
}

// The TLS handshake alone is not enough to keep a connection: without a preamble the listener
// hangs up, and accept() never hears of this client.
TEST_F(StreamTest, AClientThatSendsNothingAfterTlsIsDroppedAfterTenSeconds) {
  auto reached = polled.run(stream::connect(tcp_of(listener.address()), pair.client())).value();
  RawPeer peer(std::move(reached.first), true);
  bool accepted = false, ended = false;
  polled.start(note_accept(listener, &accepted));
  polled.start(note_end(peer, &ended));
  // The two steps enclose the limit: still open at 9.9 s, gone at 10.1 s.
  polled.advance(9'900ms);
  EXPECT_FALSE(ended);
  polled.advance(200ms);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(accepted);
}

}  // namespace
}  // namespace brimlock_net::transport
