// The stage model: its requested size from the aspect and viewport, the
// readiness wait, the viewport change with its roll-back, the intent that
// catches a new window, and the close.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "StageWorld.hpp"

namespace brimlock::host::testing {
namespace {

TEST(PhoneStage, RequestedSizeFromAspectAndViewport) {
  struct Case {
    double aspect;
    std::optional<protocol::PhoneViewport> viewport;
    std::optional<protocol::PhoneViewport> requested;  // none: no stage
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.3, std::nullopt, protocol::PhoneViewport{600, 1333}},
      {3.0, std::nullopt, protocol::PhoneViewport{1320, 600}},
      {1.5, std::nullopt, protocol::PhoneViewport{900, 600}},
      {nan, std::nullopt, std::nullopt},
      {0.3, protocol::PhoneViewport{100, 800}, protocol::PhoneViewport{600, 1333}},
      {0.3, protocol::PhoneViewport{120, 120}, protocol::PhoneViewport{120, 120}},
      {0.3, protocol::PhoneViewport{4096, 4096}, protocol::PhoneViewport{4096, 4096}},
  };
  for (const auto& c : cases) {
    StageWorld w;
    auto stage = w.make(c.aspect, c.viewport);
    ASSERT_EQ(stage != nullptr, c.requested.has_value()) << c.aspect;
    if (stage) {
      EXPECT_EQ(stage->requested, *c.requested) << c.aspect;
    }
  }
}

TEST(PhoneStage, PrepareAppliesTheReadySizeAndWaitsForIt) {
  StageWorld w;
  w.virtualDisplays.modeDelay = std::chrono::milliseconds(120);  // the mode settles late
  auto stage = w.make();
  ASSERT_TRUE(stage);
  EXPECT_EQ(w.cg.bounds(stage->screenID()).size(), (platform::displays::Size{0, 0}));
  w.rt.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(w.cg.bounds(stage->screenID()).size(), (platform::displays::Size{843, 908}));
  EXPECT_EQ(stage->sourceRect(), protocol::Rect{});
  w.events.warpCursor({100, 100});  // on the main display: left alone
  const auto start = w.rt.now();
  ASSERT_TRUE(w.await<bool>([stage] { return stage->prepare(); }).value_or(false));
  EXPECT_GE(w.rt.now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(w.stageDisplay(*stage)->bounds.size(), (platform::displays::Size{844, 908}));
  EXPECT_EQ(stage->sourceRect(), protocol::Rect::make(0, 25, 390, 844));
  EXPECT_TRUE(stage->isUsable());
  EXPECT_EQ(w.mac.state<sim::EventsState>().warps.size(), 1u);

  // A pointer on the stage display outside the streamed part is brought in.
  const auto b = w.stageDisplay(*stage)->bounds;
  w.events.warpCursor({b.x + 700, b.y + 5});
  stage->keepPointerInside();
  EXPECT_EQ(w.mac.state<sim::EventsState>().pointer, (platform::events::Location{b.x + 389, b.y + 25}));

  // A refused size ends the wait at once.
  StageWorld refused;
  auto other = refused.make();
  ASSERT_TRUE(other);
  refused.virtualDisplays.refusesSettings = true;
  EXPECT_EQ(refused.await<bool>([other] { return other->prepare(); }), false);
}

TEST(PhoneStage, IntentsWithinAFifthOfASecondAreOne) {
  StageWorld w;
  auto stage = w.ready();
  ASSERT_TRUE(stage);
  const auto b = w.stageDisplay(*stage)->bounds;
  w.place(*stage, 50, w.window(50, 77, {b.x, b.y + 25, 390, 844}));
  stage->expectNewWindow();
  ASSERT_TRUE(stage->intent);
  const auto first = stage->intent->until;
  EXPECT_TRUE(stage->intent->known.contains(50));
  w.rt.advance(std::chrono::milliseconds(100));
  stage->expectNewWindow();
  EXPECT_EQ(stage->intent->until, first);
  w.rt.advance(std::chrono::milliseconds(200));
  stage->expectNewWindow();
  EXPECT_EQ(stage->intent->until, first + std::chrono::milliseconds(300));
  stage->stopFollowing();
  EXPECT_FALSE(stage->intent);
  // A top window off the streamed part makes no intent.
  w.at(50).frame = {b.x + 500, b.y + 25, 300, 300};
  stage->expectNewWindow();
  EXPECT_FALSE(stage->intent);
}

TEST(PhoneStage, ResizeRefits_AndIsRefusedWhileTheDisplayGrows) {
  StageWorld w;
  auto stage = w.ready();
  ASSERT_TRUE(stage);
  // No placed window: the new viewport is fitted into the area.
  EXPECT_EQ(w.await<bool>([stage] { return stage->resize(400, 800); }), true);
  EXPECT_EQ(stage->requested, (protocol::PhoneViewport{400, 800}));
  EXPECT_EQ(stage->sourceRect(), protocol::Rect::make(0, 25, 400, 800));
  EXPECT_FALSE(stage->changing());
  // Out of range.
  EXPECT_EQ(w.await<bool>([stage] { return stage->resize(119, 800); }), false);

  // A viewport that needs a bigger display, with the growth settling late:
  // meanwhile a resize is refused and changes nothing.
  w.virtualDisplays.modeDelay = std::chrono::milliseconds(300);
  auto growing = std::make_shared<std::optional<bool>>();
  platform::Task::start(
      [stage, growing](platform::CancelToken) -> QCoro::Task<void> { *growing = co_await stage->resize(1200, 900); },
      w.rt);
  w.rt.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(stage->growing());
  EXPECT_EQ(w.await<bool>([stage] { return stage->resize(500, 500); }, std::chrono::milliseconds(10)), false);
  EXPECT_EQ(stage->requested, (protocol::PhoneViewport{1200, 900}));
  ASSERT_TRUE(w.until([&] { return growing->has_value(); }));
  EXPECT_EQ(*growing, true);
  EXPECT_FALSE(stage->growing());
  EXPECT_EQ(w.stageDisplay(*stage)->bounds.size(), (platform::displays::Size{1200, 1257}));
}

TEST(PhoneStage, AFailedResizeRollsBack) {
  // Without a placed window the old viewport always comes back.
  {
    StageWorld w;
    auto stage = w.ready();
    ASSERT_TRUE(stage);
    w.virtualDisplays.refusesSettings = true;  // the display cannot grow
    EXPECT_EQ(w.await<bool>([stage] { return stage->resize(2000, 2000); }), false);
    EXPECT_EQ(stage->requested, (protocol::PhoneViewport{390, 844}));
    EXPECT_FALSE(stage->growing());
    EXPECT_FALSE(stage->changing());
  }
  // With one, a fit cut short by newer work keeps the newer work's viewport;
  // a fit that fails on its own puts the old viewport and frame back.
  {
    StageWorld w;
    auto stage = w.ready();
    ASSERT_TRUE(stage);
    const auto b = w.stageDisplay(*stage)->bounds;
    const Rect frame{b.x, b.y + 25, 390, 844};
    auto element = w.window(60, 77, frame, [](sim::Window& win) { win.immovable = true; });
    w.place(*stage, 60, element);
    auto outcome = std::make_shared<std::optional<bool>>();
    platform::Task::start(
        [stage, outcome](platform::CancelToken) -> QCoro::Task<void> { *outcome = co_await stage->resize(500, 844); },
        w.rt);
    w.rt.advance(std::chrono::milliseconds(100));
    stage->beginRevision();  // another placement begins
    stage->requested = {420, 844};
    ASSERT_TRUE(w.until([&] { return outcome->has_value(); }));
    EXPECT_EQ(*outcome, false);
    EXPECT_EQ(stage->requested, (protocol::PhoneViewport{420, 844}));

    w.at(60).immovable = true;
    EXPECT_EQ(w.await<bool>([stage] { return stage->resize(500, 844); }), false);
    EXPECT_EQ(stage->requested, (protocol::PhoneViewport{420, 844}));
    EXPECT_EQ(w.at(60).frame, frame);
  }
}

TEST(PhoneStage, CloseRunsOnce) {
  StageWorld w;
  auto stage = w.ready();
  ASSERT_TRUE(stage);
  int cleared = 0;
  stage->buttonsChanged = [&](std::optional<PhoneStage::Rect> r) { cleared += !r; };
  stage->closeCluster = PhoneStage::Rect::make(0, 0, 10, 10);
  stage->close(true);
  stage->close(true);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(w.mac.activities.size(), 1u);
  EXPECT_FALSE(stage->isUsable());
  EXPECT_EQ(w.await<bool>([stage] { return stage->prepare(); }), false);
}

}  // namespace
}  // namespace brimlock::host::testing
