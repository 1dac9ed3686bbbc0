// Waiting for windows in virtual time: when the waiter looks again (ticks
// with and without a hub, notifications, the deadline) and what it answers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "WindowStreams.hpp"
#include "host/signals/WindowWatch.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"

namespace brimlock::host {
namespace {

using platform::seconds;
using Windows = std::vector<std::uint32_t>;

struct World {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimSymbols symbols{mac};
  platform::sim::WindowServerState& server = mac.state<platform::sim::WindowServerState>();
  std::unique_ptr<Hub> hub = Hub::make(symbols);

  // Milliseconds of virtual time at each look at the condition.
  std::vector<long> looks;
  bool holds = false;
  std::optional<bool> answer;
  platform::CancelSource cancel;

  long nowMs() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(rt.now().sinceOrigin).count());
  }
  platform::Task wait(bool withHub, double within, double every) {
    Hub* h = withHub ? hub.get() : nullptr;
    return platform::Task::start(
        [this, h, within, every](platform::CancelToken) -> QCoro::Task<void> {
          answer = co_await waitForWindows(
              h, {5}, seconds(within), seconds(every),
              [this] {
                looks.push_back(nowMs());
                return holds;
              },
              cancel.token(), rt);
        },
        rt);
  }
};

TEST(WaitForWindows, LooksAgainAtEveryTickAndAtTheDeadline) {
  struct Case {
    const char* name;
    bool hub;
    double within, every;
    std::vector<long> looks;
  };
  const Case cases[] = {
      {"with a hub, every 0.05 s ticks at 0.25 s", true, 1, 0.05, {0, 250, 500, 750, 1000}},
      {"with a hub, every 0.1 s ticks at 0.5 s", true, 1, 0.1, {0, 500, 1000}},
      {"with a hub, every 0.25 s stays 1.25 s: only the deadline", true, 0.25, 0.25, {0, 250}},
      {"without a hub, every 0.1 s", false, 1, 0.1, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
      {"without a hub, every 0.05 s for 0.25 s", false, 0.25, 0.05, {0, 50, 100, 150, 200, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    ASSERT_TRUE(world.hub);
    world.wait(c.hub, c.within, c.every);
    world.rt.runUntilIdle();
    EXPECT_EQ(world.looks, c.looks);
    EXPECT_EQ(world.answer, false) << "the condition never held";
    EXPECT_EQ(world.rt.pendingTimers(), 0u) << "the ticker and the deadline are gone";
    if (c.hub) {
      EXPECT_EQ(world.server.requests(), (std::vector<Windows>{{5}, {}})) << "subscribed, then not";
    }
  }
}

TEST(WaitForWindows, AConditionThatHoldsAnswersAtOnceWithNoWatch) {
  World world;
  world.holds = true;
  world.wait(true, 1, 0.05);
  world.rt.runPending();
  EXPECT_EQ(world.answer, true);
  EXPECT_EQ(world.looks, std::vector<long>{0});
  EXPECT_EQ(world.rt.pendingTimers(), 0u);
  EXPECT_TRUE(world.server.requests().empty());
}

TEST(WaitForWindows, ANotificationWakesTheWaiterOncePerBurst) {
  World world;
  world.wait(true, 1, 0.05);
  world.rt.advance(seconds(0.1));
  for (std::uint32_t i = 0; i < 50; ++i) world.server.fire(806, Windows{5});  // moved
  world.server.fire(806, Windows{6});                                         // not watched
  world.rt.runPending();
  EXPECT_EQ(world.looks, (std::vector<long>{0, 100})) << "one look for the burst";
  world.holds = true;
  world.rt.advance(seconds(0.05));
  world.server.fire(816, Windows{5});  // ordered out
  world.rt.runPending();
  EXPECT_EQ(world.answer, true);
  EXPECT_EQ(world.looks, (std::vector<long>{0, 100, 150}));
  EXPECT_EQ(world.rt.pendingTimers(), 0u);
  EXPECT_EQ(world.server.requests().back(), Windows{});
}

TEST(WaitForWindows, EndsAtTheDeadlineOrWhenCancelled) {
  World world;
  world.wait(true, 0.25, 0.25);
  world.rt.advance(seconds(0.24));
  EXPECT_FALSE(world.answer.has_value());
  world.rt.advance(seconds(0.01));
  EXPECT_EQ(world.answer, false) << "false after 0.25 s";

  World cancelled;
  cancelled.wait(false, 10, 1);
  cancelled.rt.advance(seconds(2.5));
  cancelled.holds = true;  // the cancelled waiter answers the condition as it is then
  cancelled.cancel.cancel();
  cancelled.rt.runPending();
  EXPECT_EQ(cancelled.answer, true);
  EXPECT_EQ(cancelled.looks, (std::vector<long>{0, 1000, 2000, 2500}));
  EXPECT_EQ(cancelled.rt.pendingTimers(), 0u);
}

}  // namespace
}  // namespace brimlock::host

namespace brimlock::host {
namespace {

TEST(AppSignals, YieldsAppForEachOfItsNotificationsUntilStopped) {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimAccessibility access{mac};
  auto& tree = mac.state<platform::sim::AccessibilityState>();
  auto window = tree.add(tree.app(30), {{"AXRole", "AXWindow"}});
  WindowEventStream stream(rt.main());
  auto signals = AppSignals::make(access, 30, stream.continuation());
  ASSERT_TRUE(signals);
  for (const char* name : {"AXWindowCreated", "AXFocusedWindowChanged", "AXMainWindowChanged", "AXApplicationShown",
                           "AXApplicationActivated"}) {
    SCOPED_TRACE(name);
    tree.post(window, name);
    EXPECT_EQ(testing::takeNow(stream, rt), WindowEvent{WindowEvent::Kind::app});
  }
  tree.post(window, "AXTitleChanged");
  EXPECT_EQ(testing::takeNow(stream, rt), std::nullopt) << "not one of its notifications";

  // A watch's end stops the app's signals on the main actor, after the call.
  std::shared_ptr<AppSignals> shared = std::move(signals);
  stopWindowWatch({}, {}, nullptr, 0, shared, rt.main());
  tree.post(window, "AXWindowCreated");
  EXPECT_EQ(testing::takeNow(stream, rt), WindowEvent{WindowEvent::Kind::app}) << "still attached until then";
  tree.post(window, "AXWindowCreated");
  EXPECT_EQ(testing::takeNow(stream, rt), std::nullopt);

  tree.observerFails.insert(31);
  EXPECT_FALSE(AppSignals::make(access, 31, stream.continuation()));
}

}  // namespace
}  // namespace brimlock::host
