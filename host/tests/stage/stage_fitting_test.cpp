// Fitting windows into the stage: the area for a window's minimum size (with
// the display grown when it is too small), the move and its confirmation,
// fixed-size windows, windows that go away, a second growth, the way back
// and leaving full screen.

#include <gtest/gtest.h>

#include "StageWorld.hpp"

namespace brimlock::host::testing {
namespace {

using platform::displays::Size;

// A prepared stage with an 844 x 908 display. The world is declared first because the stage and
// the bounds are made from it. `b` is a copy from before any growth, so area() keeps describing
// the 390 x 844 rectangle even after the display has grown.
struct Fitting : ::testing::Test {
  StageWorld w;
  std::shared_ptr<MacPhoneStage> stage = w.ready();
  Rect b = w.stageDisplay(*stage)->bounds;
  Rect area() const { return {b.x, b.y + 25, 390, 844}; }  // the streamed part of a 390 x 844 phone

  std::optional<Rect> fit(std::uint32_t number) {
    // The topmost entry of the stack is fitted, so a window must have been placed before; the
    // stack may not be empty here. A fit that gave none and one that did not end in time both come
    // back as none.
    auto p = stage->stackList().back();
    (void)number;
    auto s = stage;
    return w.await<std::optional<Rect>>([s, p] { return s->fit(p, s->revision); }).value_or(std::nullopt);
  }
};

TEST_F(Fitting, AResizableWindowTakesTheAreaAtOnce) {
  auto e = w.window(70, 77, {200, 100, 600, 500});
  w.place(*stage, 70, e);
  EXPECT_EQ(fit(70), area());
  EXPECT_EQ(w.at(70).frame, area());
  EXPECT_EQ(w.sets(e, "AXPosition").size(), 1u);  // one move
  // The window accepted the area, so no minimum was measured and the display had no reason to
  // grow.
  EXPECT_EQ(stage->measuredMinimum, (Size{0, 0}));
}

TEST_F(Fitting, AWindowWiderThanTheAreaGrowsTheDisplayAndEndsCentred) {
  auto e = w.window(71, 77, {200, 100, 1000, 500}, [](sim::Window& win) { win.minimumSize = Size{1000, 300}; });
  w.place(*stage, 71, e);
  auto reached = fit(71);
  ASSERT_TRUE(reached);
  // Each side grows to its margin plus the larger side of the new fitted size (1000 x 1991).
  EXPECT_EQ(w.stageDisplay(*stage)->bounds.size(), (Size{1991, 2048}));
  // At the phone's proportions a width of 1000 would need about 1000 * 844 / 390 = 2164 points of
  // height, more than the 2048 a display may have, so the height ends at 1991. The origin stays
  // where it was, which is why the old `b` still serves.
  EXPECT_EQ(*reached, (Rect{b.x, b.y + 25, 1000, 1991}));
  EXPECT_EQ(w.at(71).frame, *reached);
  // Each side is the larger of the window's minimum and the area: 1000 against 390, and 300
  // against 844.
  EXPECT_EQ(stage->measuredMinimum, (Size{1000, 844}));
  EXPECT_FALSE(stage->growing());
}

TEST_F(Fitting, FixedSizeWindowsAreCentredOrGrowTheDisplay) {
  struct Case {
    Size size;
    Size display;
  };
  // 300 x 400 fits into 390 x 844 and leaves the display alone; 1200 is wider than 390 and forces
  // the growth. Each case has its own world, since a grown display would change the next case.
  for (const auto& c : {Case{{300, 400}, {844, 908}}, Case{{1200, 700}, {1991, 2048}}}) {
    StageWorld x;
    auto s = x.ready();
    ASSERT_TRUE(s);
    auto e = x.window(72, 77, {100, 100, c.size.width, c.size.height}, [](sim::Window& win) { win.fixedSize = true; });
    x.place(*s, 72, e);
    auto p = s->stackList().back();
    auto reached = x.await<std::optional<Rect>>([s, p] { return s->fit(p, s->revision); }).value_or(std::nullopt);
    ASSERT_TRUE(reached) << c.size.width;
    EXPECT_EQ(x.stageDisplay(*s)->bounds.size(), c.display);
    const auto frame = x.at(72).frame;
    EXPECT_EQ(frame.size(), c.size);  // never resized
    // The size cannot follow the area, so the centres are compared, with 1 point of room for
    // rounding.
    EXPECT_NEAR(frame.x + frame.width / 2, reached->x + reached->width / 2, 1);
    EXPECT_NEAR(frame.y + frame.height / 2, reached->y + reached->height / 2, 1);
  }
}

TEST_F(Fitting, AWindowClosedMidFitGivesNone) {
  // The new frame would take 10 s to show, so the fit is still waiting for its confirmation when
  // the window disappears.
  auto e = w.window(73, 77, {200, 100, 600, 500}, [](sim::Window& win) { win.frameDelay = platform::seconds(10); });
  w.place(*stage, 73, e);
  auto p = stage->stackList().back();
  auto s = stage;
  // The outer optional says whether the fit has ended, the inner one holds its answer. Without the
  // two levels, "still running" and "ended with none" would look alike.
  auto result = std::make_shared<std::optional<std::optional<Rect>>>();
  platform::Task::start(
      [s, p, result](platform::CancelToken) -> QCoro::Task<void> { *result = co_await s->fit(p, s->revision); }, w.rt);
  w.rt.advance(std::chrono::milliseconds(100));
  std::erase_if(w.mac.windows, [](const sim::Window& win) { return win.number == 73; });
  // One second is far below the 10 s frame delay, so the fit must notice the missing window rather
  // than wait the delay out.
  ASSERT_TRUE(w.until([&] { return result->has_value(); }, platform::seconds(1)));
  EXPECT_EQ(**result, std::nullopt);
}

TEST_F(Fitting, ASecondGrowthIsRefusedWhileTheFirstRuns) {
  // The slow mode change holds the first growth open: 30 ms into the 300 ms it is certain to be
  // under way.
  w.virtualDisplays.modeDelay = std::chrono::milliseconds(300);
  auto s = stage;
  auto first = std::make_shared<std::optional<std::optional<Rect>>>();
  platform::Task::start(
      [s, first](platform::CancelToken) -> QCoro::Task<void> {
        *first = co_await s->fitArea({1000, 844}, s->revision);
      },
      w.rt);
  w.rt.advance(std::chrono::milliseconds(30));
  ASSERT_TRUE(stage->growing());
  auto second =
      w.await<std::optional<Rect>>([s] { return s->fitArea({1100, 844}, s->revision); }, std::chrono::milliseconds(10));
  // The await allowed a single 10 ms step, so a value here proves that the second request did not
  // queue behind the first. The value itself is none: refused.
  ASSERT_TRUE(second) << "answered at once";
  EXPECT_FALSE(*second);
  ASSERT_TRUE(w.until([&] { return first->has_value(); }));
  EXPECT_TRUE(first->value());
  EXPECT_FALSE(stage->growing());
}

TEST_F(Fitting, RestoreLeavesWindowsTheUserMovedAndOnlyLeavesFullScreen) {
  // Placed from the external display, then moved back there by the user.
  auto e = w.window(74, 77, {1600, 100, 800, 600});
  w.place(*stage, 74, e);
  EXPECT_EQ(stage->stackList().back().display, StageWorld::external);
  bool left = false;
  // Not forced, and the window is no longer on the stage, so its present place counts as the
  // user's choice.
  EXPECT_FALSE(stage->restore(stage->stackList().back(), false, left));
  EXPECT_EQ(w.at(74).frame, (Rect{1600, 100, 800, 600}));
  // Forced, or on the stage: back to its frame, moved with its display.
  w.at(74).frame = area();
  // The window stood 160 points right of its display's edge (1600 - 1440). With the display now at
  // 1540 it belongs at 1540 + 160 = 1700.
  w.mac.display(StageWorld::external)->bounds.x += 100;
  EXPECT_EQ(stage->restore(stage->stackList().back(), false, left), (Rect{1700, 100, 800, 600}));
  EXPECT_EQ(w.at(74).frame, (Rect{1700, 100, 800, 600}));
  EXPECT_FALSE(left);
  // In full screen it is only taken out.
  w.at(74).frame = area();
  w.mac.setFullScreen(w.at(74), true);
  EXPECT_TRUE(stage->restore(stage->stackList().back(), true, left));
  // `left` tells the caller that the window was just taken out of full screen. Its frame is still
  // the stage area, so the way home remains to be done.
  EXPECT_TRUE(left);
  EXPECT_FALSE(w.at(74).fullScreen);
  EXPECT_EQ(w.at(74).frame, area());

  // The home display: the largest overlap, the earlier display on a tie.
  w.mac.display(StageWorld::external)->bounds.x -= 100;
  // From 1240 to 1640 with the displays meeting at 1440 again: 200 points on either side. The tie
  // goes to the main display, which is listed first.
  auto straddling = w.window(75, 77, {1240, 100, 400, 300});
  EXPECT_EQ(w.place(*stage, 75, straddling).display, StageWorld::mainDisplay);
}

TEST_F(Fitting, LeavingFullScreenWaitsForTheWindowToSettle) {
  struct Case {
    const char* what;
    platform::Duration away;
    bool jitters;
    std::optional<platform::Duration> after;  // none: fails at 3 s
  };
  // A window that leaves the list for 500 ms is settled 60 ms after its return. One that never
  // leaves is accepted when the 3 s run out, while one whose frame keeps changing is refused at
  // that same moment.
  const Case cases[] = {
      {"leaves the list a while", std::chrono::milliseconds(500), false, std::chrono::milliseconds(560)},
      {"never leaves the list", {}, false, std::chrono::seconds(3)},
      {"frames keep differing", {}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    StageWorld x;
    auto s = x.ready();
    ASSERT_TRUE(s);
    const auto bounds = x.stageDisplay(*s)->bounds;
    auto e = x.window(76, 77, {bounds.x, bounds.y + 25, 390, 844},
                      [&](sim::Window& win) { win.fullScreenExitAway = c.away; });
    x.mac.setFullScreen(x.at(76), true);
    x.place(*s, 76, e);
    auto p = s->stackList().back();
    EXPECT_TRUE(p.fullScreen);
    platform::Task jitter;
    if (c.jitters)
      jitter = platform::Task::start(
          [&x](platform::CancelToken token) -> QCoro::Task<void> {
            // Every 30 ms the window shifts by 3 points. Both rectangles move together, so the
            // shifting goes on whether the full screen or the windowed one is in use.
            while (co_await x.rt.sleep(std::chrono::milliseconds(30), token))
              if (auto* win = x.mac.window(76)) win->frame.x += 3, win->windowedFrame.x += 3;
          },
          x.rt);
    const auto start = x.rt.now();
    auto got = x.await<std::optional<MacWindow>>([s, p] { return s->leaveFullScreen(p, s->revision); });
    // The jitter task refers to this case's world and must be stopped before that world ends.
    jitter.cancel();
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->has_value(), c.after.has_value()) << c.what;
    const auto took = x.rt.now() - start;
    // Virtual time moves in steps of 10 ms, so the durations can be compared exactly.
    EXPECT_EQ(took, c.after.value_or(std::chrono::seconds(3))) << c.what;
  }
}

}  // namespace
}  // namespace brimlock::host::testing
