// Placing a window on the stage: every way a placement fails, with its text
// and what is put back; placing the front window again, a window that was
// only an adopted panel, full screen given back, a placement superseded or
// closed mid-run; and the title-bar buttons with the close cluster the phone
// is told about.

#include <gtest/gtest.h>

#include "StageWorld.hpp"

namespace brimlock::host::testing {
namespace {

namespace ax = platform::accessibility;
using platform::displays::Size;

// Drives placements of simulated Mac windows onto a phone stage and checks where the window ends
// up, what the stage records, and which failure text it gives. A test makes a window in the world,
// runs `place` to its end, then reads the stage's stack, the window's frame and the logs of
// attribute sets and raises. Members are initialised from top to bottom, so the stage needs the
// world and `b` needs the stage. They are destroyed in reverse, so `told` outlives a stage whose
// callback writes to it. Tests that need a clean log or a second stage build their own
// `StageWorld`.
struct Placing : ::testing::Test {
  std::vector<std::optional<protocol::Rect>> told;  // buttonsChanged, kept until the stage has gone
  StageWorld w;
  std::shared_ptr<MacPhoneStage> stage = w.ready();
  Rect b = w.stageDisplay(*stage)->bounds;
  // The phone picture in display coordinates: 390 by 844, starting 25 points below the top of the
  // stage's display.
  Rect shown() const { return {b.x, b.y + 25, 390, 844}; }

  // Runs a placement of window `number` to its end.
  std::optional<bool> place(std::uint32_t number, ax::Element e, PhoneStage::FrontStep front = {},
                            platform::CancelToken token = {}) {
    // The owner's pid is read from the simulated window, so callers name a window by its number
    // alone.
    auto window = MacWindow::lookup(w.server, number, w.at(number).ownerPid);
    EXPECT_TRUE(window);
    // A member cannot be captured by value under its own name; the local copy lets the lambda
    // share ownership of the stage.
    auto s = stage;
    // The result is an optional, so comparing it with true or false also fails when there is no
    // value.
    return w.await<bool>([s, e, window, front, token] { return s->place(e, *window, front, token); },
                         platform::seconds(20));
  }
  // Numbers in stack order, with the front window last.
  std::vector<std::uint32_t> stacked() const {
    std::vector<std::uint32_t> numbers;
    for (const auto& p : stage->stack()) numbers.push_back(p.number);
    return numbers;
  }
  // Counts over the world's whole log, so raises from earlier placements of the same element are
  // included.
  std::size_t raises(ax::Element e) const {
    return std::count(w.tree.performed.begin(), w.tree.performed.end(), std::make_pair(e, std::string("AXRaise")));
  }
};

TEST_F(Placing, AWindowIsFittedConfirmedAndWatched) {
  auto e = w.window(70, 77, {200, 100, 600, 500});
  int fronts = 0;
  EXPECT_EQ(place(70, e,
                  [&](Rect target) -> QCoro::Task<bool> {
                    ++fronts;
                    // The front step is handed the final rectangle in display coordinates, the
                    // same one the window must have at the end.
                    EXPECT_EQ(target, shown());
                    co_return true;
                  }),
            true);
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(w.at(70).frame, shown());
  EXPECT_EQ(stacked(), std::vector<std::uint32_t>{70});
  // The record keeps the frame from before the placement, which is what a later close needs to
  // send the window home.
  EXPECT_EQ(stage->stack().back().original, protocol::Rect::make(200, 100, 600, 500));
  // Relative to the stage's display, unlike `shown()`: taking away b's origin leaves (0, 25).
  EXPECT_EQ(stage->sourceRect(), protocol::Rect::make(0, 25, 390, 844));
  EXPECT_EQ(stage->changing(), std::nullopt);
  EXPECT_EQ(stage->placementFailure(), std::nullopt);
  EXPECT_TRUE(stage->signals);
  EXPECT_TRUE(stage->watchTask);
  EXPECT_EQ(raises(e), 1u);
  EXPECT_EQ(stage->frontElement(), e);
}

// The failure table: each case places window 72 while 71 is the stage's
// front window; the stage and 72 are put back and 71 raised and watched again.
TEST_F(Placing, FailuresGiveTheirTextsAndPutTheStageBack) {
  struct Case {
    const char* what;
    std::function<void(sim::Window&, ax::Element)> tune;
    std::function<QCoro::Task<bool>(StageWorld&, Rect)> front;  // none: no front step
    bool cancelled = false;                                     // the caller's task is cancelled first
    // Compared exactly with `placementFailure()`, so an empty value demands that no text is given.
    std::optional<std::string> text;
    // False only for the run that is cancelled before it starts: it must touch nothing, so there
    // is nothing to put back.
    bool restored = true;
    // How often the front step must have been called by the end of the run.
    int fronts = 0;
    std::function<void(StageWorld&)> then{};
  };
  const Rect home{200, 100, 600, 500};
  const Case cases[] = {
      {"cancelled before it starts", {}, {}, true, std::nullopt, false},
      {"stays minimised",
       [](sim::Window& win, ax::Element) {
         win.staysMinimized = true;
         win.minimized = true;
         win.onScreen = false;
       },
       {},
       false,
       "窗口仍在最小化状态，未切换画面。",
       true,
       0,
       [](StageWorld& x) { EXPECT_TRUE(x.at(72).minimized) << "minimised again"; }},
      {"full screen cannot be left",
       [](sim::Window& win, ax::Element) { win.fullScreen = true; },
       {},
       false,
       "全屏窗口尚未完成桌面空间切换，请退出全屏后重试。"},
      {"too large to fit",
       [](sim::Window& win, ax::Element) {
         // A fixed size of 2100 points can never become the 390 that the stage needs.
         win.fixedSize = true;
         win.frame.width = 2100;
       },
       {},
       false,
       "应用没有接受目标位置或尺寸，窗口无法完整放入手机画面。"},
      {"the front step says no",
       {},
       [](StageWorld&, Rect) -> QCoro::Task<bool> { co_return false; },
       false,
       "未能在手机画面中确认所选文稿，已取消切换。",
       true,
       1},
      {"the front step takes it away",
       {},
       [](StageWorld& x, Rect) -> QCoro::Task<bool> {
         // Far from the stage, so the run gives up after one call, with a text; the 5-point shift
         // in the next case gets a second try instead.
         x.at(72).frame.x = 100;
         co_return true;
       },
       false,
       "未能在手机画面中确认所选文稿，已取消切换。",
       true,
       1},
      {"off its centre twice: no text",
       {},
       [](StageWorld& x, Rect) -> QCoro::Task<bool> {
         // The shift is made on every call, so the second attempt ends off its place as well, and
         // the run fails after two calls.
         x.at(72).frame.x += 5;
         co_return true;
       },
       false,
       std::nullopt,
       true,
       2},
  };
  for (const auto& c : cases) {
    // A new world for each case, so that logs, windows and failure text do not carry over.
    StageWorld x;
    auto s = x.ready();
    ASSERT_TRUE(s);
    const auto bounds = x.stageDisplay(*s)->bounds;
    const Rect onStage{bounds.x, bounds.y + 25, 390, 844};
    auto first = x.window(71, 77, {300, 200, 500, 400});
    auto w71 = MacWindow::lookup(x.server, 71, 77);
    // Window 71 must really be on the stage first, or the checks that it comes back would prove
    // nothing.
    ASSERT_EQ(x.await<bool>([s, first, w71] { return s->place(first, *w71); }), true) << c.what;
    auto e = x.window(72, 78, home);
    if (c.tune) c.tune(x.at(72), e);
    // `tune` gets only the window and the element, not the tree, so this step is done here. It is
    // chosen by the case's description: change that text in the table and it must change here too.
    if (c.what == std::string("full screen cannot be left")) x.tree.node(e)->settable.erase("AXFullScreen");
    auto w72 = MacWindow::lookup(x.server, 72, 78);
    ASSERT_TRUE(w72);
    int fronts = 0;
    PhoneStage::FrontStep front;
    // An empty function stays empty. Wrapping it regardless would give `place` a front step that
    // throws when called.
    if (c.front)
      front = [&, f = c.front](Rect target) -> QCoro::Task<bool> {
        ++fronts;
        co_return co_await f(x, target);
      };
    platform::CancelSource cancel;
    // Cancelled before the token is handed over, so `place` sees a cancelled token from its first
    // step.
    if (c.cancelled) cancel.cancel();
    // Placing 71 has already raised it, so only the difference across the second placement counts.
    const auto raisedBefore =
        std::count(x.tree.performed.begin(), x.tree.performed.end(), std::make_pair(first, std::string("AXRaise")));
    const auto setsBefore = x.tree.sets.size();
    auto token = cancel.token();
    EXPECT_EQ(
        x.await<bool>([s, e, w72, front, token] { return s->place(e, *w72, front, token); }, platform::seconds(20)),
        false)
        << c.what;
    EXPECT_EQ(s->placementFailure(), c.text) << c.what;
    EXPECT_EQ(fronts, c.fronts) << c.what;
    // Fatal, because the next line reads the back of the stack.
    ASSERT_EQ(s->stack().size(), 1u) << c.what;
    EXPECT_EQ(s->stack().back().number, 71u) << c.what;
    EXPECT_EQ(s->changing(), std::nullopt) << c.what;
    EXPECT_EQ(x.at(71).frame, onStage) << c.what;
    const auto raisedAfter =
        std::count(x.tree.performed.begin(), x.tree.performed.end(), std::make_pair(first, std::string("AXRaise")));
    if (c.restored) {
      EXPECT_EQ(raisedAfter, raisedBefore + 1) << c.what << ": the previous window comes forward";
      // Only the origin is compared: the too-large case starts 2100 wide, not with the 600 of
      // `home`.
      EXPECT_EQ(x.at(72).frame.origin(), home.origin()) << c.what;
      EXPECT_TRUE(s->signals) << c.what;
    } else {
      EXPECT_EQ(raisedAfter, raisedBefore) << c.what;
      EXPECT_EQ(x.tree.sets.size(), setsBefore) << c.what << ": nothing touched";
    }
    if (c.then) c.then(x);
  }
}

TEST_F(Placing, PlacingTheFrontWindowAgainKeepsItsOriginalAndAFailureLeavesItOnTheStage) {
  auto e = w.window(73, 77, {200, 100, 600, 500});
  ASSERT_EQ(place(73, e), true);
  // Moves the window off its place, so that the second placement has something to correct.
  w.at(73).frame.x += 3;  // nudged on the stage
  const auto before = w.at(73).frame;
  ASSERT_EQ(place(73, e), true);
  EXPECT_EQ(w.at(73).frame, shown());
  EXPECT_EQ(stage->stack().size(), 1u);
  // Still the place on the Mac. Recording the frame afresh would store the nudged stage position,
  // and a close would then leave the window there.
  EXPECT_EQ(stage->stack().back().original, protocol::Rect::make(200, 100, 600, 500));

  w.at(73).frame = before;
  EXPECT_EQ(place(73, e, [](Rect) -> QCoro::Task<bool> { co_return false; }), false);
  EXPECT_EQ(w.at(73).frame, before) << "back where this run found it, not to the Mac";
  EXPECT_EQ(stage->stack().size(), 1u);
}

TEST_F(Placing, AnAdoptedPanelLeavesThePanelsOnSuccessAndGoesHomeOnFailure) {
  for (bool succeeds : {true, false}) {
    StageWorld x;
    auto s = x.ready();
    ASSERT_TRUE(s);
    auto e = x.window(74, 77, {100, 120, 300, 200});
    auto w74 = MacWindow::lookup(x.server, 74, 77);
    // Recorded while the window is still at (100, 120), so that becomes the panel's original; the
    // move onto the stage comes after.
    s->panels.push_back(s->placement(*w74, e));
    const auto bounds = x.stageDisplay(*s)->bounds;
    x.at(74).frame = {bounds.x + 40, bounds.y + 300, 300, 200};  // adopted onto the stage
    // Looked up again because the frame has changed since the first lookup.
    w74 = MacWindow::lookup(x.server, 74, 77);
    PhoneStage::FrontStep front;
    if (!succeeds) front = [](Rect) -> QCoro::Task<bool> { co_return false; };
    EXPECT_EQ(x.await<bool>([s, e, w74, front] { return s->place(e, *w74, front); }), succeeds);
    if (succeeds) {
      EXPECT_TRUE(s->panels.empty());
      // The original comes over from the panel's record, not from (b.x + 40, b.y + 300), where the
      // run found the window.
      EXPECT_EQ(s->stack().back().original, protocol::Rect::make(100, 120, 300, 200));
    } else {
      EXPECT_EQ(s->panels.size(), 1u);
      EXPECT_TRUE(s->stack().empty());
      // Unlike a window already in the stack, which returns to where the run found it, a panel
      // goes back to the place it was adopted from.
      EXPECT_EQ(x.at(74).frame, (Rect{100, 120, 300, 200})) << "the panel's original place";
      EXPECT_FALSE(s->signals) << "nothing was on the stage: nothing is watched";
    }
  }
}

TEST_F(Placing, AFullScreenWindowGoesBackIntoFullScreenOnRollBack) {
  auto e = w.window(75, 77, {200, 100, 600, 500});
  w.mac.setFullScreen(w.at(75), true);
  EXPECT_EQ(place(75, e, [](Rect) -> QCoro::Task<bool> { co_return false; }), false);
  EXPECT_EQ(stage->placementFailure(), "未能在手机画面中确认所选文稿，已取消切换。");
  // Both halves matter: the window is in full screen again, and the frame it would have outside
  // full screen is the one from before the run, not the stage's.
  EXPECT_TRUE(w.at(75).fullScreen);
  EXPECT_EQ(w.at(75).windowedFrame, (Rect{200, 100, 600, 500})) << "its place outside full screen";
}

TEST_F(Placing, ASupersededOrClosedRunRestoresNothingAndKeepsTheNewerText) {
  // Frame changes take 2 s to arrive, so this run is still waiting when the second one starts 100
  // ms in.
  auto slow = w.window(76, 77, {200, 100, 600, 500}, [](sim::Window& win) { win.frameDelay = platform::seconds(2); });
  auto quick = w.window(77, 78, {300, 150, 500, 400});
  auto s = stage;
  auto w76 = MacWindow::lookup(w.server, 76, 77);
  auto w77 = MacWindow::lookup(w.server, 77, 78);
  // Empty until the older run ends, which tells "not finished" apart from "returned false".
  auto older = std::make_shared<std::optional<bool>>();
  platform::Task::start(
      [s, slow, w76, older](platform::CancelToken) -> QCoro::Task<void> { *older = co_await s->place(slow, *w76); },
      w.rt);
  w.rt.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(stage->changing());
  EXPECT_EQ(w.await<bool>([s, quick, w77] { return s->place(quick, *w77); }), true);
  // The older run has to finish before the text is read, since it is its ending that could
  // overwrite the newer outcome.
  ASSERT_TRUE(w.until([&] { return older->has_value(); }));
  EXPECT_EQ(**older, false);
  EXPECT_EQ(stage->placementFailure(), std::nullopt) << "the newer run's own outcome";
  // The older window stays recorded under the newer one, so the close puts it back.
  EXPECT_EQ(stacked(), (std::vector<std::uint32_t>{76, 77}));
  // With the delay, a move home could still be on its way, so the pending frame is looked at
  // before the current one.
  const auto where = w.at(76).pendingFrame.value_or(w.at(76).frame);
  EXPECT_NE(where.origin(), (platform::displays::Point{200, 100})) << "not put back by the older run";

  // Closed mid-run: false, no text, changing cleared.
  StageWorld x;
  auto c = x.ready();
  ASSERT_TRUE(c);
  auto e = x.window(78, 77, {200, 100, 600, 500}, [](sim::Window& win) { win.frameDelay = platform::seconds(2); });
  auto w78 = MacWindow::lookup(x.server, 78, 77);
  auto result = std::make_shared<std::optional<bool>>();
  platform::Task::start(
      [c, e, w78, result](platform::CancelToken) -> QCoro::Task<void> { *result = co_await c->place(e, *w78); }, x.rt);
  x.rt.advance(std::chrono::milliseconds(100));
  // Closes while the frame change is still pending; the run must nevertheless end and return
  // false.
  c->close(false);
  ASSERT_TRUE(x.until([&] { return result->has_value(); }));
  EXPECT_EQ(**result, false);
  EXPECT_EQ(c->placementFailure(), std::nullopt);
  EXPECT_EQ(c->changing(), std::nullopt);
}

// --- the title bar ------------------------------------------------------------------------

TEST_F(Placing, TitleBarLayouts) {
  struct Case {
    const char* what;
    // The close button sits at 8, so 8 + 79 puts the two left edges 79 points apart.
    double minimizeAt;  // the minimise button's x in the window
    bool closeEnabled;
    bool sheet;
    bool cluster;
    // Four in every case: a disabled close button or a sheet takes away the cluster, not the list
    // of buttons.
    std::size_t buttons;
  };
  const Case cases[] = {
      {"79 points apart: in the cluster", 8 + 79, true, false, true, 4},
      {"81 points apart: listed only", 8 + 81, true, false, true, 4},
      {"a disabled close button", 28, false, false, false, 4},
      {"a sheet shown", 28, true, true, false, 4},
  };
  for (const auto& c : cases) {
    auto e = w.window(80, 77, {100, 100, 600, 500});
    w.tree.titleBar(e, c.closeEnabled);
    auto minimize = *w.tree.node(e)->attributes.at("AXMinimizeButton").as<ax::Element>();
    w.tree.node(minimize)->offset.x = c.minimizeAt;
    auto zoom = *w.tree.node(e)->attributes.at("AXZoomButton").as<ax::Element>();
    // Keeps the zoom button out of the cluster, so its right edge depends on the minimise button
    // alone.
    w.tree.node(zoom)->offset.x = 400;  // far off
    if (c.sheet) w.tree.add(e, {{"AXRole", "AXSheet"}});
    auto layout = MacPhoneStage::titleBarLayout(AXUIElement(w.accessibility, e));
    EXPECT_EQ(layout.buttons.size(), c.buttons) << c.what;
    // The window's origin (100, 100) plus the close button's offset (8, 6).
    EXPECT_EQ(layout.buttons.front(), (Rect{108, 106, 14, 14})) << c.what;
    ASSERT_EQ(layout.cluster.has_value(), c.cluster) << c.what;
    if (c.cluster) {
      // At 79 points the cluster reaches the minimise button's right edge, 100 + 87 + 14 = 201,
      // and is 93 wide. At 81 it is the close button alone, ending at 108 + 14 = 122.
      const double right = c.minimizeAt <= 8 + 79 ? 100 + c.minimizeAt + 14 : 122;
      EXPECT_EQ(*layout.cluster, (Rect{108, 106, right - 108, 14})) << c.what;
    }
    // Frees number 80 for the next case.
    w.mac.closeWindow(80);
  }
  // No close button: the others only, no cluster.
  auto e = w.window(81, 77, {100, 100, 600, 500});
  w.tree.titleBar(e);
  w.tree.node(e)->attributes.erase("AXCloseButton");
  auto layout = MacPhoneStage::titleBarLayout(AXUIElement(w.accessibility, e));
  EXPECT_EQ(layout.buttons.size(), 3u);
  EXPECT_FALSE(layout.cluster);
  // A rectangle outside the shown one has no fraction.
  EXPECT_FALSE(stage->stageFraction({0, 0, 50, 50}));
  // Measured from the shown rectangle, not the display: 39 / 390 and 84.4 / 844 are both 0.1.
  EXPECT_EQ(stage->stageFraction({b.x + 39, b.y + 25 + 84.4, 39, 84.4}), protocol::Rect::make(0.1, 0.1, 0.1, 0.1));
}

TEST_F(Placing, TheCloseClusterIsToldOnlyWhenItChanges) {
  // Set before the placement, because the first report comes while the window is being placed.
  stage->buttonsChanged = [&](std::optional<protocol::Rect> r) { told.push_back(r); };
  auto e = w.window(82, 77, {200, 100, 600, 500});
  w.tree.titleBar(e);
  ASSERT_EQ(place(82, e), true);
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(told[0]);
  EXPECT_NEAR(told[0]->minX(), 8.0 / 390, 1e-9);
  EXPECT_EQ(stage->titleBarButtons().size(), 4u);
  // The button list is in display coordinates, while the callback gets fractions of the shown
  // rectangle: y is 25 for the picture plus 6 for the button.
  EXPECT_EQ(stage->titleBarButtons().front(), protocol::Rect::make(b.x + 8, b.y + 31, 14, 14));

  // Half a point is under 0.002 of the shown width: stored, not told.
  w.at(82).frame.x += 0.5;
  stage->refreshTitleBarButtons();
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(stage->titleBarButtons().front(), protocol::Rect::make(b.x + 8.5, b.y + 31, 14, 14));
  // Now 1.5 points from the last told place, about 0.0038 of the width; the last step alone is
  // about 0.0026, also over the limit.
  w.at(82).frame.x += 1;
  stage->refreshTitleBarButtons();
  EXPECT_EQ(told.size(), 2u);

  // Nothing shown: told once with none, not again.
  w.at(82).frame.x = 100;
  stage->refreshTitleBarButtons();
  // The second call finds nothing new, so the count stays at three.
  stage->refreshTitleBarButtons();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], std::nullopt);
  EXPECT_TRUE(stage->titleBarButtons().empty());
  EXPECT_EQ(stage->frontElement(), std::nullopt) << "dragged off the shown rectangle";
}

TEST_F(Placing, AFocusedDialogOnTheStageIsTheFrontElementAndItsClusterCounts) {
  stage->buttonsChanged = [&](std::optional<protocol::Rect> r) { told.push_back(r); };
  auto e = w.window(83, 77, {200, 100, 600, 500});
  w.tree.titleBar(e);
  ASSERT_EQ(place(83, e), true);
  // Within the shown rectangle, as it spans 45 to 345 of the 390 points across, and owned by the
  // same process as window 83.
  w.mac.windows.insert(
      w.mac.windows.begin(),
      sim::Window{.number = 84, .ownerPid = 77, .name = "Save", .frame = {b.x + 45, b.y + 200, 300, 200}});
  auto d = w.tree.dialog(84);
  w.tree.titleBar(d);
  w.tree.focus(d);
  EXPECT_EQ(stage->frontElement(), d);
  stage->refreshTitleBarButtons();
  // Four buttons of the window and four of the dialog.
  EXPECT_EQ(stage->titleBarButtons().size(), 8u);
  ASSERT_EQ(told.size(), 2u);
  // The cluster told is now the dialog's: 45 for its place on the stage plus 8 for its close
  // button.
  EXPECT_NEAR(told[1]->minX(), 53.0 / 390, 1e-9);
}

}  // namespace
}  // namespace brimlock::host::testing
