// The watched window: the signals that wake its watch (one wake-up per
// burst, the two flags, the window server's relay, the timer, the stop), and
// the watch itself: its spacing, the corrections after an app re-lays the
// window out, a minimised window, a closed one, and the windows it leaves
// alone.

#include <gtest/gtest.h>

#include "StageWorld.hpp"
#include "host/signals/Hub.hpp"
#include "host/stage/StageSignals.hpp"

namespace brimlock::host::testing {
namespace {

namespace ax = platform::accessibility;
using std::chrono::milliseconds;

// --- signals ----------------------------------------------------------------------------

struct Signals : ::testing::Test {
  // Declared first because the hub and the window element below are built from it. Members are
  // destroyed in reverse order, so the hub goes before the world it was made from.
  StageWorld w;
  std::unique_ptr<Hub> hub = Hub::make(w.server.privateCalls());
  ax::Element e = w.window(60, 77, {100, 100, 400, 300});

  // Wake-ups taken from the feed, by the virtual time they were taken.
  std::vector<long> wakes;
  // The coroutine holds s by reference, so s must stay alive until the task has ended. Each test
  // declares its reader after the signals and calls stop() before both go out of scope.
  platform::Task reader(StageSignals& s) {
    return platform::Task::start(
        [this, &s](platform::CancelToken token) -> QCoro::Task<void> {
          // next() gives false once the signals are stopped. That ends the loop and finishes the
          // task, which is what the isFinished() checks look at.
          while (co_await s.feed().next(token))
            wakes.push_back(
                static_cast<long>(std::chrono::duration_cast<milliseconds>(w.rt.now().sinceOrigin).count()));
        },
        w.rt);
  }
};

TEST_F(Signals, ABurstIsOneWakeUpAndEachNotificationSetsItsFlag) {
  // With a null hub, only the accessibility notifications and the timer can wake the feed.
  auto s = StageSignals::make(w.accessibility, nullptr, w.rt, 77, e, 60);
  EXPECT_TRUE(s->focusDirty);
  EXPECT_FALSE(s->destroyed);
  auto r = reader(*s);
  w.rt.runPending();
  EXPECT_EQ(wakes, std::vector<long>{0}) << "the timer's first, at once";
  s->focusDirty = false;

  struct Case {
    const char* notification;
    bool fromApp;
    bool focusDirty, destroyed;
  };
  // Window notifications are posted on the window's element, the other two on the app's. The
  // destroyed case must stay last: the loop resets focusDirty for each row but not destroyed, and
  // the rows before it expect false.
  for (const auto& c : {Case{"AXMoved", false, false, false}, Case{"AXResized", false, false, false},
                        Case{"AXWindowCreated", true, true, false}, Case{"AXFocusedWindowChanged", true, true, false},
                        Case{"AXUIElementDestroyed", false, false, true}}) {
    s->focusDirty = false;
    wakes.clear();
    // A burst of three.
    for (int i = 0; i < 3; ++i) w.tree.post(c.fromApp ? w.tree.app(77) : e, c.notification);
    // The three posts were made without letting the reader run, so they have to merge into a
    // single wake-up here.
    w.rt.runPending();
    EXPECT_EQ(wakes.size(), 1u) << c.notification;
    EXPECT_EQ(s->focusDirty, c.focusDirty) << c.notification;
    EXPECT_EQ(s->destroyed, c.destroyed) << c.notification;
  }
  s->stop();
  w.rt.runPending();
  EXPECT_TRUE(r.isFinished());
}

TEST_F(Signals, TheHubRelaysTheWindowsEventsAndOnlyItsClosedSetsDestroyed) {
  auto s = StageSignals::make(w.accessibility, hub.get(), w.rt, 77, e, 60);
  auto r = reader(*s);
  w.rt.runPending();
  auto& ws = w.mac.state<sim::WindowServerState>();
  ASSERT_FALSE(ws.requests().empty());
  // The last list of window numbers asked of the window server holds just the watched window.
  EXPECT_EQ(ws.requests().back(), (std::vector<std::uint32_t>{60}));
  wakes.clear();
  ws.fire(804, std::vector<std::uint32_t>{61});  // another window closed: not ours to hear
  w.rt.runPending();
  EXPECT_TRUE(wakes.empty());
  EXPECT_FALSE(s->destroyed);
  // For the watched window, 806 only wakes the feed, while 804 below also sets destroyed.
  ws.fire(806, std::vector<std::uint32_t>{60});
  w.rt.runPending();
  EXPECT_EQ(wakes.size(), 1u);
  EXPECT_FALSE(s->destroyed);
  ws.fire(804, std::vector<std::uint32_t>{60});
  w.rt.runPending();
  EXPECT_TRUE(s->destroyed);

  // Stopped: the relay lets go of the hub, nothing wakes the feed again.
  s->stop();
  w.rt.runPending();
  EXPECT_TRUE(ws.requests().back().empty());
  const auto before = wakes.size();
  w.tree.post(e, "AXMoved");
  ws.fire(806, std::vector<std::uint32_t>{60});
  // Five seconds is also several timer periods, so an unchanged count shows that the timer has
  // stopped along with the notifications and the relay.
  w.rt.advance(platform::seconds(5));
  EXPECT_EQ(wakes.size(), before);
  EXPECT_TRUE(r.isFinished());
}

TEST_F(Signals, TheTimerWakesFasterWithoutAHubAndSlowsAfterFifteenSeconds) {
  struct Case {
    bool hub;
    long first, later;
  };
  // With the hub, wake-ups fall at 0, 1000, ... 15000, then 17000 and 19000: 18 in 20 s. Without
  // it they fall at 0, 250, ... 15000, then 15750, 16500 and so on to 19500: 67.
  for (const auto& c : {Case{true, 1000, 2000}, Case{false, 250, 750}}) {
    wakes.clear();
    // The clock is not reset between the two rows, so the expected times count from here.
    const long start = static_cast<long>(std::chrono::duration_cast<milliseconds>(w.rt.now().sinceOrigin).count());
    auto s = StageSignals::make(w.accessibility, c.hub ? hub.get() : nullptr, w.rt, 77, e, 60);
    auto r = reader(*s);
    w.rt.runPending();
    // Each period in the table is a multiple of 10 ms, so a wake-up falls due exactly at the end
    // of a step.
    for (int i = 0; i < 2000; ++i) w.rt.advance(milliseconds(10));  // 20 s
    std::vector<long> expected;
    long t = 0;
    while (t <= 20000) {
      expected.push_back(start + t);
      // The slower period applies from the wake-up at 15000 itself, as the comparison is strict.
      t += t < 15000 ? c.first : c.later;
    }
    EXPECT_EQ(wakes, expected) << c.hub;
    s->stop();
    w.rt.runPending();
  }
}

// --- the watch ---------------------------------------------------------------------------

struct WatchRig {
  // What the stage told, kept until the world (and its stage) has gone.
  std::vector<std::string> reports;
  std::vector<long> asked;  // when mayAdjust was asked
  int changes = 0;
  StageWorld w;
  std::shared_ptr<MacPhoneStage> stage = w.ready();
  Rect b = w.stageDisplay(*stage)->bounds;
  Rect shown() const { return {b.x, b.y + 25, 390, 844}; }

  WatchRig() {
    // Besides giving permission, this records the virtual time, so asked is a trace of when the
    // watch wanted to act.
    stage->mayAdjust = [this] {
      asked.push_back(ms());
      return true;
    };
    stage->report = [this](std::string text) { reports.push_back(std::move(text)); };
    stage->changed = [this] { ++changes; };
  }
  long ms() { return static_cast<long>(std::chrono::duration_cast<milliseconds>(w.rt.now().sinceOrigin).count()); }
  // The window must already exist under this number, as the lookup result is used unchecked. An
  // await that runs out of time counts as a failed placement.
  bool place(std::uint32_t number, ax::Element e) {
    auto window = MacWindow::lookup(w.server, number, w.at(number).ownerPid);
    // A member cannot be captured by name, so a local copy is. The closure then shares ownership
    // of the stage while the placement runs.
    auto s = stage;
    return w.await<bool>([s, e, window] { return s->place(e, *window); }).value_or(false);
  }
  void run(platform::Duration d) {
    const auto end = w.rt.now() + d;
    while (w.rt.now() < end) w.rt.advance(milliseconds(10));
  }
};

struct Watching : ::testing::Test, WatchRig {};

TEST_F(Watching, ASecondSignalTenMillisecondsLaterWaitsForTheSpacing) {
  auto e = w.window(61, 77, {200, 100, 600, 500});
  ASSERT_TRUE(place(61, e));
  // Lets the requests that follow the placement pass, so that after the clear only the two posts
  // count.
  run(milliseconds(100));
  asked.clear();
  const long t = ms();
  w.tree.post(e, "AXMoved");
  w.rt.advance(milliseconds(10));
  w.tree.post(e, "AXMoved");
  w.rt.advance(milliseconds(10));
  run(milliseconds(60));
  // The second signal comes at t + 10 and the spaced pass 60 ms after it, at t + 70. The steps
  // above run to t + 80, so it falls inside them.
  EXPECT_EQ(asked, (std::vector<long>{t, t + 10, t + 70}));
}

TEST_F(Watching, AnAppThatReLaysTheWindowOutIsCorrectedAtMostSixTimesInFifteenSeconds) {
  struct Case {
    const char* what;
    platform::Duration after;
    int relayouts;
    std::size_t corrections;
  };
  // A relayouts value of -1 sets no limit. At 500 ms the six corrections are used up in the first
  // seconds. At 4 s the app re-lays out at about 4, 8 and 12 s, and the next, at about 16 s, is
  // past the fifteen seconds.
  for (const auto& c :
       {Case{"once, 1 s after the placement", platform::seconds(1), 1, 1}, Case{"endlessly", milliseconds(500), -1, 6},
        Case{"every 4 s: none after 15 s", platform::seconds(4), -1, 3}}) {
    // A rig for each row, so that corrections counted in one row do not use up the next one's
    // allowance.
    WatchRig x;
    auto e = x.w.window(62, 77, {200, 100, 600, 500}, [&](sim::Window& win) {
      win.relayoutSize = platform::displays::Size{380, 800};
      win.relayoutAfter = c.after;
      win.relayouts = c.relayouts;
    });
    ASSERT_TRUE(x.place(62, e)) << c.what;
    // Twice the fifteen seconds, so a correction made after the limit would show in the count.
    x.run(platform::seconds(30));
    EXPECT_EQ(x.reports.size(), c.corrections) << c.what;
    for (const auto& text : x.reports) EXPECT_EQ(text, "窗口重新布局后已校正为 390 × 844 点。") << c.what;
    EXPECT_EQ(x.changes, 0) << c.what << ": the shown rectangle stayed";
  }
}

TEST_F(Watching, AMinimisedWindowIsNotClosedAndAClosedOneIsActedOnAfterAThirdOfASecond) {
  auto e = w.window(63, 77, {200, 100, 600, 500});
  ASSERT_TRUE(place(63, e));
  run(milliseconds(300));
  w.mac.setMinimized(w.at(63), true);
  run(milliseconds(300));
  // The grace time is what tells minimised from closed here: it is set while the window is
  // minimised and cleared once it is back. Waiting longer must not push it forward.
  ASSERT_TRUE(stage->focusGraceUntil);
  const auto grace = *stage->focusGraceUntil;
  run(platform::seconds(2));
  EXPECT_EQ(stage->focusGraceUntil, grace) << "set once, kept";
  EXPECT_TRUE(reports.empty());
  w.mac.setMinimized(w.at(63), false);
  run(milliseconds(300));
  EXPECT_FALSE(stage->focusGraceUntil);

  const long closed = ms();
  w.mac.closeWindow(63);
  long reported = 0;
  // Gives up after 2 s. The time is read after each 10 ms step, so the measured delay can be late
  // by up to one step.
  for (int i = 0; i < 200 && reports.empty(); ++i) {
    w.rt.advance(milliseconds(10));
    reported = ms();
  }
  ASSERT_EQ(reports, std::vector<std::string>{"当前文稿已关闭。"});
  EXPECT_GE(reported - closed, 300);
  EXPECT_LT(reported - closed, 600);
}

TEST_F(Watching, NoCorrectionWithoutAWindowOrInFullScreen) {
  // Full screen on the stage: its frame is the whole display, left so.
  auto e = w.window(64, 77, {200, 100, 600, 500});
  ASSERT_TRUE(place(64, e));
  w.mac.setFullScreen(w.at(64), true);
  // Counted after the switch to full screen, so that any later write to an attribute is the
  // watch's doing.
  const auto sets = w.tree.sets.size();
  run(platform::seconds(5));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(w.tree.sets.size(), sets);

  // Watched without a window: never corrected, never closed.
  std::vector<std::string> told;
  // Declared after told, so the stage and its report callback are gone before the vector they
  // write to.
  StageWorld x;
  auto s = x.ready();
  ASSERT_TRUE(s);
  s->mayAdjust = [] { return true; };
  s->report = [&](std::string text) { told.push_back(std::move(text)); };
  auto ghost = x.window(65, 77, {200, 100, 600, 500});
  auto record = MacWindow::lookup(x.server, 65, 77);
  auto p = s->placement(*record, ghost);
  // The record and the placement are taken while the window still exists. The erase relies on that
  // window being first in the list.
  x.mac.windows.erase(x.mac.windows.begin());
  s->watch(p, s->revision);
  for (int i = 0; i < 500; ++i) x.rt.advance(milliseconds(10));
  EXPECT_TRUE(told.empty());
  // The watch goes on running without its window, where a closed window that had been seen is
  // reported within 600 ms.
  EXPECT_FALSE(s->watchTask.isFinished());
}

}  // namespace
}  // namespace brimlock::host::testing
