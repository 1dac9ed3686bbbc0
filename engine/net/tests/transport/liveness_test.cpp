// Liveness in virtual time: pings after send silence, the dead-peer rule,
// and the session's shorter intervals. The peer is a listener by hand that
// answers the preamble and greeting and then only listens.

#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/transport/stream.hpp"
#include "brimlock_net/wire/frame_decoder.hpp"
#include "brimlock_net/wire/preamble.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;
using brimlock::testing::Pair;
using brimlock::testing::PolledRuntime;

struct Heard {
  async::Duration at;  // since the test began
  wire::Frame frame;
};

// Accepts one connection, answers the preamble with ours and the greeting,
// then records every frame that arrives.
struct QuietPeer {
  std::shared_ptr<stream::TlsStream> tls;
  std::vector<Heard> heard;
};

boost::asio::awaitable<void> quiet_peer(tcp::acceptor& acceptor, std::shared_ptr<const tls::ServerConfig> config,
                                        QuietPeer* peer, async::Instant start) {
  auto socket = co_await acceptor.async_accept(use_awaitable);
  peer->tls = std::make_shared<stream::TlsStream>(std::move(socket), config->new_session().value().release());
  co_await peer->tls->async_handshake(boost::asio::ssl::stream_base::server, use_awaitable);
  std::array<std::uint8_t, 4> preamble{};
  co_await boost::asio::async_read(*peer->tls, boost::asio::buffer(preamble), use_awaitable);
  auto answer = wire::accept_preamble(preamble);
  co_await boost::asio::async_write(*peer->tls, boost::asio::buffer(answer.reply), use_awaitable);
  wire::FrameDecoder decoder(false);
  const auto runtime = async::Runtime::current();
  for (;;) {
    auto room = decoder.read_buffer(65536);
    boost::system::error_code ec;
    auto n = co_await peer->tls->async_read_some(boost::asio::buffer(room.data(), room.size()),
                                                 boost::asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    decoder.commit_read(n);
    while (auto frame = decoder.next_frame().value())
      peer->heard.push_back({runtime->now() - start, std::move(*frame)});
  }
}

boost::asio::awaitable<void> note_receive(Connection& connection, std::optional<std::expected<Inbound, Error>>* out) {
  *out = co_await connection.receive();
}

std::array<std::uint8_t, 8> counter(std::uint64_t n) {
  std::array<std::uint8_t, 8> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return b;
}

struct LivenessTest : ::testing::Test {
  PolledRuntime polled;
  Pair pair;
  tcp::acceptor acceptor{polled.runtime().executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
  QuietPeer peer;
  async::Instant start = polled.clock().now();
  std::optional<Connection> dialer;

  void SetUp() override {
    polled.start(quiet_peer(acceptor, pair.server(), &peer, start));
    dialer.emplace(polled.run(dial_stream(acceptor.local_endpoint(), pair.client())).value());
    auto greeting = polled.run(dialer->receive());
    ASSERT_TRUE(greeting);
    ASSERT_EQ(greeting->frame, wire::greeting());
  }
  void TearDown() override {
    dialer.reset();
    polled.stop_started();
  }

  std::vector<std::pair<async::Duration, std::uint64_t>> pings() const {
    std::vector<std::pair<async::Duration, std::uint64_t>> out;
    for (const auto& h : peer.heard) {
      if (h.frame.channel() != wire::Channel::Ping) continue;
      std::uint64_t n = 0;
      for (auto b : h.frame.payload()) n = (n << 8) | b;
      out.emplace_back(h.at, n);
    }
    return out;
  }
};

using Pings = std::vector<std::pair<async::Duration, std::uint64_t>>;

TEST_F(LivenessTest, AnIdleConnectionPingsEveryFifteenSecondsAndIsDeadAfterFortyFive) {
  std::optional<std::expected<Inbound, Error>> received;
  polled.start(note_receive(*dialer, &received));
  polled.advance(14'900ms);
  EXPECT_EQ(pings(), Pings{});
  polled.advance(100ms);
  EXPECT_EQ(pings(), (Pings{{15s, 1}}));
  ASSERT_EQ(pings().size(), 1u);
  EXPECT_TRUE(std::ranges::equal(peer.heard.back().frame.payload().span(), counter(1)));
  polled.advance(15s);
  EXPECT_EQ(pings(), (Pings{{15s, 1}, {30s, 2}}));
  polled.advance(14'900ms);
  EXPECT_FALSE(received.has_value());
  polled.advance(100ms);
  ASSERT_TRUE(received.has_value());
  ASSERT_FALSE(*received);
  EXPECT_EQ(received->error().kind(), Error::Kind::Dead);
  EXPECT_EQ(received->error().message(), "nothing from the peer for 45 seconds");
}

TEST_F(LivenessTest, SendingPostponesThePingAndArrivingBytesPostponeDeath) {
  std::optional<std::expected<Inbound, Error>> received;
  polled.start(note_receive(*dialer, &received));
  polled.advance(10s);
  polled.run(dialer->sender().send({wire::Channel::Control, wire::Bytes::copy("busy")}));
  polled.advance(14'900ms);
  EXPECT_EQ(pings(), Pings{});
  polled.advance(100ms);
  EXPECT_EQ(pings(), (Pings{{25s, 1}}));

  // A frame from the peer at 30 s: the dead limit starts again from there.
  polled.advance(5s);
  const auto bytes = wire::Frame(wire::Channel::Control, wire::Bytes::copy("hi")).encode();
  polled.run(boost::asio::async_write(*peer.tls, boost::asio::buffer(bytes), use_awaitable));
  polled.settle();
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(*received);
  received.reset();
  polled.start(note_receive(*dialer, &received));
  polled.advance(44'900ms);
  EXPECT_FALSE(received.has_value());
  polled.advance(100ms);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->error().number(), 45u);
}

TEST_F(LivenessTest, InASessionPingsComeEveryTwoSecondsAndSixSilentSecondsAreDeath) {
  polled.advance(1s);
  dialer->admit();
  dialer->enter_session();
  std::optional<std::expected<Inbound, Error>> received;
  polled.start(note_receive(*dialer, &received));
  polled.advance(5'900ms);
  EXPECT_EQ(pings(), (Pings{{2s, 1}, {4s, 2}, {6s, 3}}));
  EXPECT_FALSE(received.has_value());
  polled.advance(100ms);
  ASSERT_TRUE(received.has_value());
  ASSERT_FALSE(*received);
  EXPECT_EQ(received->error().message(), "nothing from the peer for 6 seconds");
}

TEST(LinkTest, PathKindsAndUpdatersThatOutliveTheirLink) {
  auto link = Link::make(true);
  link->path->store(9);
  EXPECT_EQ(path_kind_from_code(link->path->load()), PathKind::Unknown);
  PathUpdater updater(link->path);
  EXPECT_TRUE(updater.store(PathKind::Punched));
  EXPECT_EQ(path_kind_from_code(link->path->load()), PathKind::Punched);
  link.reset();
  EXPECT_FALSE(updater.store(PathKind::Relayed));
  EXPECT_EQ(Link::make(false)->ping_after(), 15s);
}

}  // namespace
}  // namespace brimlock_net::transport
