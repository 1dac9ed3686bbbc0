// Window switching and settling on a virtual Mac in virtual time: every
// failure text, on the mirrored screen and on a stage; a quicker second
// select; the previous app; the chosen item against the window reached; the
// long wait of an app that is being opened; the ticker without a hub; the
// settle run's raises and the ways it is stopped; and closing the stage's
// front window.

#include <gtest/gtest.h>

#include "LauncherWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LauncherRequest;
using C = protocol::LauncherRequest::Command;
using testing::LauncherWorld;
using Reply = protocol::LauncherReply;
namespace ax = platform::accessibility;
using Tree = platform::sim::AccessibilityState;

// Each request gets a fresh random id, by which a test can tell which request a reply answers.
LauncherRequest request(C command) {
  return LauncherRequest(std::move(command), protocol::Uuid::random());
}

// Notes (610) with window 61 and Mail (620) with window 62, Mail in front;
// each window has its element, focused and main in its app.
struct SwitchWorld : LauncherWorld {
  SwitchWorld() {
    app(610, "Notes", "Notes.app");
    app(620, "Mail", "Mail.app");
    window(62, 620, "Inbox", {300, 200, 500, 300});
    window(61, 610, "Untitled.txt", {100, 100, 600, 400});
    notes = element(61, 610);
    mail = element(62, 620);
    // Mail ends up in front, so selecting Notes or its window is a real change of app with a
    // previous app to remember.
    mac.activate(620);
  }
  Tree& tree() { return mac.state<Tree>(); }
  // Points the app's focused and main window at this element, replacing what was there. Tests that
  // erased the node of a window call it again to let the window turn up late.
  ax::Element element(std::uint32_t number, int pid) {
    const auto e = tree().window(number);
    auto& app = tree().node(tree().app(pid))->attributes;
    app["AXFocusedWindow"] = e;
    app["AXMainWindow"] = e;
    return e;
  }
  // Lists the catalog once.
  AppLauncher& start(std::shared_ptr<sim::SimPhoneStage> withStage = nullptr) {
    // The catalog fills the launcher's windows and apps, which windowItem and appItem search. Both
    // therefore work only after start().
    auto& l = make(std::move(withStage));
    (void)l.catalog(std::nullopt);
    return l;
  }
  // Item ids are made by the launcher, so a test finds them through the window number it knows. A
  // number that is not listed records a failure and gives an empty id, without stopping the test.
  protocol::Uuid windowItem(std::uint32_t number) {
    for (const auto& [id, w] : launcher->windows)
      if (w.number == number) return id;
    ADD_FAILURE() << "no window item " << number;
    return {};
  }
  protocol::Uuid appItem(int pid) {
    // Entries that hold no app are passed over before the process id is asked for.
    for (const auto& [id, a] : launcher->apps)
      if (a && a->processIdentifier() == pid) return id;
    ADD_FAILURE() << "no app item " << pid;
    return {};
  }
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& f : replies<Reply::Failed>()) out.push_back(f.message);
    return out;
  }
  int raises(ax::Element window) {
    int n = 0;
    // The comparison adds 1 for each recorded AXRaise on this very element. Raises of other
    // windows and other actions add 0.
    for (const auto& [e, action] : tree().performed) n += e == window && action == "AXRaise";
    return n;
  }
  std::shared_ptr<sim::SimPhoneStage> makeStage() {
    auto s = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
    // Source and target are the same area, 1440 by 900 on display 1, so a window at x 2000, as
    // some cases place it, lies outside both.
    s->source = protocol::Rect::make(0, 0, 1440, 900);
    s->display = 1;
    s->placeTarget = {0, 0, 1440, 900};
    return s;
  }
  ax::Element notes, mail;
};

// Each case gets a world of its own and runs the same steps: list the catalog, look up the item,
// arrange the trouble, select, then check the text, the time of the answer and whether Notes came
// to the front.
TEST(LauncherSwitching, FailureTexts) {
  struct Case {
    const char* name;
    bool withStage;
    bool appItem;                               // select Notes itself, not its window
    std::function<void(SwitchWorld&)> arrange;  // after the catalog, before the select
    std::function<void(SwitchWorld&)> during;   // 0.5 s into the run
    std::string text;
    // With the 200 ms allowed below, this is a window and not just a lower bound: 2s means an
    // answer from 2.0 s up to, but not including, 2.2 s after the select.
    platform::Duration after;  // the answer comes no sooner
    bool activated;            // Notes was brought forward
  };
  // The app stays in the Mac's list and is merely marked as terminated, so the launcher has to
  // look at the flag.
  const auto quit = [](SwitchWorld& w) { w.mac.app(610)->terminated = true; };
  // Removes the window from Accessibility alone. The Mac's window list still has number 61, which
  // is what tells "on another space" from "closed" once the wait is over.
  const auto noElement = [](SwitchWorld& w) { w.tree().nodes.erase(w.notes.id); };
  // Here the element stays but is no longer a standard window: the app names no focused or main
  // window, and the role is AXUnknown.
  const auto noWindows = [](SwitchWorld& w) {
    auto& app = w.tree().node(w.tree().app(610))->attributes;
    app.erase("AXFocusedWindow");
    app.erase("AXMainWindow");
    w.tree().node(w.notes)->attributes["AXRole"] = "AXUnknown";
  };
  const Case cases[] = {
      {"the window's app has quit", false, false, quit, {}, "这扇窗口已关闭，请刷新启动台。", 0s, false},
      {"the window lies on another display, no stage",
       false,
       false,
       [](SwitchWorld& w) { w.mac.window(61)->frame = {2000, 100, 600, 400}; },
       {},
       "当前仅镜像指定屏幕。请在 Mac 开启“控制时自动适配手机窗口”后重新连接。",
       0s,
       false},
      {"the app cannot be had again", false, true, quit, {}, "无法重新打开这个应用，请刷新启动台。", 0s, false},
      {"the app quits while its window is awaited", false, false, noElement, quit, "应用已退出，请刷新启动台。", 500ms,
       true},
      {"the app does not answer for its windows",
       false,
       true,
       [noWindows](SwitchWorld& w) {
         // The same state as for an app without a standard window, plus an error on the window
         // query. The error alone changes the text, from "no standard window" to "does not
         // answer".
         noWindows(w);
         w.tree().node(w.tree().app(610))->errors["AXWindows"] = ax::Error::cannotComplete;
       },
       {},
       "应用暂时没有响应窗口查询，请稍后重试。",
       2s,
       true},
      {"a window Accessibility does not offer",
       false,
       false,
       noElement,
       {},
       "窗口仍在其他桌面空间，Mac 暂时无法移入手机画面。",
       2s,
       true},
      {"the window went while it was awaited", false, false, noElement,
       [](SwitchWorld& w) { std::erase_if(w.mac.windows, [](const auto& x) { return x.number == 61; }); },
       "这扇窗口已关闭，请刷新启动台。", 2s, true},
      {"an app without a standard window", false, true, noWindows, {}, "应用没有打开标准文稿窗口。", 2s, true},
      {"the reached window is on another display",
       false,
       true,
       [](SwitchWorld& w) { w.mac.window(61)->frame = {2000, 100, 600, 400}; },
       {},
       "应用位于其他显示器。当前连接仅镜像指定屏幕。",
       0s,
       true},
      {"the raise does not bring it onto the mirrored screen",
       false,
       false,
       [](SwitchWorld& w) {
         // The window moves during the raise itself. It is on the mirrored screen when it is first
         // looked at, so Notes is brought forward, and the check after the raise is the one that
         // fails. A window moved beforehand is refused without activating Notes.
         w.tree().node(w.notes)->onAction["AXRaise"] = [&w] { w.mac.window(61)->frame = {2000, 100, 600, 400}; };
       },
       {},
       "未在镜像屏幕中确认这个窗口，请刷新重试。",
       0s,
       true},
      {"the stage tells why it failed",
       true,
       false,
       [](SwitchWorld& w) {
         // The stage's own reason is passed on to the phone word for word. The next case leaves
         // the reason unset and gets the launcher's general text.
         w.stage->placeAnswer = false;
         w.stage->failure = "窗口太小。";
       },
       {},
       "窗口太小。",
       0s,
       true},
      {"the stage failed without a reason",
       true,
       false,
       [](SwitchWorld& w) { w.stage->placeAnswer = false; },
       {},
       "未能完整放置并确认所选窗口，已取消切换。",
       0s,
       true},
      // The mirrored screen's test is skipped: the stage takes the window
      // wherever it is (this stand-in then leaves it off its target).
      {"a stage is given a window from another display",
       true,
       false,
       [](SwitchWorld& w) { w.mac.window(61)->frame = {2000, 100, 600, 400}; },
       {},
       "未能完整放置并确认所选窗口，已取消切换。",
       0s,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchWorld w;
    auto& launcher = w.start(c.withStage ? w.makeStage() : nullptr);
    // The id is taken before the trouble is arranged, as a phone would hold an id from a catalog
    // that has since gone stale.
    const auto target = c.appItem ? w.appItem(610) : w.windowItem(61);
    c.arrange(w);
    const auto select = request(C::Select{target});
    // Taken from the virtual clock, so the bounds below do not depend on how fast the test machine
    // is.
    const auto start = w.rt.now();
    launcher.handle(select);
    if (c.during) {
      // The two cases with this step act half a second into the wait. When the app quits at 500
      // ms, the answer is due between 500 and 700 ms, long before the 2 s wait would run out.
      w.runFor(500ms);
      c.during(w);
    }
    ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 5s));
    EXPECT_GE(w.rt.now() - start, c.after);
    EXPECT_LT(w.rt.now() - start, c.after + 200ms);
    // Comparing the whole list also shows that a failure is told once and not repeated.
    EXPECT_EQ(w.failures(), std::vector<std::string>{c.text});
    EXPECT_EQ(w.replies<Reply::Failed>().front().request, select.id);
    // Refusals made before the switch begins must leave Mail in front; later failures come with
    // Notes already brought forward.
    EXPECT_EQ(w.mac.frontmostPid == 610, c.activated);
    // The reply may be sent shortly before the run has wound up. After a failure the launcher must
    // be free again, or the next select would be refused as busy.
    w.runFor(100ms);
    EXPECT_FALSE(launcher.actionRunning());
    EXPECT_FALSE(launcher.selectionID().has_value());
  }
}

TEST(LauncherSwitching, ASelectWhileAnotherActionRunsIsRefused) {
  SwitchWorld w;
  auto& launcher = w.start();
  // The task's body returns at once, but the loop is not run before the select, so the action
  // still counts as running when handle() looks at it.
  launcher.actionTask = platform::Task::start([](platform::CancelToken) -> QCoro::Task<void> { co_return; }, w.rt);
  launcher.handle(request(C::Select{w.windowItem(61)}));
  // Nothing runs the loop here either: the refusal is sent from within handle().
  EXPECT_EQ(w.failures(), std::vector<std::string>{"正在调整窗口，请稍后再试。"});
}

// The first selection is left waiting for a window that does not appear, and the second one, for a
// window that is there, takes its place.
TEST(LauncherSwitching, ASecondQuickSelectIsTheOneAnswered) {
  SwitchWorld w;
  auto& launcher = w.start();
  const auto noteWindow = w.windowItem(61), mailWindow = w.windowItem(62);
  w.tree().nodes.erase(w.notes.id);  // the first one waits for its window
  const auto first = request(C::Select{noteWindow});
  const auto second = request(C::Select{mailWindow});
  launcher.handle(first);
  w.runFor(300ms);
  launcher.handle(second);
  // The new selection takes over inside handle(), before the loop has run again.
  EXPECT_EQ(launcher.selectionID(), std::optional(second.id));
  ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 3s));
  // The first selection would have given up 2 s after its start. Running well past that moment
  // shows that its failure does not come late.
  w.runFor(2500ms);
  ASSERT_EQ(w.replies<Reply::Selected>().size(), 1u);
  EXPECT_EQ(w.replies<Reply::Selected>().front().request, second.id);
  EXPECT_TRUE(w.failures().empty()) << "the cancelled first selection says nothing";
  EXPECT_FALSE(launcher.actionRunning());
}

TEST(LauncherSwitching, PreviousAppTargetAndTheWindowReached) {
  SwitchWorld w;
  auto& launcher = w.start();
  const auto notes = w.appItem(610), mail = w.appItem(620);
  // An app item: the target is the app, the context names its front window.
  launcher.handle(request(C::Select{notes}));
  ASSERT_TRUE(w.until([&] { return w.replies<Reply::Selected>().size() == 1; }, 3s));
  auto selected = w.replies<Reply::Selected>().back();
  EXPECT_EQ(selected.target, notes);
  EXPECT_EQ(selected.context.app, std::optional(notes));
  EXPECT_EQ(selected.context.window, std::optional(w.windowItem(61)));
  EXPECT_EQ(selected.context.name, "Notes");
  EXPECT_EQ(selected.context.previous, std::optional(mail)) << "Mail was in front before";
  EXPECT_EQ(launcher.last, std::optional(selected.context));
  // The first entry of the Mac's window list is the frontmost window.
  EXPECT_EQ(w.mac.window(61), &w.mac.windows.front()) << "raised in front of Mail's window";
  // The same app again: the previous app stays Mail.
  w.runFor(2s);
  // Notes is in front already when its window is chosen. Were the app in front simply stored as
  // the previous one, Notes would now be its own previous app and the way back to Mail would be
  // lost.
  launcher.handle(request(C::Select{w.windowItem(61)}));
  ASSERT_TRUE(w.until([&] { return w.replies<Reply::Selected>().size() == 2; }, 3s));
  selected = w.replies<Reply::Selected>().back();
  // The target is the item that was chosen, here the window, while for the select above it was the
  // app, even though both reach window 61.
  EXPECT_EQ(selected.target, w.windowItem(61));
  EXPECT_EQ(launcher.previousID, std::optional(mail));
  EXPECT_EQ(selected.context.previous, std::optional(mail));
}

// An app item without a window is given up after 2 s, as the failure cases show. The same app
// chosen through a docked item gets the longer wait.
TEST(LauncherSwitching, AnAppBeingOpenedIsAwaitedThirtySeconds) {
  SwitchWorld w;
  auto& launcher = w.start();
  // A Dock entry of a running app without a window yet.
  const auto dockItem = protocol::Uuid::random();
  // A docked item stands for a bundle path and not for a process, so the path has to be that of
  // the running Notes for its window to be found.
  launcher.docked[dockItem] = *w.mac.app(610)->bundlePath;
  auto& app = w.tree().node(w.tree().app(610))->attributes;
  app.erase("AXFocusedWindow");
  app.erase("AXMainWindow");
  w.tree().nodes.erase(w.notes.id);
  launcher.handle(request(C::Select{dockItem}));
  w.runFor(20s);
  EXPECT_TRUE(w.sent.empty()) << "still waiting after 20 s";
  // The window turns up after 20 s and the answer follows within a second: the wait keeps looking
  // and does not sleep until its end.
  w.element(61, 610);
  ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 1s));
  EXPECT_EQ(w.kinds().front(), "selected");
}

TEST(LauncherSwitching, WithoutAHubTheTickerWakesTheLoop) {
  SwitchWorld w;
  auto& launcher = w.start();
  auto& app = w.tree().node(w.tree().app(610))->attributes;
  app.erase("AXFocusedWindow");
  app.erase("AXMainWindow");
  w.tree().node(w.notes)->attributes["AXRole"] = "AXUnknown";
  ASSERT_EQ(launcher.hub, nullptr);
  // Listing the catalog may already have read the window lists, so the count is cleared to begin
  // with the select.
  w.tree().windowListReads.clear();
  launcher.handle(request(C::Select{w.appItem(610)}));
  // Slightly more than the 2 s wait, so the failure has been sent and the last read is counted.
  w.runFor(2100ms);
  // One look at once and one per 0.08 s tick, the outcome's read last.
  const int reads = w.tree().windowListReads[610];
  EXPECT_GE(reads, 24);
  EXPECT_LE(reads, 28);
  EXPECT_EQ(w.failures(), std::vector<std::string>{"应用没有打开标准文稿窗口。"});
}

TEST(LauncherSwitching, WithAHubTheTargetWindowIsSubscribed) {
  SwitchWorld w;
  auto hub = Hub::make(w.windows.privateCalls());
  ASSERT_TRUE(hub);
  auto& launcher = w.start();
  launcher.hub = hub.get();
  // Without its element the window has to be waited for, which keeps the subscription open long
  // enough to be seen at 300 ms.
  w.tree().nodes.erase(w.notes.id);
  launcher.handle(request(C::Select{w.windowItem(61)}));
  w.runFor(300ms);
  const auto requests = w.mac.state<platform::sim::WindowServerState>().requests();
  ASSERT_FALSE(requests.empty());
  // The server's record is read from its end: the latest request names window 61 and no other.
  EXPECT_EQ(requests.back(), std::vector<platform::windowserver::WindowNumber>{61});
  w.runFor(2s);
  // The wait has run out by now, and the latest request is an empty list. A subscription left
  // behind would keep on bringing events for a window nobody waits for.
  EXPECT_TRUE(w.mac.state<platform::sim::WindowServerState>().requests().back().empty()) << "unsubscribed";
}

// --- settling ----------------------------------------------------------------------------------

TEST(LauncherSettling, AlreadyInFrontEndsAtOnce) {
  SwitchWorld w;
  auto& launcher = w.start();
  launcher.handle(request(C::Select{w.windowItem(61)}));
  ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 1s));
  // The settle run exists by the time the reply is out. With Notes really in front it has nothing
  // to do and is finished within 100 ms.
  ASSERT_TRUE(launcher.focusSettle.has_value());
  w.runFor(100ms);
  EXPECT_TRUE(launcher.focusSettle->isFinished());
  EXPECT_EQ(w.raises(w.notes), 1) << "only the selection's own raise";
  EXPECT_EQ(w.kinds(), std::vector<std::string>{"selected"}) << "the context did not change";
}

TEST(LauncherSettling, NeverInFrontRaisesTwiceThenSendsTheContext) {
  SwitchWorld w;
  auto& launcher = w.start();
  std::vector<platform::Duration> raisedAt;
  const auto start = w.rt.now();
  // Mail takes the front again after every raise.
  w.tree().node(w.notes)->onAction["AXRaise"] = [&] {
    raisedAt.push_back(w.rt.now() - start);
    w.mac.activate(620);
  };
  launcher.handle(request(C::Select{w.windowItem(61)}));
  ASSERT_TRUE(w.until([&] { return w.kinds().size() == 2; }, 3s));
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"selected", "context"}));
  const auto contextAt = w.rt.now() - start;
  ASSERT_EQ(raisedAt.size(), 3u) << "the selection's raise and two more";
  // Times are measured from the selection's raise. The second raise comes about 0.5 s after it and
  // the third at about 1.14 s. At about 1.95 s the run gives up and sends the context.
  EXPECT_GE(raisedAt[1] - raisedAt[0], 480ms);
  EXPECT_LT(raisedAt[1] - raisedAt[0], 520ms);
  EXPECT_GE(raisedAt[2] - raisedAt[0], 1120ms);
  EXPECT_LT(raisedAt[2] - raisedAt[0], 1160ms);
  EXPECT_GE(contextAt - raisedAt[0], 1920ms);
  EXPECT_LT(contextAt - raisedAt[0], 1980ms);
  // The phone was told that Notes was selected. The closing context corrects this with the app
  // that is really in front, Mail.
  EXPECT_EQ(w.replies<Reply::Context>().front().context.app, std::optional(w.appItem(620)));
}

TEST(LauncherSettling, StoppedByANewSelectAnotherActionOrTheAppQuitting) {
  struct Case {
    const char* name;
    std::function<void(SwitchWorld&)> interrupt;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"a new select",
       [](SwitchWorld& w) { w.launcher->handle(request(C::Select{protocol::Uuid::random()})); },
       {"selected", "failed"}},
      {"another window action",
       [](SwitchWorld& w) {
         w.launcher->actionTask =
             platform::Task::start([](platform::CancelToken) -> QCoro::Task<void> { co_return; }, w.rt);
       },
       {"selected"}},
      {"the app quits", [](SwitchWorld& w) { w.mac.app(610)->terminated = true; }, {"selected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchWorld w;
    auto& launcher = w.start();
    // Keeps Notes from staying in front, so the settle run cannot finish by itself before it is
    // interrupted.
    w.tree().node(w.notes)->onAction["AXRaise"] = [&w] { w.mac.activate(620); };
    launcher.handle(request(C::Select{w.windowItem(61)}));
    ASSERT_TRUE(w.until([&] { return !w.sent.empty(); }, 1s));
    // Late enough for the settle run to be under way, but before its first raise at about 0.5 s.
    // The one raise counted below is then the selection's own.
    w.runFor(300ms);
    c.interrupt(w);
    // An undisturbed run would end with a context at about 1.95 s. Running past that shows that a
    // stopped one sends neither raises nor a context.
    w.runFor(2500ms);
    EXPECT_EQ(w.kinds(), c.kinds);
    EXPECT_EQ(w.raises(w.notes), 1) << "no raise after the stop";
  }
}

// --- closing the stage's front window ------------------------------------------------------------

TEST(LauncherCloseActive, AnswersAtOnceThenRefreshesOrRefuses) {
  struct Case {
    const char* name;
    bool withStage;
    std::function<void(SwitchWorld&, ax::Element button)> arrange;
    std::vector<std::string> failures;
    // How often the stage was told to stop. The refusals made before the press leave it at 0; a
    // press that fails makes it 1.
    int stops;
  };
  const Case cases[] = {
      {"closed", true, {}, {}, 0},
      {"no stage", false, {}, {"这个窗口现在不能关闭。"}, 0},
      {"a disabled close button",
       true,
       [](SwitchWorld& w, ax::Element b) { w.tree().node(b)->attributes["AXEnabled"] = false; },
       {"这个窗口现在不能关闭。"},
       0},
      {"no front element",
       true,
       [](SwitchWorld& w, ax::Element) { w.stage->front.reset(); },
       {"这个窗口现在不能关闭。"},
       0},
      {"the stage is changing",
       true,
       [](SwitchWorld& w, ax::Element) { w.stage->changingID = protocol::Uuid::random(); },
       {"这个窗口现在不能关闭。"},
       0},
      {"the press fails",
       true,
       [](SwitchWorld& w, ax::Element b) { w.tree().node(b)->actionErrors["AXPress"] = ax::Error::cannotComplete; },
       {"Mac 没有响应关闭操作。"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchWorld w;
    auto& launcher = w.start(c.withStage ? w.makeStage() : nullptr);
    w.tree().titleBar(w.notes, true);
    const auto button = *w.tree().node(w.notes)->attributes["AXCloseButton"].as<ax::Element>();
    w.tree().node(button)->actions = {"AXPress"};
    // Set before the case's own step, which may take the front element away again.
    if (w.stage) w.stage->front = w.notes;
    // Two cases have nothing to arrange, and calling an empty std::function would throw.
    if (c.arrange) c.arrange(w, button);
    launcher.handle(request(C::CloseActive{}));
    // Checked before the loop runs, so both the refusal and a failed press must be answered from
    // within handle().
    EXPECT_EQ(w.failures(), c.failures);
    // Without a stage there are no counters to read, and w.stage is null.
    if (!c.withStage) continue;
    EXPECT_EQ(w.stage->stops, c.stops);
    if (!c.failures.empty()) continue;
    EXPECT_EQ(w.kinds(), std::vector<std::string>{"completed"});
    EXPECT_EQ(w.stage->expects, 1);
    // Nothing at 250 ms and one refresh at 350 ms: it is delayed by about 0.3 s after the press,
    // and the context follows it.
    w.runFor(250ms);
    EXPECT_EQ(w.stage->refreshes, 0);
    w.runFor(100ms);
    EXPECT_EQ(w.stage->refreshes, 1);
    EXPECT_EQ(w.kinds(), (std::vector<std::string>{"completed", "context"}));
  }
}

}  // namespace
}  // namespace brimlock::host
