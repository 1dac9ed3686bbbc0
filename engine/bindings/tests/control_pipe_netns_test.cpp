// A control pipe pair through the bindings across two network namespaces:
// route 1 over a 10.x link, route 3 over a 100.64.x link. listen and connect
// make their sockets on the calling thread, so each runs inside its side's
// namespace.
#include <gtest/gtest.h>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using namespace BrimlockEngine;
using namespace std::chrono_literals;
using brimlock::testing::Actor;
using brimlock::testing::awaited;
using brimlock::testing::NetnsPair;
using brimlock::testing::Pending;
using Bytes = std::vector<std::uint8_t>;

Bytes message(const std::string& kind, int n = 0) {
  const std::string s =
      R"({"session":"00000000-0000-0000-0000-000000000000","region":"00000000-0000-0000-0000-000000000000","action":{")" +
      kind + R"(":{"n":)" + std::to_string(n) + "}}}";
  return Bytes(s.begin(), s.end());
}
// The pipe's first packet once its handshake and preamble are done: ordered
// and empty, a signal rather than a message.
const ControlPacket kUp{false, {}};

struct ControlPipeNetns : ::testing::Test {
  void SetUp() override {
    if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
    pair = std::make_unique<NetnsPair>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(pair->ok());
    installAsyncExecutor({[this](std::function<void()> w) { general.post(std::move(w)); },
                          [this](std::function<void()> w) { resume.post(std::move(w)); }});
  }
  std::optional<ControlPacket> next(const std::shared_ptr<ControlPipe>& pipe) { return awaited(pipe->receive()); }

  // a listens in namespace a, b connects from namespace b, on `route`.
  void start(const std::shared_ptr<ControlPipe>& a, const std::shared_ptr<ControlPipe>& b, std::uint8_t route) {
    const auto address = route == 1 ? pair->local_a : pair->overlay_a;
    const auto port = pair->in_a([&] { return a->listen(b->certificate(), route); });
    ASSERT_TRUE(port);
    ASSERT_TRUE(pair->in_b([&] { return b->connect(a->certificate(), {address}, *port, route); }));
  }

  std::unique_ptr<NetnsPair> pair;
  Actor general;
  Actor resume;
};

TEST_F(ControlPipeNetns, BothRoutesCarryBothLanesAfterTheUpSignal) {
  for (const std::uint8_t route : {1, 3}) {
    SCOPED_TRACE(int(route));
    auto a = createControlPipe().value();
    auto b = createControlPipe().value();
    ASSERT_TRUE(b->send(message("finish"), false)) << "queued before the start";
    start(a, b, route);
    EXPECT_EQ(next(a), kUp);
    EXPECT_EQ(next(b), kUp);
    EXPECT_EQ(next(a), (ControlPacket{false, message("finish")}));

    for (int i = 0; i < 20; ++i) ASSERT_TRUE(a->send(message("key", i), false));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(next(b), (ControlPacket{false, message("key", i)}));
    // Datagrams may be lost in principle; on a quiet veth link they arrive.
    ASSERT_TRUE(b->send(message("move", 1), true));
    EXPECT_EQ(next(a), (ControlPacket{true, message("move", 1)}));
    ASSERT_TRUE(a->send(message("hover", 2), true));
    EXPECT_EQ(next(b), (ControlPacket{true, message("hover", 2)}));
  }
}

TEST_F(ControlPipeNetns, SixteenMotionSendsWaitForTheStartAndTheSeventeenthIsRefused) {
  auto a = createControlPipe().value();
  auto b = createControlPipe().value();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(b->send(message("move", i), true)) << i;
  EXPECT_FALSE(b->send(message("move", 16), true));
  EXPECT_TRUE(b->send(message("down"), false)) << "the ordered queue is its own";
  start(a, b, 1);
  EXPECT_EQ(next(a), kUp);
  std::vector<int> moves;
  bool ordered = false;
  for (int i = 0; i < 17; ++i) {
    auto packet = next(a);
    ASSERT_TRUE(packet) << i;
    if (packet->motion) {
      moves.push_back(i);
    } else {
      EXPECT_EQ(packet->bytes, message("down"));
      ordered = true;
    }
  }
  EXPECT_EQ(moves.size(), 16u);
  EXPECT_TRUE(ordered);
  // Once running, the motion queue drains: more than sixteen sends go on
  // being taken (each awaited, so a loaded machine cannot refill the queue).
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(b->send(message("move", 100 + i), true)) << i;
    EXPECT_EQ(next(a), (ControlPacket{true, message("move", 100 + i)})) << i;
  }
}

TEST_F(ControlPipeNetns, ClosingOneEndEndsBothReceivesAfterWhatArrivedAndSendsFail) {
  auto a = createControlPipe().value();
  auto b = createControlPipe().value();
  start(a, b, 3);
  EXPECT_EQ(next(a), kUp);
  EXPECT_EQ(next(b), kUp);
  Pending waiting(b->receive());
  ASSERT_TRUE(a->send(message("finish"), false));
  EXPECT_EQ(waiting.get(), (ControlPacket{false, message("finish")}));

  Pending pending(a->receive());
  EXPECT_FALSE(pending.ready(100ms));
  b->close();
  EXPECT_EQ(pending.get(), std::nullopt) << "the peer's close ends the pipe";
  EXPECT_EQ(next(b), std::nullopt);
  EXPECT_FALSE(b->send(message("down"), false));
  EXPECT_EQ(next(a), std::nullopt) << "and stays ended";
  b->close();
}

}  // namespace
