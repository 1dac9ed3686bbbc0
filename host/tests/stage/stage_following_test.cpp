// Following what the user works with: an app that comes to the front after
// a click (its new window at once, a known one after 0.35 s, 10 s or 30 s
// while it launches, the windows never taken, its name), focus changes in
// the placed app with and without an intent, another app coming forward, a
// closed document, and the placed app's dialogs kept on the stage.

#include <gtest/gtest.h>

#include "StageWorld.hpp"

namespace brimlock::host::testing {
namespace {

namespace ax = platform::accessibility;
using platform::displays::Size;
using std::chrono::milliseconds;

// A prepared stage whose callbacks are written into plain lists. It serves as the base of the
// fixture and also as a local object, so that each row of a table gets a fresh Mac, stage and
// logs.
struct FollowRig {
  // What the stage told, kept until the world (and its stage) has gone.
  std::vector<std::optional<std::string>> awaited;
  // These stand before the world because members are destroyed in reverse order: the world's
  // destructor closes the stage and runs the remaining work, and a callback that fires then still
  // needs a living list.
  std::vector<std::string> noWindows, reports;
  int changes = 0;
  bool adjust = true;
  StageWorld w;
  std::shared_ptr<MacPhoneStage> stage = w.ready();
  Rect b = w.stageDisplay(*stage)->bounds;
  Rect shown() const { return {b.x, b.y + 25, 390, 844}; }
  // The shown rectangle now (after any growth).
  Rect shownNowRect() const {
    // The source rectangle is relative to the stage's display, so the display's origin is added to
    // compare it with window frames. Unlike shown(), this reads the bounds anew and stays right
    // after a growth.
    const auto r = stage->sourceRect();
    const auto d = w.stageDisplay(*stage)->bounds;
    return {d.x + r.minX(), d.y + r.minY(), r.width(), r.height()};
  }

  // The callbacks hold `this`, so a rig must stay where it was built and not be copied or moved.
  FollowRig() {
    stage->mayAdjust = [this] { return adjust; };
    stage->awaiting = [this](std::optional<std::string> name) { awaited.push_back(std::move(name)); };
    stage->noWindow = [this](std::string name) { noWindows.push_back(std::move(name)); };
    stage->report = [this](std::string text) { reports.push_back(std::move(text)); };
    stage->changed = [this] { ++changes; };
  }
  bool place(std::uint32_t number, ax::Element e) {
    // The window must already exist on the Mac, since its owner is read from it. A placement that
    // does not end in time counts as failed.
    auto window = MacWindow::lookup(w.server, number, w.at(number).ownerPid);
    auto s = stage;
    return w.await<bool>([s, e, window] { return s->place(e, *window); }).value_or(false);
  }
  // A placed window of app 77 (running, in front) on the stage.
  ax::Element placed(std::uint32_t number = 50) {
    // The app runs, its window has the focus and the app is in front before the placement starts,
    // so the stage begins with the state of an app the user is working in.
    w.mac.launch({.pid = 77, .bundleIdentifier = "com.example.notes", .name = "Notes"});
    auto e = w.window(number, 77, {200, 100, 600, 500});
    w.tree.focus(e);
    w.mac.activate(77);
    EXPECT_TRUE(place(number, e));
    return e;
  }
  // Ends the placed window's watch, so that only the test calls the stage's steps.
  void quiet() {
    // With the watch still running, it could follow a focus change by itself, and a test could not
    // tell its own call's effect from the watch's. The pending work is run so that the cancelled
    // task has ended before the test goes on.
    stage->watchTask.cancel();
    if (stage->signals) stage->signals->stop();
    w.rt.runPending();
  }
  std::shared_ptr<platform::workspace::RunningApplication> app(int pid) { return w.workspace.runningApplication(pid); }
  // An empty stack reads as 0, a number none of the windows here has.
  std::uint32_t top() const { return stage->stack().empty() ? 0 : stage->stack().back().number; }
  void run(platform::Duration d) {
    const auto end = w.rt.now() + d;
    while (w.rt.now() < end) w.rt.advance(milliseconds(10));
  }
};

struct Following : ::testing::Test, FollowRig {};

TEST_F(Following, ANewWindowIsTakenAtOnceAKnownOneAfterAThirdOfASecond) {
  struct Case {
    const char* what;
    bool known;
    platform::Duration earliest, latest;
  };
  for (const auto& c :
       {Case{"new", false, {}, milliseconds(10)}, Case{"known", true, milliseconds(350), milliseconds(450)}}) {
    FollowRig x;
    x.placed();
    x.w.mac.launch({.pid = 88, .name = "Mail"});
    ax::Element e{};
    if (c.known) e = x.w.window(90, 88, {300, 200, 500, 400});
    // The snapshot is taken between the two places where window 90 can be made. That order alone
    // makes it known (made before) or new (made after).
    const auto known = MacWindow::allNumbers(x.w.server);
    if (!c.known) e = x.w.window(90, 88, {300, 200, 500, 400});
    x.w.tree.focus(e);
    x.w.mac.activate(88);
    const auto start = x.w.rt.now();
    x.stage->follow(x.app(88), 50, known);
    platform::Duration took{};
    // At most 200 steps of 10 ms, so a follow that never takes the window ends the loop after 2 s
    // and fails below. `took` is exact to one step.
    for (int i = 0; i < 200 && x.top() != 90; ++i) {
      x.w.rt.advance(milliseconds(10));
      took = x.w.rt.now() - start;
    }
    EXPECT_EQ(x.top(), 90u) << c.what;
    EXPECT_GE(took, c.earliest) << c.what;
    EXPECT_LE(took, c.latest) << c.what;
    // The name is told when the waiting starts and none when it ends. A successful follow says
    // nothing through noWindow.
    EXPECT_EQ(x.awaited, (std::vector<std::optional<std::string>>{"Mail", std::nullopt})) << c.what;
    EXPECT_FALSE(x.stage->following) << c.what;
    EXPECT_TRUE(x.noWindows.empty()) << c.what;
  }
}

TEST_F(Following, AFollowGivesUpAfterTenSecondsOrThirtyWhileTheAppLaunches) {
  struct Case {
    const char* what;
    std::optional<std::string> name;
    bool launching;
    platform::Duration after;
    std::string told;
  };
  // App 88 has no window in any row, so the follow can only run out. An app without a name is
  // announced with the general word 应用, in both callbacks.
  for (const auto& c : {Case{"launched", "Mail", false, platform::seconds(10), "Mail"},
                        Case{"still launching", "Mail", true, platform::seconds(30), "Mail"},
                        Case{"no name", std::nullopt, false, platform::seconds(10), "应用"}}) {
    FollowRig x;
    x.placed();
    sim::App mail{.pid = 88, .name = c.name.value_or("")};
    // An hour of launching reaches far beyond the 30 s, so the longer limit is what ends the wait
    // and not the end of the launch.
    if (c.launching) mail.launchingUntil = platform::seconds(3600);
    x.w.mac.launch(mail);
    x.w.mac.activate(88);
    const auto start = x.w.rt.now();
    x.stage->follow(x.app(88), 50, MacWindow::allNumbers(x.w.server));
    platform::Duration took{};
    // 4000 steps of 10 ms are 40 s, enough to see the 30 s limit and to fail if it is missed.
    for (int i = 0; i < 4000 && x.noWindows.empty(); ++i) {
      x.w.rt.advance(milliseconds(10));
      took = x.w.rt.now() - start;
    }
    EXPECT_EQ(x.noWindows, std::vector<std::string>{c.told}) << c.what;
    EXPECT_GE(took, c.after) << c.what;
    EXPECT_LE(took, c.after + milliseconds(110)) << c.what;
    EXPECT_EQ(x.awaited, (std::vector<std::optional<std::string>>{c.told, std::nullopt})) << c.what;
    // Giving up leaves the placed window 50 where it was, on top.
    EXPECT_EQ(x.top(), 50u) << c.what;
  }
}

TEST_F(Following, DialogsSheetsAndFullScreenWindowsAreNeverTaken) {
  struct Case {
    const char* what;
    std::function<ax::Element(StageWorld&)> make;
  };
  // The window is made first, because the dialog or sheet element is then asked for by its number;
  // the comma passes that element on as the result.
  const Case cases[] = {
      {"a dialog", [](StageWorld& x) { return x.window(90, 88, {300, 200, 500, 400}), x.tree.dialog(90); }},
      {"a sheet", [](StageWorld& x) { return x.window(90, 88, {300, 200, 500, 400}), x.tree.sheet(90); }},
      {"full screen",
       [](StageWorld& x) {
         auto e = x.window(90, 88, {300, 200, 500, 400});
         x.mac.setFullScreen(x.at(90), true);
         return e;
       }},
  };
  for (const auto& c : cases) {
    FollowRig x;
    x.placed();
    x.w.mac.launch({.pid = 88, .name = "Mail"});
    // Taken before window 90 exists, so the window counts as new and would be taken at once if it
    // were an ordinary one. Its kind is therefore what keeps it off the stage.
    const auto known = MacWindow::allNumbers(x.w.server);
    auto e = c.make(x.w);
    x.w.tree.focus(e);
    x.w.mac.activate(88);
    x.stage->follow(x.app(88), 50, known);
    // One second past the 10 s limit, so the follow has given up and reported the app, just as if
    // there had been no window.
    x.run(platform::seconds(11));
    EXPECT_EQ(x.top(), 50u) << c.what;
    EXPECT_EQ(x.noWindows, std::vector<std::string>{"Mail"}) << c.what;
  }
}

TEST_F(Following, AQuittingAppStopsTheWaiting) {
  placed();
  w.mac.launch({.pid = 88, .name = "Mail"});
  w.mac.activate(88);
  stage->follow(app(88), 50, MacWindow::allNumbers(w.server));
  run(milliseconds(500));
  w.mac.app(88)->terminated = true;
  // The wait ends within 200 ms of the quit, long before the 10 s. It is closed with a none for
  // awaiting, but unlike a timeout it reports no missing window.
  run(milliseconds(200));
  EXPECT_EQ(awaited, (std::vector<std::optional<std::string>>{"Mail", std::nullopt}));
  EXPECT_FALSE(stage->following);
  EXPECT_TRUE(noWindows.empty());
}

TEST_F(Following, AnotherAppInFrontIsFollowedOnlyWithAnIntentAndNeverALauncher) {
  struct Case {
    const char* what;
    std::optional<std::string> bundle;
    int policy;
    bool hidden, intent;
    bool follows;
  };
  // Each later row differs from the first in a single point: the intent, the bundle identifier,
  // the activation policy or being hidden. Any one of them is enough to stop the follow.
  const Case cases[] = {
      {"a regular app after a click", "com.example.mail", 0, false, true, true},
      {"without an intent", "com.example.mail", 0, false, false, false},
      {"Spotlight", "com.apple.Spotlight", 0, false, true, false},
      {"Launchpad", "com.apple.launchpad.launcher", 0, false, true, false},
      {"an accessory app", "com.example.mail", 1, false, true, false},
      {"a hidden app", "com.example.mail", 0, true, true, false},
  };
  for (const auto& c : cases) {
    FollowRig x;
    x.placed();
    x.quiet();
    x.w.mac.launch(
        {.pid = 88, .bundleIdentifier = c.bundle, .name = "Mail", .activationPolicy = c.policy, .hidden = c.hidden});
    if (c.intent) x.stage->expectNewWindow();
    ASSERT_EQ(x.stage->intent.has_value(), c.intent) << c.what;
    x.w.mac.activate(88);
    auto placement = x.stage->stack().back();
    auto s = x.stage;
    // False even in the row that starts a follow: the answer tells whether a window was taken now,
    // while the follow goes on by itself. A call that did not end would give none, which is not
    // equal to false either.
    EXPECT_EQ(x.w.await<bool>([s, placement] { return s->followFocus(placement, s->revision); }), false) << c.what;
    EXPECT_EQ(x.stage->following.has_value(), c.follows) << c.what;
    if (c.follows) {
      EXPECT_EQ(x.stage->following->pid, 88) << c.what;
      EXPECT_EQ(x.awaited.back(), "Mail") << c.what;
    }
  }
}

TEST_F(Following, AFocusChangeInThePlacedAppTakesANewWindowAndWithAnIntentOneOnTheStage) {
  struct Case {
    const char* what;
    bool existed;  // before the placement
    bool onStage;
    bool intent;
    bool taken;
  };
  // For a known window both conditions are needed, an intent and a place on the stage display;
  // rows three and five each lack one of them. A window made after the placement needs neither.
  const Case cases[] = {
      {"new since the placement", false, false, false, true},
      {"known, on the main display", true, false, false, false},
      {"known, on the main display, with an intent", true, false, true, false},
      {"known, on the stage display, with an intent", true, true, true, true},
      {"known, on the stage display, no intent", true, true, false, false},
  };
  for (const auto& c : cases) {
    FollowRig x;
    const Rect where = c.onStage ? Rect{x.b.x + 20, x.b.y + 600, 300, 200} : Rect{300, 200, 500, 400};
    ax::Element e{};
    // Made before placed() the window is known to the placement; made after it, further down, it
    // is new. Swapping these lines would swap the meaning of the rows.
    if (c.existed) e = x.w.window(51, 77, where);
    x.placed();
    x.quiet();
    if (!c.existed) e = x.w.window(51, 77, where);
    if (c.intent) x.stage->expectNewWindow();
    x.w.tree.focus(e);
    auto placement = x.stage->stack().back();
    auto s = x.stage;
    EXPECT_EQ(x.w.await<bool>([s, placement] { return s->followFocus(placement, s->revision); }), c.taken) << c.what;
    EXPECT_EQ(x.top(), c.taken ? 51u : 50u) << c.what;
  }
}

TEST_F(Following, AClosedDocumentHandsOverToTheWindowBelowOrIsReported) {
  auto first = placed(50);
  auto second = w.window(52, 77, {300, 200, 500, 400});
  w.tree.focus(second);
  // Window 52 goes on top of 50 instead of replacing it, which gives the closed document something
  // to hand over to.
  ASSERT_TRUE(place(52, second));
  quiet();
  ASSERT_EQ(stage->stack().size(), 2u);
  auto s = stage;
  // The placement is copied while its window still exists, because the stage is asked about it
  // after the window has gone.
  auto closing = stage->stack().back();
  w.mac.closeWindow(52);
  // await needs a value to recognise the end, so the call is wrapped in a coroutine that returns
  // true when it is done.
  w.await<bool>([s, closing]() -> QCoro::Task<bool> {
    co_await s->documentClosed(closing);
    co_return true;
  });
  EXPECT_EQ(top(), 50u);
  EXPECT_EQ(stage->stack().size(), 1u);
  EXPECT_TRUE(reports.empty());
  // Window 50 does not just become the top entry, it also fills the shown rectangle.
  EXPECT_EQ(w.at(50).frame, shown());
  (void)first;

  // With the last window closed there is nothing below to hand over to: the stack becomes empty
  // and the user is told once.
  auto last = stage->stack().back();
  w.mac.closeWindow(50);
  w.await<bool>([s, last]() -> QCoro::Task<bool> {
    co_await s->documentClosed(last);
    co_return true;
  });
  EXPECT_TRUE(stage->stack().empty());
  EXPECT_EQ(reports, std::vector<std::string>{"当前文稿已关闭。"});
}

// --- dialogs ----------------------------------------------------------------------------

TEST_F(Following, DialogsAreKeptOnTheStageAndGrowItWhenTooBig) {
  struct Case {
    const char* what;
    Size size;
    bool inside;                  // already within the shown rectangle (2 points to spare)
    bool fixedSize;               // its size cannot be set
    bool moved;                   // into the shown rectangle
    std::optional<Size> grownTo;  // measuredMinimum after; none: no growth
  };
  // Two tolerances meet here. In position, up to 2 points outside are left alone: at 391 wide the
  // dialog runs from 0.5 to 391.5 in a 390 wide rectangle and is not moved. In size, 1 point too
  // many is accepted, but 391.5 is 1.5 too many and grows the display.
  const Case cases[] = {
      {"small, elsewhere", {300, 200}, false, false, true, std::nullopt},
      {"inside, 2 points off", {300, 200}, true, false, false, std::nullopt},
      {"1 point too wide", {391, 200}, true, true, false, std::nullopt},
      {"1.5 points too wide", {391.5, 200}, true, true, false, Size{391.5, 200}},
      {"too big, size kept", {500, 300}, false, true, true, Size{500, 300}},
  };
  for (const auto& c : cases) {
    FollowRig x;
    x.placed();
    x.quiet();
    const auto s0 = x.shown();
    // Inside means centred and then shifted by 1 point, so the dialog is slightly off and a
    // needless correction would show up as a position being set.
    const Rect where = c.inside
                           ? Rect{s0.x + (s0.width - c.size.width) / 2 + 1, s0.y + 100, c.size.width, c.size.height}
                           : Rect{100, 100, c.size.width, c.size.height};
    x.w.mac.windows.insert(x.w.mac.windows.begin(),
                           sim::Window{.number = 95, .ownerPid = 77, .frame = where, .fixedSize = c.fixedSize});
    auto d = x.w.tree.dialog(95);
    x.w.tree.focus(d);
    auto placement = x.stage->stack().back();
    auto s = x.stage;
    EXPECT_EQ(x.w.await<bool>([s, placement] { return s->fitDialog(placement, s->revision); }), true) << c.what;
    EXPECT_EQ(!x.w.sets(d, "AXPosition").empty(), c.moved) << c.what;
    // A dialog that was moved is remembered in panels; one that already stood well is not.
    EXPECT_EQ(x.stage->panels.size(), c.moved ? 1u : 0u) << c.what;
    const auto frame = x.w.at(95).frame;
    if (c.fixedSize) {
      EXPECT_EQ(frame.size(), c.size) << c.what << ": its size kept";
    }
    // Read after the call, since a growth changes the shown rectangle. The 1 point of room also
    // covers the shift that the inside cases start with.
    const auto shownNow = x.shownNowRect();
    EXPECT_NEAR(frame.x + frame.width / 2, shownNow.x + shownNow.width / 2, 1) << c.what;
    if (c.grownTo) {
      EXPECT_EQ(x.stage->measuredMinimum, *c.grownTo) << c.what;
      ASSERT_EQ(x.reports.size(), 1u) << c.what;
      // The text cuts the size to whole points, so 391.5 x 200 is reported as 391 × 200.
      EXPECT_EQ(x.reports[0], "对话框需要 " + std::to_string(static_cast<int>(c.size.width)) + " × " +
                                  std::to_string(static_cast<int>(c.size.height)) + " 点，画面已放大。")
          << c.what;
      EXPECT_EQ(x.changes, 1) << c.what << ": the shown rectangle grew";
    } else {
      EXPECT_TRUE(x.reports.empty()) << c.what;
    }
  }
}

TEST_F(Following, FullScreenDialogsAndSheetsAreLeftAloneAndTheGrowthLastsToTheNextPlacement) {
  // The first pass uses a sheet, the second a dialog in full screen. Their answers differ, but in
  // neither case may a position be set.
  for (bool fullScreen : {false, true}) {
    FollowRig x;
    x.placed();
    x.quiet();
    x.w.mac.windows.insert(x.w.mac.windows.begin(),
                           sim::Window{.number = 96, .ownerPid = 77, .frame = {100, 100, 300, 200}});
    auto d = fullScreen ? x.w.tree.dialog(96) : x.w.tree.sheet(96);
    if (fullScreen) x.w.mac.setFullScreen(x.w.at(96), true);
    x.w.tree.focus(d);
    auto placement = x.stage->stack().back();
    auto s = x.stage;
    // A sheet is not handled here; a dialog in full screen is not moved.
    EXPECT_EQ(x.w.await<bool>([s, placement] { return s->fitDialog(placement, s->revision); }), fullScreen);
    EXPECT_TRUE(x.w.sets(d, "AXPosition").empty()) << fullScreen;
  }

  // A dialog too big for the stage: the room stays until the next placement.
  auto e = placed();
  quiet();
  auto placement = stage->stack().back();
  auto s = stage;
  // 600 points are wider than the 390 shown and the size is fixed, so the display has to grow.
  w.mac.windows.insert(w.mac.windows.begin(),
                       sim::Window{.number = 97, .ownerPid = 77, .frame = {100, 100, 600, 300}, .fixedSize = true});
  auto big = w.tree.dialog(97);
  w.tree.focus(big);
  w.await<bool>([s, placement] { return s->fitDialog(placement, s->revision); });
  EXPECT_EQ(stage->measuredMinimum, (Size{600, 300}));
  w.mac.closeWindow(97);
  // The focus returns to the document before it is placed again, as the dialog that held it has
  // been closed.
  w.tree.focus(e);
  ASSERT_TRUE(place(50, e));
  // The new placement measures afresh: window 50 fits the normal area, so the 600 x 300 needed by
  // the dialog no longer counts.
  EXPECT_EQ(stage->measuredMinimum, (Size{0, 0}));
}

}  // namespace
}  // namespace brimlock::host::testing
