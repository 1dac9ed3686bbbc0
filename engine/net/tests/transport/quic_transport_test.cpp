// The peer transport over QUIC on loopback: a listener and a dialer in one
// process.

#include "brimlock_net/transport/quic_transport.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/wire/preamble.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <set>

namespace brimlock_net::transport {
namespace {

using brimlock::testing::endpoint_on;
using brimlock::testing::frame;
using brimlock::testing::LiveRuntime;
using brimlock::testing::Pair;
using brimlock::testing::video;

// Two real ends are connected over loopback, and each kind of frame is sent through the ordinary
// Sender and read back with receive(). The test does not look at which stream or datagram carried
// a frame; it checks that contents, order and channel survive the trip. One coroutine drives both
// ends in turn, so each step relies on the frames before it having been taken from the queues.
const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

// Reads the frame number from bytes 1 to 4, highest byte first; byte 0 is not part of it. Bytes 0,
// 0, 1, 2 give 258.
std::uint32_t number_of(const wire::Frame& f) {
  const auto& p = f.payload();
  return (std::uint32_t{p[1]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 8) | p[4];
}

struct Ends {
  Connection dialer;
  Connection accepted;
};

// Dials first and accepts afterwards, in one coroutine: the dial completes without anybody waiting
// in accept().
boost::asio::awaitable<Ends> connect_pair(Listener& listener, quic::Endpoint& endpoint, const Pair& pair) {
  auto dialed = co_await dial_quic(endpoint, pair.client(), listener.address());
  EXPECT_TRUE(dialed) << (dialed ? "" : dialed.error().message());
  auto accepted = co_await listener.accept();
  EXPECT_TRUE(accepted.has_value());
  co_return Ends{std::move(*dialed), std::move(*accepted)};
}

boost::asio::awaitable<Inbound> next(Connection& c) {
  auto got = co_await c.receive();
  EXPECT_TRUE(got) << (got ? "" : got.error().debug());
  co_return got ? std::move(*got) : Inbound{frame(wire::Channel::Bottle, "missing"), {}};
}

boost::asio::awaitable<void> every_route(Listener& listener, quic::Endpoint& endpoint, const Pair& pair) {
  auto [dialer, accepted] = co_await connect_pair(listener, endpoint, pair);
  EXPECT_TRUE(dialer.quic());
  // Each end reports the pin of the other's identity, not its own.
  EXPECT_EQ(dialer.key(), pair.listener.pin);
  EXPECT_EQ(accepted.key(), pair.dialer.pin);

  // The greeting is the dialer's first frame.
  auto greeting = co_await next(dialer);
  EXPECT_EQ(greeting.frame, wire::greeting());

  // Control, in order, both ways.
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_TRUE(co_await dialer.sender().send(frame(wire::Channel::Control, text)));
  }
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_EQ((co_await next(accepted)).frame, frame(wire::Channel::Control, text));
  }

  // Video: one stream per frame, handed on in number order with its transfer time.
  for (std::uint32_t n = 0; n < 5; ++n) EXPECT_TRUE(co_await accepted.sender().send(video(n, n == 0, 100'000)));
  // The streams are independent and may finish in any order, yet the receiver must hand the frames
  // on as 0, 1, 2, 3, 4.
  for (std::uint32_t n = 0; n < 5; ++n) {
    auto in = co_await next(dialer);
    EXPECT_EQ(in.frame.channel(), wire::Channel::Video);
    EXPECT_EQ(number_of(in.frame), n);
    EXPECT_EQ(in.frame.payload().size(), 100'000u);
  }

  // Audio as a datagram; input: the first JSON message on the control
  // stream, a repeated state as a datagram; both arrive.
  EXPECT_TRUE(co_await accepted.sender().send(frame(wire::Channel::Audio, "sound")));
  EXPECT_EQ((co_await next(dialer)).frame, frame(wire::Channel::Audio, "sound"));
  EXPECT_TRUE(co_await dialer.sender().send(frame(wire::Channel::Input, "{\"a\":1}")));
  EXPECT_TRUE(co_await dialer.sender().send(frame(wire::Channel::Input, "{\"a\":2}")));
  // (The datagram may overtake the stream.)
  std::set<std::string> inputs;
  // Collected in a set, so either order of arrival passes while a lost or doubled message still
  // fails.
  for (int i = 0; i < 2; ++i) {
    auto in = co_await next(accepted);
    EXPECT_EQ(in.frame.channel(), wire::Channel::Input);
    inputs.insert(std::string(in.frame.payload().text()));
  }
  EXPECT_EQ(inputs, (std::set<std::string>{"{\"a\":1}", "{\"a\":2}"}));

  // A ping is answered by the transport and never queued.
  const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(co_await dialer.sender().send(wire::Frame::ping(bytes)));
  // Sent after the ping as a marker. When the accepting end's next frame is this report, the ping
  // was not put in its queue.
  EXPECT_TRUE(co_await dialer.sender().send(frame(wire::Channel::Report, std::string(24, 'r'))));
  auto pong = co_await next(dialer);
  EXPECT_EQ(pong.frame.channel(), wire::Channel::Pong);
  // The pong carries the ping's eight bytes back unchanged.
  EXPECT_TRUE(std::ranges::equal(pong.frame.payload().span(), bytes));
  EXPECT_EQ((co_await next(accepted)).frame.channel(), wire::Channel::Report);
  // Over QUIC a round-trip time is available, and after all this traffic it must not be zero.
  EXPECT_FALSE(dialer.rtt()->count() == 0);
}

TEST(QuicTransportTest, DialAndListenCarryEveryFrameKindOnItsRoute) {
  LiveRuntime live;
  Pair pair;
  auto listener = Listener::bind(kLoopback, pair.server()).value();
  auto endpoint = endpoint_on(live.runtime());
  live.run(every_route(listener, *endpoint, pair));
}

}  // namespace
}  // namespace brimlock_net::transport
