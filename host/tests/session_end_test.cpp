// Ending a session and quitting: the order of the end's calls, a second
// end, relock against an already locked Mac, a pending request closed
// without an answer, the privacy cover's end button, and the quit.

#include <gtest/gtest.h>

#include "SessionWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::SessionWorld;

TEST(EndSession, TakesTheSessionDownAndPutsTheMacBack) {
  struct Row {
    const char* name;
    bool locked;       // the Mac is locked when the session ends
    bool holding;      // a hold takes the session over
    bool pointerKept;  // the pointer's home is kept for the hold
    int relocks;       // lock tasks queued
    int hides;         // the cover lifted here
  };
  const Row rows[] = {
      {"relock of an unlocked Mac", false, false, false, 1, 0},
      {"already locked", true, false, false, 0, 1},
      {"held, unlocked", false, true, true, 1, 0},
      {"held, locked", true, true, true, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s;
    const auto start = s.live();
    auto& model = s.m();
    model.relocks = true;
    model.pointerHome = QPointF(100, 100);
    if (row.locked) s.w.mac.setLocked(true);
    const auto hides = s.w.neighbours.privacy->hides;
    const auto generation = model.generation;
    auto capture = model.capture;
    ASSERT_TRUE(model.sessionActivity);
    const auto activity = *model.sessionActivity;
    model.endSession("已结束", row.holding);
    EXPECT_TRUE(s.sentFinish());
    EXPECT_EQ(model.pointerHome.has_value(), row.pointerKept);
    EXPECT_EQ(model.pendingRelocks, row.relocks);
    EXPECT_EQ(s.w.neighbours.privacy->hides - hides, row.hides);
    EXPECT_NE(model.generation, generation);
    EXPECT_FALSE(model.relocks);
    EXPECT_EQ(model.launcher, nullptr);
    EXPECT_EQ(s.launcher()->calls.back(), "reset");
    EXPECT_EQ(model.peer, nullptr);
    EXPECT_EQ(s.pc().iceConnectionState(), platform::webrtc::IceConnectionState::closed);
    EXPECT_EQ(model.capture, nullptr);
    EXPECT_EQ(model.sessionActivity, std::nullopt);
    EXPECT_FALSE(s.w.mac.activities.contains(activity));
    ASSERT_TRUE(model.lastSession);
    EXPECT_EQ(model.lastSession->id, start.request);
    EXPECT_EQ(model.lastSession->until, s.now() + 60s);
    EXPECT_FALSE(*model.sharing);
    EXPECT_EQ(model.statusMessage.get(), "已结束");

    // A second end finds nothing to take down, but brings the pointer home.
    const auto ended = model.generation;
    model.pointerHome = QPointF(100, 100);
    model.endSession("再次结束", false);
    EXPECT_NE(model.generation, ended);
    EXPECT_FALSE(model.pointerHome);
    EXPECT_EQ(model.pendingRelocks, row.relocks) << "nothing more to lock";
    EXPECT_EQ(model.statusMessage.get(), "再次结束");
    s.w.rt.runUntil([&] { return capture.use_count() == 1; }, 2000ms);
    s.w.rt.advance(3s);
    EXPECT_EQ(model.pendingRelocks, 0);
    EXPECT_TRUE(s.w.mac.locked()) << "the Mac the phone unlocked is locked again";
  }
}

TEST(EndSession, AViewOnlyAttemptLeavesTheLastSessionAndClosesAPendingRequestUnanswered) {
  SessionWorld s;
  s.trust(s.phone, session::DeviceGrant::ask);
  const auto envelope = s.offer(s.phone, SessionWorld::shape());
  auto [dialed, host] = s.channelPair();
  host->start(std::nullopt);
  auto got = std::make_shared<std::optional<bool>>();
  ++s.waitingReads;
  platform::Task::start(
      [&s, dialed, got](platform::CancelToken) -> QCoro::Task<void> {
        *got = (co_await dialed->receive()).has_value();
        --s.waitingReads;
      },
      s.w.rt);
  platform::Task::start(
      [&s, host, envelope](platform::CancelToken) -> QCoro::Task<void> {
        (void)co_await s.m().admitOffer(envelope, host);
      },
      s.w.rt);
  ASSERT_TRUE(s.w.rt.runUntil([&] { return s.m().pendingName.get().has_value(); }));
  s.m().endSession("已拒绝", false);
  EXPECT_EQ(s.m().pending, nullptr);
  EXPECT_EQ(s.m().pendingName.get(), std::nullopt);
  ASSERT_TRUE(s.w.rt.runUntil([&] { return got->has_value(); }));
  EXPECT_FALSE(**got) << "the channel closes without an answer";
  EXPECT_FALSE(s.m().lastSession) << "no controlled session ran";
}

TEST(EndFromCover, EndsTheHoldOrTheSessionAndForgetsTheLastSession) {
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "a hold" : "a session");
    SessionWorld s;
    s.live();
    if (holding) {
      s.m().endSession("保留中", true);
      s.m().held = HostModel::Held{
          .key = s.phone.publicKey(),
          .stage = nullptr,
          .relocks = false,
          .watch = platform::Task::start([](platform::CancelToken) -> QCoro::Task<void> { co_return; }, s.w.rt)};
      ASSERT_TRUE(s.m().lastSession);
    }
    s.m().privacy();
    s.w.neighbours.privacy->endSession();  // the cover's button
    s.w.settle();
    EXPECT_FALSE(s.m().lastSession) << "the phone cannot follow up on it";
    if (holding) {
      EXPECT_FALSE(s.m().held);
      EXPECT_EQ(s.m().statusMessage.get(), "已在 Mac 上结束保留并锁屏。");
    } else {
      EXPECT_FALSE(*s.m().sharing);
      EXPECT_EQ(s.m().statusMessage.get(), "已在 Mac 上结束共享。");
    }
  }
}

TEST(Quit, PutsTheHeldStageBackLocksAtOnceAndEnds) {
  for (const bool framework : {true, false}) {
    SCOPED_TRACE(framework ? "with the login framework" : "without it");
    SessionWorld s;
    s.w.mac.loginFramework = framework;
    auto held = std::make_shared<sim::SimPhoneStage>(0.46, std::nullopt);
    held->settlesOnClose = true;
    s.m().held = HostModel::Held{.key = s.phone.publicKey(), .stage = held, .relocks = true, .watch = {}};
    s.m().holdActivity = s.w.power.beginActivity(1, "Tovik 保留会话等手机回来");
    s.m().pointerHome = QPointF(100, 100);
    // The stage's windows are back 1 s into the quit, which waits for them.
    const auto began = s.w.rt.now();
    s.w.rt.clock().schedule(began + 1s, [held] { held->finishSettling(); });
    s.m().quit();
    EXPECT_FALSE(s.m().held);
    EXPECT_EQ(s.m().holdActivity, std::nullopt);
    EXPECT_EQ(held->closes, std::vector<bool>{false}) << "its windows go back, the screen is not kept";
    EXPECT_TRUE(s.m().restoring.empty());
    EXPECT_GE(s.w.rt.now() - began, 1s);
    EXPECT_LE(s.w.rt.now() - began, 1050ms);
    EXPECT_FALSE(s.m().pointerHome) << "the pointer went home";
    EXPECT_EQ(s.w.mac.immediateLocks, framework ? 1 : 0);
    EXPECT_EQ(s.w.mac.locked(), framework);
    EXPECT_EQ(s.m().statusMessage.get(), "Tovik 已退出。");
    EXPECT_EQ(s.w.neighbours.stageDisplays.releases, 1);
    EXPECT_FALSE(s.w.neighbours.privacy->shown);
  }
}

}  // namespace
}  // namespace brimlock::host
