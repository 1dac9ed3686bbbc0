#include "brimlock_core/transport/pipe_session.hpp"

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include "engine_testing/memory_network.hpp"

namespace {

using namespace brimlock::testing;

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
std::string message(const std::string& action, std::size_t pad = 0) {
  return R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{")" + action + R"(":{"p":")" +
         std::string(pad, 'x') + R"("}}})";
}
std::string sized(const std::string& action, std::size_t size) {
  return message(action, size - message(action).size());
}
Bytes frame(std::string_view payload) {
  Bytes out = {static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The host's end of an outgoing queue.
struct Outgoing {
  MessageSender queue;
  bool try_send(boost::system::error_code, Bytes message) {
    return queue.try_send(message) == brimlock_net::async::TrySend::Sent;
  }
};

// One session under test on `ours`; the test plays the peer on `theirs`.
struct SessionHarness {
  SessionHarness() {
    auto [a, b] = link_pair({}, {});
    ours = std::move(a);
    theirs = std::move(b);
    auto [ordered_tx, ordered_rx] = brimlock_net::async::make_queue<Bytes>(kOrderedCapacity);
    auto [motion_tx, motion_rx] = brimlock_net::async::make_queue<Bytes>(kMotionCapacity);
    auto [received_tx, received_rx] = brimlock_net::async::make_queue<ControlPacket>(kReceiveCapacity);
    parts = PipeParts{std::move(received_tx), std::move(ordered_rx), std::move(motion_rx)};
    ordered = std::make_shared<Outgoing>(std::move(ordered_tx));
    motion = std::make_shared<Outgoing>(std::move(motion_tx));
    received = std::make_shared<PacketReceiver>(std::move(received_rx));
  }

  // The session runs on the engine's runtime: end it and wait, so that it
  // never outlives the link it reads.
  ~SessionHarness() {
    if (!ended.valid()) return;
    ours->close(0, {});
    ended.wait();
  }

  void start() {
    ended = asio::co_spawn(asio::make_strand(runtime()->executor()),
                           establish(*ours, Side::Accepting, std::move(parts), *clock), asio::use_future);
  }
  void peer_writes(const Bytes& b) { ASSERT_TRUE(run(theirs->write(b))); }
  void peer_datagram(const std::string& s) { ASSERT_TRUE(run(theirs->send_datagram(bytes(s)))); }
  std::optional<ControlPacket> next() {
    return run([](std::shared_ptr<PacketReceiver> q) -> asio::awaitable<std::optional<ControlPacket>> {
      co_return co_await q->receive();
    }(received));
  }
  std::string reason() { return ended.get(); }

  std::unique_ptr<MemoryLink> ours, theirs;
  PipeParts parts;
  std::shared_ptr<Outgoing> ordered, motion;
  std::shared_ptr<PacketReceiver> received;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::future<std::string> ended;
};

struct SessionFixture : ::testing::Test, SessionHarness {};

const ControlPacket kUp{false, {}};

TEST_F(SessionFixture, PreambleThenUpThenMessagesBothWays) {
  start();
  peer_writes(bytes("QVCTRL1"));
  EXPECT_EQ(next(), kUp) << "the first packet is the empty ordered one";

  Bytes got(7);
  ASSERT_TRUE(run(theirs->read_exact(got)));
  EXPECT_EQ(got, bytes("QVCTRL1")) << "our preamble";

  // One frame split over three writes, then two frames in one write.
  const std::string a = message("finish"), b = message("key"), c = message("text");
  const Bytes fa = frame(a);
  peer_writes(Bytes(fa.begin(), fa.begin() + 1));
  peer_writes(Bytes(fa.begin() + 1, fa.begin() + 10));
  peer_writes(Bytes(fa.begin() + 10, fa.end()));
  Bytes two = frame(b);
  const Bytes fc = frame(c);
  two.insert(two.end(), fc.begin(), fc.end());
  peer_writes(two);
  EXPECT_EQ(next(), (ControlPacket{false, bytes(a)}));
  EXPECT_EQ(next(), (ControlPacket{false, bytes(b)}));
  EXPECT_EQ(next(), (ControlPacket{false, bytes(c)}));

  // Datagrams: motion up to 1100 bytes passes, anything else is dropped.
  peer_datagram(message("finish"));
  peer_datagram(sized("move", 1101));
  peer_datagram(sized("move", 1100));
  EXPECT_EQ(next(), (ControlPacket{true, bytes(sized("move", 1100))}));

  // Outgoing: ordered with its length, motion as a datagram.
  ASSERT_TRUE(ordered->try_send(boost::system::error_code{}, bytes(a)));
  ASSERT_TRUE(motion->try_send(boost::system::error_code{}, bytes(message("hover"))));
  Bytes out(fa.size());
  ASSERT_TRUE(run(theirs->read_exact(out)));
  EXPECT_EQ(out, fa);
  EXPECT_EQ(run(theirs->receive_datagram()), bytes(message("hover")));

  theirs.reset();  // the peer goes away
  EXPECT_FALSE(reason().empty());
  EXPECT_EQ(next(), std::nullopt) << "the queue ends with the session";
  EXPECT_FALSE(ordered->try_send(boost::system::error_code{}, bytes(a))) << "sending fails after the end";
}

TEST_F(SessionFixture, APreambleOneByteOffEndsBeforeAnyPacket) {
  start();
  peer_writes(bytes("QVCTRL2"));
  EXPECT_EQ(reason(), "control version mismatch");
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(SessionFixture, ASilentPeerIsGivenFourSeconds) {
  start();
  ASSERT_TRUE(wait_for_sleeper(*clock, clock->now() + kPreambleBound));
  advance(*clock, std::chrono::milliseconds(3999));
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  advance(*clock, std::chrono::milliseconds(1));
  EXPECT_EQ(reason(), "timed out");
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(SessionFixture, BadOrderedFramesEndTheSessionAfterEarlierPackets) {
  for (const Bytes& bad : {frame(""), frame(message("move")), frame("not json at all")}) {
    SessionHarness f;
    f.start();
    f.peer_writes(bytes("QVCTRL1"));
    Bytes both = frame(message("finish"));
    both.insert(both.end(), bad.begin(), bad.end());
    f.peer_writes(both);
    EXPECT_EQ(f.reason(), "invalid ordered payload");
    EXPECT_EQ(f.next(), kUp);
    EXPECT_EQ(f.next(), (ControlPacket{false, bytes(message("finish"))}));
    EXPECT_EQ(f.next(), std::nullopt);
  }
}

TEST_F(SessionFixture, AnUnsendableDatagramEndsTheSession) {
  ours->datagram_limit = 100;
  start();
  peer_writes(bytes("QVCTRL1"));
  EXPECT_EQ(next(), kUp);
  ASSERT_TRUE(motion->try_send(boost::system::error_code{}, bytes(message("move", 200))));
  EXPECT_EQ(reason(), "datagram not sent");
}

TEST_F(SessionFixture, OrderedMessagesWaitForRoomAndAreNeverDropped) {
  start();
  peer_writes(bytes("QVCTRL1"));
  // Far more than the 64 places of the receive queue, before the host reads.
  for (int i = 0; i < 150; ++i) peer_writes(frame(message("key", static_cast<std::size_t>(i))));
  EXPECT_EQ(next(), kUp);
  for (int i = 0; i < 150; ++i)
    ASSERT_EQ(next(), (ControlPacket{false, bytes(message("key", static_cast<std::size_t>(i)))})) << i;
  ASSERT_TRUE(motion->try_send(boost::system::error_code{}, bytes(message("hover"))));
  EXPECT_EQ(run(theirs->receive_datagram()), bytes(message("hover"))) << "the session still runs";
}

}  // namespace
