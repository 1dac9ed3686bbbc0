// The Mac's sleep and lock: what each of the four notices ends, the queued
// relocks (one lock for two, after the windows are back, a missing or
// ineffective lock call), the pointer brought home from the phone-only
// display, and the quit's bounded wait for windows.

#include <gtest/gtest.h>

#include "SessionWorld.hpp"
#include "platform/notifications/NotificationCenter.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::SessionWorld;

// These two lists span the table below: each of the four states is met by each of the four
// notices, sixteen rows in all.
enum class State { hold, session, preparing, pending };
enum class Event { sleep, lock, wake, unlock };

// A request of a phone that needs the user's approval, left waiting.
void waitingRequest(SessionWorld& s) {
  // The grant is set to ask, so admission stops and waits for the user; that wait is the state the
  // table needs.
  s.trust(s.phone, session::DeviceGrant::ask);
  const auto envelope = s.offer(s.phone, SessionWorld::shape());
  auto [dialed, host] = s.channelPair();
  host->start(std::nullopt);
  // The count goes up before the reader starts and down when its receive returns, so the world can
  // tell that a read is still open. Both tasks hold the world by reference, and it has to outlive
  // them.
  ++s.waitingReads;
  platform::Task::start(
      [&s, dialed](platform::CancelToken) -> QCoro::Task<void> {
        (void)co_await dialed->receive();
        --s.waitingReads;
      },
      s.w.rt);
  // Admission runs as its own task because it stays suspended until the user decides; waiting for
  // it here would never reach the check below.
  platform::Task::start(
      [&s, host, envelope](platform::CancelToken) -> QCoro::Task<void> {
        (void)co_await s.m().admitOffer(envelope, host);
      },
      s.w.rt);
  // A failed assertion leaves just this helper, not the test that called it. The caller therefore
  // checks the state again before it goes on.
  ASSERT_TRUE(s.w.rt.runUntil([&] { return s.m().pendingName.get().has_value(); }));
}

bool stillThere(HostModel& m, State state) {
  switch (state) {
    case State::hold: return m.held.has_value();
    // A session needs both the sharing flag and an identifier to count as present.
    case State::session: return *m.sharing && m.sessionID;
    case State::preparing: return *m.preparing;
    case State::pending: return m.pending != nullptr;
  }
  return false;
}

TEST(SleepAndLock, WhatEachNoticeEnds) {
  constexpr auto goesOn = "";
  struct Row {
    State state;
    Event event;
    const char* notice;  // goesOn: the state is still there
  };
  const Row rows[] = {
      {State::hold, Event::sleep, "Mac 进入睡眠，已结束保留并锁屏。"},
      {State::session, Event::sleep, "Mac 进入睡眠，请唤醒后重新连接。"},
      {State::preparing, Event::sleep, "Mac 进入睡眠，请唤醒后重新连接。"},
      {State::pending, Event::sleep, "Mac 进入睡眠，请唤醒后重新连接。"},
      {State::hold, Event::lock, "Mac 已锁屏，已结束保留。"},
      {State::session, Event::lock, goesOn},
      {State::preparing, Event::lock, goesOn},
      {State::pending, Event::lock, "Mac 已锁屏，请解锁后重新连接。"},
      {State::hold, Event::wake, goesOn},
      {State::session, Event::wake, goesOn},
      {State::preparing, Event::wake, goesOn},
      {State::pending, Event::wake, goesOn},
      {State::hold, Event::unlock, goesOn},
      {State::session, Event::unlock, goesOn},
      {State::preparing, Event::unlock, goesOn},
      {State::pending, Event::unlock, goesOn},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(row.state) << ", event "
                                      << static_cast<int>(row.event));
    SessionWorld s;
    auto& m = s.m();
    switch (row.state) {
      case State::hold:
        // A hold is entered from a live session, so the session is brought up first and then
        // turned into one.
        s.live();
        m.beginHold(s.phone.publicKey(), "保留中", 60);
        break;
      case State::session: s.live(); break;
      case State::preparing: s.offerSession(SessionWorld::shape()); break;
      case State::pending: waitingRequest(s); break;
    }
    ASSERT_TRUE(stillThere(m, row.state));
    // A marker text is put in place, so an unchanged status proves that the notice wrote nothing
    // and did not merely write the same words again.
    m.statusMessage = "之前";
    // The setup may release displays too, so the check compares with the count taken just before
    // the event.
    const auto releases = s.w.neighbours.stageDisplays.releases;
    switch (row.event) {
      case Event::sleep: s.w.mac.sleep(); break;
      case Event::lock: s.w.mac.setLocked(true); break;
      case Event::wake: s.w.mac.wake(); break;
      // The Mac was not locked in this setup, so the unlock notice is posted directly and not
      // brought about by a change of state.
      case Event::unlock: s.w.mac.postDistributed(std::string(platform::notifications::screenIsUnlocked)); break;
    }
    s.w.settle();
    // The texts are compared by content, because two equal literals need not share one address.
    const bool ends = std::string_view(row.notice) != goesOn;
    EXPECT_EQ(stillThere(m, row.state), !ends);
    EXPECT_EQ(m.statusMessage.get(), ends ? row.notice : "之前");
    EXPECT_EQ(s.w.neighbours.stageDisplays.releases - releases, row.event == Event::sleep ? 1 : 0)
        << "sleep lets a kept stage display go first";
  }
}

// A started host with a phone-only display beside two real ones.
struct LockWorld {
  testing::HostWorld w;
  HostModel* m = nullptr;
  LockWorld() {
    // The displays lie side by side: the first spans x 0 to 1440, the second 1440 to 3360, and the
    // phone-only one 3360 to 3750, recognisable by its vendor number. They are set before the host
    // starts, so it finds them already there.
    w.mac.displays = {
        {.id = 1, .bounds = {0, 0, 1440, 900}, .mode = platform::sim::DisplayMode{2880, 1800}},
        {.id = 2, .bounds = {1440, 0, 1920, 1080}, .mode = platform::sim::DisplayMode{1920, 1080}},
        {.id = 77, .bounds = {3360, 0, 390, 844}, .mode = platform::sim::DisplayMode{1170, 2532}, .vendor = 0x5156}};
    w.mac.mainDisplay = 1;
    m = &w.started();
  }
  platform::sim::EventsState& events() { return w.mac.state<platform::sim::EventsState>(); }
  std::shared_ptr<sim::SimPhoneStage> settlingStage() {
    auto stage = std::make_shared<sim::SimPhoneStage>(0.46, std::nullopt);
    stage->settling = true;
    // The stage is put straight into the list of those being restored, so no session has to run
    // and end first. The caller keeps a shared pointer in order to finish the settling later.
    m->restoring.push_back(stage);
    return stage;
  }
};

TEST(Relock, TwoRelocksLockOnceAndBothCountThemselvesOff) {
  LockWorld l;
  l.m->privacy().show({});
  l.m->relockScreen();
  l.m->relockScreen();
  // Both calls are counted at once, before either has run, and the count alone keeps the host
  // busy.
  EXPECT_EQ(l.m->pendingRelocks, 2);
  EXPECT_TRUE(l.m->isBusy());
  l.w.settle();
  EXPECT_TRUE(l.w.mac.locked());
  // The Mac is already locked here; the extra second gives both relocks time to see that and count
  // themselves off.
  l.w.rt.advance(1s);
  EXPECT_EQ(l.w.mac.immediateLocks, 1) << "the second finds the Mac locked";
  EXPECT_EQ(l.m->pendingRelocks, 0);
  EXPECT_FALSE(l.w.neighbours.privacy->shown);
}

TEST(Relock, WaitsForAStageThatIsStillPuttingItsWindowsBack) {
  LockWorld l;
  auto stage = l.settlingStage();
  l.m->relockScreen();
  // Ten seconds exceed the 2 s for which a lock is watched, so the relock is held back by the
  // stage and not merely slow.
  l.w.rt.advance(10s);
  EXPECT_FALSE(l.w.mac.locked());
  EXPECT_EQ(l.m->pendingRelocks, 1);
  stage->finishSettling();
  l.w.settle();
  EXPECT_TRUE(l.w.mac.locked());
  EXPECT_TRUE(l.m->restoring.empty());
  l.w.rt.advance(1s);
  EXPECT_EQ(l.m->pendingRelocks, 0);
}

TEST(Relock, AMissingOrIneffectiveLockLeavesTheMacUnlockedAndStillCountsOff) {
  for (const bool framework : {false, true}) {
    SCOPED_TRACE(framework ? "the lock has no effect" : "no login framework");
    LockWorld l;
    // Without the framework no lock call can be made and the count stays at 0. With it the call is
    // made once but changes nothing. Both must end the same way, or a relock that never succeeds
    // would leave the host busy for good.
    l.w.mac.loginFramework = framework;
    l.w.mac.lockTakesEffect = false;
    l.m->privacy().show({});
    l.m->relockScreen();
    l.w.rt.advance(1900ms);
    EXPECT_EQ(l.m->pendingRelocks, 1) << "the watch checks for 2 s";
    // The clock goes from 1.9 s to 2.1 s, past the end of the watch.
    l.w.rt.advance(200ms);
    EXPECT_EQ(l.m->pendingRelocks, 0);
    EXPECT_FALSE(l.w.mac.locked());
    EXPECT_EQ(l.w.mac.immediateLocks, framework ? 1 : 0);
    EXPECT_FALSE(l.w.neighbours.privacy->shown) << "idle: the cover goes all the same";
  }
}

TEST(RestorePointer, OnlyAPointerOnThePhoneOnlyDisplayGoesHome) {
  using platform::events::Location;
  struct Row {
    const char* name;
    Location pointer;
    QPointF home;
    std::optional<Location> movedTo;
  };
  // A pointer at x 3500 lies on the phone-only display, one at 500 on the first. The home at 1600
  // is on the second display, while 9000 is on none, so the main display's centre takes its place:
  // 1440 / 2 is 720 and 900 / 2 is 450.
  const Row rows[] = {
      {"on a real display: left alone", {500, 500}, {1600, 300}, std::nullopt},
      {"on the phone display: home", {3500, 400}, {1600, 300}, Location{1600, 300}},
      {"home on a removed display: the main display's centre", {3500, 400}, {9000, 300}, Location{720, 450}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LockWorld l;
    l.events().pointer = row.pointer;
    l.m->pointerHome = row.home;
    // Compared afterwards, this shows that a move posts exactly one event and that a pointer left
    // alone posts none.
    const auto posted = l.events().posted.size();
    l.m->restorePointer();
    EXPECT_FALSE(l.m->pointerHome) << "the home is consumed";
    EXPECT_EQ(l.events().pointer, row.movedTo.value_or(row.pointer));
    // Setting the position is not the whole move: mouse and cursor are associated again, and a
    // mouse-moved event is posted at the end.
    if (row.movedTo) {
      EXPECT_EQ(l.events().associations, 1);
      ASSERT_EQ(l.events().posted.size(), posted + 1);
      EXPECT_EQ(l.events().posted.back().type, platform::events::type::mouseMoved);
    } else {
      EXPECT_EQ(l.events().posted.size(), posted);
    }
  }
}

TEST(WaitForRestoringSync, GivesUpAfterFourAndAHalfSeconds) {
  LockWorld l;
  auto stage = l.settlingStage();
  const auto began = l.w.rt.now();
  // The call blocks its caller and drives the virtual clock itself. Since the stage does not
  // settle, the wait must reach its limit, or quitting would hang.
  l.m->waitForRestoringSync();
  EXPECT_EQ(l.w.rt.now() - began, 4500ms);
  EXPECT_EQ(l.m->restoring.size(), 1u) << "what is left stays";
  stage->finishSettling();
  const auto again = l.w.rt.now();
  // The settled stage is still in the list at this point. The second call has to clear it out
  // without letting any time pass.
  l.m->waitForRestoringSync();
  EXPECT_EQ(l.w.rt.now(), again) << "nothing settling: at once";
  EXPECT_TRUE(l.m->restoring.empty());
}

}  // namespace
}  // namespace brimlock::host
