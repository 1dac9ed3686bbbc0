// Settling after a close: windows put back at once, a full-screen window
// moved only 1.2 s after it left full screen, minimised and full-screen
// states given back once home, a window that closes meanwhile, an app that
// never moves its window, and the hub's subscription.

#include <gtest/gtest.h>

#include "StageWorld.hpp"
#include "host/signals/Hub.hpp"

namespace brimlock::host::testing {
namespace {

namespace ax = platform::accessibility;

// Closes a stage that holds simulated windows and steps the world's clock to see when and how they
// get home. `placed` puts a window on the stage directly, without running a placement, so a test
// can also change its record or its behaviour before the close. `close` makes the first attempt;
// the stage then stays settling while timed ticks retry, give states back or drop windows, until
// nothing is left or 4 s have passed. The tests check exact times and counts of attribute sets, so
// they depend on the tick of 0.25 s.
struct Settling : ::testing::Test {
  StageWorld w;
  std::shared_ptr<MacPhoneStage> stage = w.ready();
  Rect b = w.stageDisplay(*stage)->bounds;
  Rect onStage() const { return {b.x, b.y + 25, 390, 844}; }

  // A window that came from `home` and now stands on the stage.
  ax::Element placed(std::uint32_t number, Rect home, std::function<void(sim::Window&)> tune = {}) {
    auto e = w.window(number, 77, home);
    w.place(*stage, number, e);
    w.at(number).frame = onStage();
    if (tune) tune(w.at(number));
    return e;
  }
  bool settled() { return !stage->isSettling(); }
};

TEST_F(Settling, AllHomeAtOnceEndsOnTheFirstTickAndKeepsTheDisplay) {
  auto a = placed(80, {100, 100, 500, 400});
  auto c = placed(81, {1600, 200, 700, 500});
  bool done = false;
  const auto start = w.rt.now();
  platform::Task::start(
      [s = stage, &done](platform::CancelToken) -> QCoro::Task<void> {
        co_await s->settled();
        done = true;
      },
      w.rt);
  stage->close(true);
  // Read without advancing the clock: the close itself sends the windows home.
  EXPECT_EQ(w.at(80).frame, (Rect{100, 100, 500, 400}));
  EXPECT_EQ(w.at(81).frame, (Rect{1600, 200, 700, 500}));
  // Being home is not enough to end it; that is noticed on the first tick, 0.25 s later.
  EXPECT_TRUE(stage->isSettling());
  w.rt.runPending();
  EXPECT_FALSE(done);
  ASSERT_TRUE(w.until([&] { return settled(); }, platform::seconds(1)));
  EXPECT_EQ(w.rt.now() - start, platform::seconds(0.25));
  // Lets the task waiting on `settled()` resume; ending the settling does not by itself show that
  // it ran.
  w.rt.runPending();
  EXPECT_TRUE(done);
  EXPECT_EQ(w.sets(a, "AXPosition").size(), 1u);  // the close's, no retry
  EXPECT_EQ(w.sets(c, "AXPosition").size(), 1u);
  EXPECT_EQ(w.mac.activities.size(), 1u);  // the display is kept now
  EXPECT_TRUE(w.displays.keptScreen);
}

TEST_F(Settling, AFullScreenWindowIsMovedOnly1point2SecondsAfterLeavingIt) {
  auto e = placed(82, {100, 100, 500, 400});
  w.mac.setFullScreen(w.at(82), true);
  const auto start = w.rt.now();
  stage->close(true);
  EXPECT_FALSE(w.at(82).fullScreen);
  EXPECT_TRUE(w.sets(e, "AXPosition").empty());
  ASSERT_TRUE(w.until([&] { return !w.sets(e, "AXPosition").empty(); }));
  // With ticks 0.25 s apart, the first one past 1.2 s falls at 1.25 s; the bounds also admit the
  // one at 1.5 s.
  EXPECT_GE(w.rt.now() - start, std::chrono::milliseconds(1190));
  EXPECT_LE(w.rt.now() - start, std::chrono::milliseconds(1510));
  ASSERT_TRUE(w.until([&] { return settled(); }));
  EXPECT_EQ(w.at(82).frame, (Rect{100, 100, 500, 400}));
  EXPECT_FALSE(w.at(82).fullScreen);  // it was not in full screen before the stage
}

TEST_F(Settling, MinimisedAndFullScreenStatesComeBackOnceHome) {
  struct Case {
    bool minimized, fullScreen;
    std::vector<std::string> after;  // the state sets once home, in order
  };
  for (const auto& c : {Case{true, true, {"AXMinimized", "AXFullScreen"}}, Case{false, true, {"AXFullScreen"}},
                        Case{true, false, {"AXMinimized"}}}) {
    StageWorld x;
    auto s = x.ready();
    ASSERT_TRUE(s);
    const auto bounds = x.stageDisplay(*s)->bounds;
    auto e = x.window(83, 77, {100, 100, 500, 400});
    x.place(*s, 83, e);
    // Set on the stage's record, not on the window: these stand for its states before it came to
    // the stage, and the close reads them from there.
    s->stackList().back().minimized = c.minimized;
    s->stackList().back().fullScreen = c.fullScreen;
    x.at(83).frame = {bounds.x, bounds.y + 25, 390, 844};
    // Only sets made from the close onwards are looked at below.
    const auto before = x.tree.sets.size();
    s->close(false);
    ASSERT_TRUE(x.until([&] { return !s->isSettling(); }));
    std::vector<std::string> states;
    for (std::size_t i = before; i < x.tree.sets.size(); ++i) {
      const auto& [element, name, value] = x.tree.sets[i];
      // Sets to false are passed over: only giving a state back counts, and the order in the log
      // is the order tested.
      if (element == e && (name == "AXMinimized" || name == "AXFullScreen") && value == ax::Value(true))
        states.push_back(name);
    }
    EXPECT_EQ(states, c.after);
    EXPECT_TRUE(x.mac.activities.empty());  // not asked to keep the display
  }
}

TEST_F(Settling, AWindowClosedMeanwhileIsDropped) {
  // The move home would take 30 s, so the window cannot arrive before settling runs out.
  placed(84, {100, 100, 500, 400}, [](sim::Window& win) { win.frameDelay = platform::seconds(30); });
  stage->close(true);
  // Past the ticks at 0.25 s and 0.5 s; the next, at 0.75 s, falls within the 300 ms allowed
  // below.
  w.rt.advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(stage->isSettling());
  std::erase_if(w.mac.windows, [](const sim::Window& win) { return win.number == 84; });
  ASSERT_TRUE(w.until([&] { return settled(); }, std::chrono::milliseconds(300)));
  // Counted from the clock's origin, so below the 4 s limit even with the set-up included: the
  // missing window ended it, not the time.
  EXPECT_LT(w.rt.now().sinceOrigin, platform::seconds(4));
}

TEST_F(Settling, AnAppThatNeverMovesIsAskedUntilFourSecondsThenReminimised) {
  auto e = placed(85, {100, 100, 500, 400}, [](sim::Window& win) { win.immovable = true; });
  stage->stackList().back().minimized = true;
  const auto start = w.rt.now();
  stage->close(true);
  ASSERT_TRUE(w.until([&] { return settled(); }));
  EXPECT_EQ(w.rt.now() - start, platform::seconds(4));
  // The close's attempt, then one every 0.25 s from 0.25 s to 3.75 s.
  EXPECT_EQ(w.sets(e, "AXPosition").size(), 1u + 15u);
  // The state is given back although the window never got home.
  EXPECT_TRUE(w.at(85).minimized);
  EXPECT_EQ(w.at(85).frame, onStage());
  EXPECT_TRUE(w.displays.keptScreen);
}

TEST(SettlingHub, SubscribesForTheWindowsAndLetsGo) {
  StageWorld w;
  // Declared before the displays and the stage, so it is destroyed after them; they are given only
  // a raw pointer to it.
  auto hub = Hub::make(w.server.privateCalls());
  ASSERT_TRUE(hub);
  MacStageDisplays displays{
      StagePlatform{w.cg, w.screens, w.server, w.accessibility, w.events, w.power, w.rt, hub.get()}};
  auto stage = MacPhoneStage::make(displays, 390.0 / 844.0, protocol::PhoneViewport{390, 844});
  ASSERT_TRUE(stage);
  ASSERT_TRUE(w.await<bool>([stage] { return stage->prepare(); }).value_or(false));
  const auto b = w.stageDisplay(*stage)->bounds;
  // The 200 ms delay keeps the window away from home after the close, so there is something to
  // subscribe for.
  auto e =
      w.window(86, 77, {100, 100, 500, 400}, [](sim::Window& win) { win.frameDelay = std::chrono::milliseconds(200); });
  w.place(*stage, 86, e);
  w.at(86).frame = {b.x, b.y + 25, 390, 844};
  stage->close(false);
  w.rt.runPending();
  auto& ws = w.mac.state<sim::WindowServerState>();
  // Fatal, because the next line reads the last request.
  ASSERT_FALSE(ws.requests().empty());
  EXPECT_EQ(ws.requests().back(), (std::vector<std::uint32_t>{86}));
  ASSERT_TRUE(w.until([&] { return !stage->isSettling(); }));
  EXPECT_EQ(w.at(86).frame, (Rect{100, 100, 500, 400}));
  // Letting go shows as a last request with an empty list of windows.
  EXPECT_TRUE(ws.requests().back().empty());
}

}  // namespace
}  // namespace brimlock::host::testing
