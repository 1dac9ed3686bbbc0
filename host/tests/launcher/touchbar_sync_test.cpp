// Following the front app's Touch Bar on a virtual Mac in virtual time: the
// first bar at once and an unchanged bar never again, a burst of title
// changes that syncs once at about 0.7 s, presses and slider changes with
// their failure texts and the syncs after them, no reader at all, and the
// crop of a tab preview.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <QImage>

#include <nlohmann/json.hpp>

#include "LauncherWorld.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimTouchBar.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LauncherRequest;
using C = protocol::LauncherRequest::Command;
using testing::LauncherWorld;
using Reply = protocol::LauncherReply;
namespace ax = platform::accessibility;

LauncherRequest request(C command) {
  return LauncherRequest(std::move(command), protocol::Uuid::random());
}

// Every button's title, in order.
std::vector<std::string> titles(const std::vector<protocol::TouchBarItem>& items) {
  // Items other than button rows are passed over, while a button without a title gives an empty
  // string, so the result has one entry for each button.
  std::vector<std::string> out;
  for (const auto& item : items)
    if (const auto* row = std::get_if<protocol::TouchBarItem::Buttons>(&item))
      for (const auto& b : row->buttons) out.push_back(b.title.value_or(""));
  return out;
}

// Safari (640) in front with a function row of two buttons.
struct BarWorld : LauncherWorld {
  static constexpr int pid = 640;
  BarWorld() {
    app(pid, "Safari", "Safari.app");
    window(64, pid, "Start Page", {100, 100, 800, 600});
    mac.activate(pid);
    // A cached symbol index, so that no indexing child runs.
    mac.cachesDirectory = root / "caches";
    TouchBarSymbols symbols(platform.system, platform.bundle, platform.touchBar);
    std::filesystem::create_directories(symbols.cacheFile().parent_path());
    // The path and the stamp both come from TouchBarSymbols itself, so the file is taken as
    // current and its empty index is enough. The unnamed stream closes at the end of the
    // statement, so the file is complete before a launcher is made.
    std::ofstream(symbols.cacheFile()) << nlohmann::json{
        {"system", symbols.stamp()},
        {"index", nlohmann::json::object()}}.dump();
    // The row's one top-level element. Paths in the press tests count from here: {0, 0} is group
    // 0, button 0, which is "Back".
    group = tree().make(pid, {{"AXRole", "AXGroup"}});
    back = button("Back", 0);
    button("Forward", 42);
    tree().node(tree().app(pid))->attributes["AXFunctionRowTopLevelElements"] = ax::Value(ax::Array{group});
  }
  // Reads still on their threads land before the Mac goes.
  ~BarWorld() {
    // A test that made no launcher has nothing to reset. The body of this destructor runs before
    // the base class is torn down, so the Mac and the loop still work while the reads land.
    if (launcher) launcher->reset();
    runFor(300ms);
  }
  platform::sim::AccessibilityState& tree() { return mac.state<platform::sim::AccessibilityState>(); }
  ax::Element button(const std::string& title, double x) {
    auto e = tree().add(group, {{"AXRole", "AXButton"},
                                {"AXTitle", ax::Value(title)},
                                {"AXPosition", ax::Point{x, 0}},
                                {"AXSize", ax::Size{40, 30}}});
    // The node has to list AXPress among its actions to stand for a button that can be pressed.
    tree().node(e)->actions = {"AXPress"};
    return e;
  }
  std::vector<Reply::TouchBar> bars() const { return replies<Reply::TouchBar>(); }
  // Runs until the reads started so far have landed.
  void settle(AppLauncher& launcher) {
    // One counter goes up as reads start, the other follows as their results are taken in. Equal
    // counters mean that nothing is under way.
    until([&] { return launcher.touchBarShown == launcher.touchBarReads; }, 2s);
  }
  ax::Element group, back;
};

TEST(LauncherTouchBar, FollowingSendsTheBarOnceUntilItChanges) {
  BarWorld w;
  auto& launcher = w.make();
  launcher.handle(request(C::TouchBar{true}));
  ASSERT_TRUE(w.until([&] { return !w.bars().empty(); }, 1s)) << "the first poll reads at once";
  ASSERT_EQ(w.bars().front().pid, BarWorld::pid);
  EXPECT_EQ(titles(w.bars().front().items), (std::vector<std::string>{"Back", "Forward"}));
  // The poll comes every 3 s here, so 7 s hold reads at about 0, 3 and 6 s: at least three reads,
  // of which the first alone sends a bar.
  w.runFor(7s);
  EXPECT_EQ(w.bars().size(), 1u) << "an unchanged bar is not sent again";
  EXPECT_GE(launcher.touchBarReads, 3);

  // The attribute is changed without posting a notification, so the poll has to find it. 3.1 s is
  // one period and a little more.
  w.tree().node(w.back)->attributes["AXTitle"] = ax::Value(std::string("Home"));
  w.runFor(3100ms);
  ASSERT_EQ(w.bars().size(), 2u) << "the poll finds the change";
  EXPECT_EQ(titles(w.bars().back().items), (std::vector<std::string>{"Home", "Forward"}));

  // Following again sends the bar again; ending it stops every read.
  launcher.handle(request(C::TouchBar{true}));
  ASSERT_TRUE(w.until([&] { return w.bars().size() == 3; }, 1s));
  launcher.handle(request(C::TouchBar{false}));
  // Reads that had already started land first, so the count taken next can change only through a
  // new read.
  w.settle(launcher);
  const auto reads = launcher.touchBarReads;
  w.runFor(5s);
  EXPECT_EQ(launcher.touchBarReads, reads);
  // Ending also lets go of the reader, which the virtual Touch Bar has counted as one
  // invalidation.
  EXPECT_FALSE(launcher.touchBarReader);
  EXPECT_EQ(w.mac.state<platform::sim::TouchBarState>().invalidations, 1);
}

TEST(LauncherTouchBar, ABurstOfTitleChangesSyncsOnceAboutPointSevenSecondsIn) {
  BarWorld w;
  auto& launcher = w.make();
  launcher.handle(request(C::TouchBar{true}));
  w.settle(launcher);
  w.runFor(100ms);
  ASSERT_TRUE(launcher.touchBarSignals && launcher.touchBarSignals->watchedPid() == BarWorld::pid)
      << "the front app is watched, so the poll waits 3 s";
  const auto start = launcher.touchBarReads;
  // A title change every 0.1 s for 1 s.
  for (int i = 0; i < 10; ++i) {
    w.tree().post(w.tree().app(BarWorld::pid), "AXTitleChanged");
    w.runFor(100ms);
    // The fifth change, 0.4 s into the chain, is the last that restarts it: 0.4 + 0.3.
    if (i == 5) {
      // Six changes have been posted and 0.6 s have passed, which is still short of the sync.
      EXPECT_EQ(launcher.touchBarReads, start) << "before 0.7 s";
    }
  }
  // If every change restarted the 0.3 s wait, changes 0.1 s apart would put the sync off to 1.2 s,
  // and no read would have started by the end of this loop. A chain that can be restarted only for
  // a while syncs even during a steady burst.
  EXPECT_GE(launcher.touchBarReads, start + 1);
  EXPECT_LE(launcher.touchBarReads, start + 2) << "one sync for the first chain, at most one more for the next";
}

TEST(LauncherTouchBar, AnotherAppInFrontSyncsTwice) {
  BarWorld w;
  w.app(650, "Mail", "Mail.app");
  auto& launcher = w.make();
  launcher.handle(request(C::TouchBar{true}));
  w.settle(launcher);
  w.runFor(100ms);
  const auto start = launcher.touchBarReads;
  w.mac.activate(650);
  // The two steps close in on the delay: no read at 70 ms, one at 100 ms.
  w.runFor(70ms);
  EXPECT_EQ(launcher.touchBarReads, start);
  w.runFor(30ms);
  EXPECT_EQ(launcher.touchBarReads, start + 1) << "about 0.08 s after the signal";
  w.settle(launcher);
  // The first sync came at about 0.08 s. This step ends at least 0.43 s after the signal, 0.35 s
  // after that sync, and the next 100 ms carry the clock past 0.38 s.
  w.runFor(330ms);
  EXPECT_EQ(launcher.touchBarReads, start + 1);
  w.runFor(100ms);
  EXPECT_EQ(launcher.touchBarReads, start + 2) << "and again 0.38 s after that sync";
}

TEST(LauncherTouchBar, PressesAndSliderChanges) {
  BarWorld w;
  auto stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
  stage->display = 1;
  stage->source = protocol::Rect::make(0, 0, 1440, 900);
  auto& launcher = w.make(stage);
  // Gives the failures since w.sent was last cleared, so each part below clears it first.
  const auto messages = [&] {
    std::vector<std::string> out;
    for (const auto& f : w.replies<Reply::Failed>()) out.push_back(f.message);
    return out;
  };

  // Without a reader: nothing is pressed.
  launcher.handle(request(C::PressTouchBar{BarWorld::pid, {0, 0}}));
  EXPECT_EQ(messages(), std::vector<std::string>{"Touch Bar 暂时不可用。"});

  launcher.handle(request(C::TouchBar{true}));
  w.settle(launcher);
  w.runFor(100ms);
  w.sent.clear();
  // Values that are not finite are refused before anything is read or changed.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
    launcher.handle(request(C::SetTouchBar{BarWorld::pid, {0}, bad}));
  // While the stage is changing, even a press with a good path is refused. With the two values
  // above that makes three failures.
  stage->changingID = protocol::Uuid::random();
  launcher.handle(request(C::PressTouchBar{BarWorld::pid, {0, 0}}));
  stage->changingID.reset();
  EXPECT_EQ(messages(), std::vector<std::string>(3, "Touch Bar 暂时不可用。"));
  // The stage was not told to expect anything, so the refusals came before any action began.
  EXPECT_EQ(stage->expects, 0);

  // A press that works, one at a path that is gone.
  w.sent.clear();
  const auto press = request(C::PressTouchBar{BarWorld::pid, {0, 0}});
  launcher.handle(press);
  // The stage is told to expect the press within handle(), before the answer is out.
  EXPECT_EQ(stage->expects, 1);
  ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 1s));
  EXPECT_EQ(std::get<Reply::Completed>(w.sent.front()).request, press.id);
  const auto& performed = w.tree().performed;
  EXPECT_TRUE(std::any_of(performed.begin(), performed.end(),
                          [&](const auto& p) { return p.first == w.back && p.second == "AXPress"; }));

  // The press that worked brings syncs of its own. They have to be over before the reads are
  // counted, or they would be taken for those of the failed press.
  w.settle(launcher);
  w.runFor(500ms);
  w.sent.clear();
  const auto before = launcher.touchBarReads;
  // The group has two buttons, so index 7 leads nowhere, as when the bar changed after the phone
  // last saw it.
  launcher.handle(request(C::PressTouchBar{BarWorld::pid, {0, 7}}));
  ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 1s));
  EXPECT_EQ(messages(), std::vector<std::string>{"Touch Bar 已经变了，请再试一次。"});
  // The failed press takes back what the stage was told to expect; the one that worked left this
  // count at 0.
  EXPECT_EQ(stage->stops, 1);
  w.runFor(30ms);
  EXPECT_EQ(launcher.touchBarReads, before) << "the first sync comes 0.035 s after the answer";
  w.runFor(20ms);
  EXPECT_EQ(launcher.touchBarReads, before + 1);
  w.runFor(400ms);
  // 450 ms after the answer, both syncs, at about 0.035 s and 0.255 s, are past. The exact count
  // shows that there is no third.
  EXPECT_EQ(launcher.touchBarReads, before + 2) << "and another about 0.22 s later";
}

TEST(LauncherTouchBar, WithoutAReaderThePhoneIsToldOfAnEmptyBar) {
  BarWorld w;
  // Without the framework no reader can be made, which is not the same as a reader that finds an
  // empty bar.
  w.mac.state<platform::sim::TouchBarState>().frameworkMissing = true;
  auto& launcher = w.make();
  launcher.handle(request(C::TouchBar{true}));
  ASSERT_EQ(w.bars().size(), 1u);
  // Process id 0 and no items: a bar that belongs to no app, sent from within handle().
  EXPECT_EQ(w.bars().front(), (Reply::TouchBar{0, {}}));
  // One poll period goes by without a second bar or a read, so following has not started in the
  // background.
  w.runFor(3s);
  EXPECT_EQ(w.bars().size(), 1u);
  EXPECT_EQ(launcher.touchBarReads, 0);
}

// A scrubber of tabs ("News" selected) and a focused window whose web area
// sits below a toolbar, with a window-server image at twice its size.
void tabs(BarWorld& w) {
  auto& tree = w.tree();
  const auto scrubber = tree.add(w.group, {{"AXRole", "AXScrubber"}});
  for (const auto* title : {"Mail", "News"}) {
    // Exactly one tab is selected. The preview made from the window's picture belongs to that tab,
    // as its page is the one on screen.
    const auto tab = tree.add(scrubber, {{"AXRole", "AXScrubberItem"},
                                         {"AXTitle", ax::Value(std::string(title))},
                                         {"AXSelected", std::string(title) == "News"}});
    tree.node(tab)->actions = {"AXPress"};
  }
  const auto window = tree.window(64);
  tree.node(tree.app(BarWorld::pid))->attributes["AXFocusedWindow"] = window;
  // The web area begins 80 points below the top of the window, which is at y 100, and leaves the
  // toolbar out of the preview.
  tree.add(window, {{"AXRole", "AXWebArea"}, {"AXPosition", ax::Point{100, 180}}, {"AXSize", ax::Size{800, 500}}});
  auto picture = std::make_shared<platform::windowserver::Image>();
  // The window is 800 points wide and its picture 1600 pixels, so points are doubled when the crop
  // is worked out.
  picture->width = 1600;
  picture->height = 1200;
  // Four bytes for each pixel, all of the same value. The test checks the size of the preview and
  // not what it shows.
  picture->rgba.assign(1600u * 1200u * 4u, 180);
  w.mac.state<platform::sim::WindowServerState>().images[64] = {picture};
}

TEST(LauncherTouchBar, TheSelectedTabsPreviewAndTheCachedOnesWithTheFirstBar) {
  BarWorld w;
  tabs(w);
  auto& launcher = w.make();
  // 100 cached previews, one of them of a tab the bar shows.
  for (int i = 0; i < 99; ++i) launcher.tabPreviews["Old " + std::to_string(i)] = {1};
  launcher.tabPreviews["Mail"] = {1, 2, 3};
  launcher.handle(request(C::TouchBar{true}));
  // Two are awaited because they come at different times: the cached one goes out with the bar,
  // the other after the window's picture has been cropped and encoded.
  ASSERT_TRUE(w.until([&] { return w.replies<Reply::TouchBarPreview>().size() == 2; }, 2s));
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"touchBar", "touchBarPreview", "touchBarPreview"}));
  const auto previews = w.replies<Reply::TouchBarPreview>();
  EXPECT_EQ(previews[0], (Reply::TouchBarPreview{"Mail", {1, 2, 3}})) << "the cached one comes with the bar";
  EXPECT_EQ(previews[1].title, "News");
  EXPECT_LE(previews[1].jpeg.size(), Reply::maxImageBytes);
  const auto image = QImage::fromData(previews[1].jpeg.data(), static_cast<int>(previews[1].jpeg.size()), "JPEG");
  // The 800 by 500 web area already has a ratio of 1.6, so all of it is cropped: 1600 by 1000
  // pixels, scaled down to 288 by 180.
  EXPECT_EQ(image.size(), QSize(288, 180));
  std::vector<std::string> kept;
  for (const auto& [title, bytes] : launcher.tabPreviews) kept.push_back(title);
  EXPECT_EQ(kept, (std::vector<std::string>{"Mail", "News"})) << "cut to the bar's tabs, then the new one";
  // Long enough for at least one more poll, which reads the same bar.
  w.runFor(4s);
  EXPECT_EQ(w.replies<Reply::TouchBarPreview>().size(), 2u) << "an unchanged bar makes no new preview";
}

TEST(LauncherTouchBar, WithoutScreenRecordingTheBarGoesWithoutAPreview) {
  BarWorld w;
  tabs(w);
  w.mac.screenRecording = platform::sim::ScreenRecording::missing;
  auto& launcher = w.make();
  launcher.handle(request(C::TouchBar{true}));
  ASSERT_TRUE(w.until([&] { return !w.bars().empty(); }, 1s));
  // The bar comes first and a preview would follow it, so the test waits a further second before
  // it takes the preview to be absent.
  w.runFor(1s);
  EXPECT_TRUE(w.replies<Reply::TouchBarPreview>().empty());
  EXPECT_TRUE(launcher.tabPreviews.empty());
}

TEST(LauncherTouchBar, TheFailureTextsAndThePreviewCrop) {
  struct Text {
    TouchBarReadError error;
    std::string text;
  };
  for (const auto& t : {Text{TouchBarReadError::from(ax::Error::cannotComplete), "这个应用没有响应。"},
                        Text{TouchBarReadError::from(ax::Error::apiDisabled), "请在 Mac 上给 Tovik 开启辅助功能权限。"},
                        Text{{TouchBarReadError::Kind::itemNotFound}, "Touch Bar 已经变了，请再试一次。"}}) {
    EXPECT_EQ(AppLauncher::touchBarFailureText(t.error), t.text);
  }

  using Rect = platform::displays::Rect;
  struct Crop {
    const char* name;
    Rect window, web;
    double imageWidth;
    std::optional<Rect> crop;
  };
  // Wide: 600 high times 1.6 is 960, which fits into 1000. The offset from the window is (0, 100)
  // and the scale 2000 / 1000 = 2, giving 0, 200, 1920, 1200. Narrow: 700 times 1.6 is more than
  // 320, so the width stays and the height is 320 / 1.6 = 200, at scale 1. A window of width 0 has
  // no scale, so it gets no crop.
  for (const auto& c : {
           // A wide web area: as tall as it is, 1.6 times that wide; a Retina image doubles it.
           Crop{"wide", {100, 50, 1000, 700}, {100, 150, 1000, 600}, 2000, Rect{0, 200, 1920, 1200}},
           // A narrow one: as wide as it is.
           Crop{"narrow", {0, 0, 400, 800}, {10, 40, 320, 700}, 400, Rect{10, 40, 320, 200}},
           Crop{"too small", {0, 0, 400, 800}, {0, 0, 30, 20}, 400, std::nullopt},
           Crop{"no window width", {0, 0, 0, 800}, {0, 0, 300, 300}, 400, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    const auto crop = AppLauncher::previewCrop(c.window, c.web, c.imageWidth);
    // Asserted first, so that when the launcher gives a crop, the expected one is there to be read
    // as well.
    ASSERT_EQ(crop.has_value(), c.crop.has_value());
    if (crop) {
      EXPECT_DOUBLE_EQ(crop->x, c.crop->x);
      EXPECT_DOUBLE_EQ(crop->y, c.crop->y);
      EXPECT_DOUBLE_EQ(crop->width, c.crop->width);
      EXPECT_DOUBLE_EQ(crop->height, c.crop->height);
    }
  }
}

}  // namespace
}  // namespace brimlock::host
