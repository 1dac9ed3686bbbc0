// Window, menu and Dock actions and the lock watch on a virtual Mac in
// virtual time: closes that end at once, that a save prompt keeps open and
// that a briefly invalid session interrupts; resizes that wait for a busy
// launcher; menus while busy; the Dock's failure then context; and the lock
// state sent first, on change and after each notice.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "LauncherWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LauncherRequest;
using C = protocol::LauncherRequest::Command;
using testing::LauncherWorld;
using Reply = protocol::LauncherReply;
namespace ax = platform::accessibility;

// Every call draws a fresh random id, so two requests with the same command still differ. The
// resize test relies on this to tell which of two queued requests was answered.
LauncherRequest request(C command) {
  return LauncherRequest(std::move(command), protocol::Uuid::random());
}

// Notes (610) in front with one window (61) whose close button does what
// `onPress` says.
struct CloseWorld : LauncherWorld {
  // The button can be found two ways: as a child of the window's element and through the window's
  // AXCloseButton attribute. The "no close button" case of CloseRefusals removes only the
  // attribute, and the close is then refused, so the child alone is not enough.
  CloseWorld() {
    app(610, "Notes", "Notes.app");
    window(61, 610, "Untitled.txt", {100, 100, 600, 400});
    mac.activate(610);
    auto& tree = mac.state<platform::sim::AccessibilityState>();
    const auto element = tree.window(61);
    button = tree.add(element, {{"AXRole", "AXButton"}, {"AXSubrole", "AXCloseButton"}, {"AXEnabled", true}});
    tree.node(element)->attributes["AXCloseButton"] = button;
    tree.node(button)->actions = {"AXPress"};
  }
  // Lists the catalog and answers the window's item id.
  protocol::Uuid windowItem() {
    (void)launcher->catalog(std::nullopt);
    for (const auto& [id, w] : launcher->windows)
      if (w.number == 61) return id;
    // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The test is
    // marked failed and goes on with a default id.
    ADD_FAILURE() << "no window item";
    return {};
  }
  // Setting an effect replaces the one before, so a test can give a second press another outcome.
  void onPress(std::function<void()> effect) {
    mac.state<platform::sim::AccessibilityState>().node(button)->onAction["AXPress"] = std::move(effect);
  }
  // Takes the window out of the window list only; its accessibility element and the button stay in
  // the tree.
  void closeWindow() {
    std::erase_if(mac.windows, [](const auto& w) { return w.number == 61; });
  }
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& f : replies<Reply::Failed>()) out.push_back(f.message);
    return out;
  }
  ax::Element button;
};

// Both cases start the same close and differ only in whether the press removes the window. The
// action counts as running as soon as handle() returns, while the answer comes with virtual time.
TEST(LauncherActions, CloseAnswersAfterTheWindowWentOrWithTheSavePromptText) {
  struct Case {
    const char* name;
    bool closes;
    platform::Duration quiet;  // nothing is answered before this
    std::vector<std::string> kinds;
  };
  // The two times of the save prompt case sit on either side of the one-second wait: nothing at
  // 950 ms, the answer by 950 + 150 = 1100 ms. The window that goes at once has no quiet time and
  // must be answered within the first 150 ms.
  for (const auto& c : {Case{"the window goes at once", true, 0ms, {"context", "completed"}},
                        Case{"a save prompt keeps it open", false, 950ms, {"context", "failed"}}}) {
    SCOPED_TRACE(c.name);
    CloseWorld w;
    auto& launcher = w.make();
    const auto item = w.windowItem();
    // The flag is copied into the effect, while the world is captured by reference because the
    // press has to change its window list.
    w.onPress([&w, closes = c.closes] {
      if (closes) w.closeWindow();
    });
    launcher.handle(request(C::Close{item}));
    EXPECT_TRUE(launcher.actionRunning());
    if (c.quiet > 0ms) {
      w.runFor(c.quiet);
      // Nothing at all may be sent yet, the context included: it goes out together with the
      // outcome, just ahead of it.
      EXPECT_TRUE(w.sent.empty()) << "the wait lasts a second";
    }
    w.runFor(150ms);
    EXPECT_EQ(w.kinds(), c.kinds);
    if (!c.closes) {
      // The text says that the window is still open and asks the user to look for a save prompt in
      // the Mac's picture.
      EXPECT_EQ(w.failures(), std::vector<std::string>{"窗口仍打开，请在 Mac 画面中检查保存提示。"});
    }
    EXPECT_FALSE(launcher.actionRunning());
  }
}

// No virtual time runs between the request and the checks, so each refusal must be sent within
// handle() itself. The first three cases are turned down before the stage is touched (0 stops) and
// share one text; a press that fails comes later, with its own text and one stop.
TEST(LauncherActions, CloseRefusals) {
  struct Case {
    const char* name;
    std::function<void(CloseWorld&)> arrange;
    std::string text;
    int stops;  // stopFollowing calls on the stage
  };
  const Case cases[] = {
      {"busy: the stage is changing", [](CloseWorld& w) { w.stage->changingID = protocol::Uuid::random(); },
       "窗口暂时无法关闭，请刷新后重试。", 0},
      {"off the mirrored area", [](CloseWorld& w) { w.mac.windows.front().frame = {1000, 1000, 300, 300}; },
       "窗口暂时无法关闭，请刷新后重试。", 0},
      {"no close button",
       [](CloseWorld& w) {
         auto& tree = w.mac.state<platform::sim::AccessibilityState>();
         // The attribute is erased from every node, so no element in the tree leads to a close
         // button by that way any more.
         for (auto& [id, node] : tree.nodes) node.attributes.erase("AXCloseButton");
       },
       "窗口暂时无法关闭，请刷新后重试。", 0},
      {"the press fails",
       [](CloseWorld& w) {
         w.mac.state<platform::sim::AccessibilityState>().node(w.button)->actionErrors["AXPress"] =
             ax::Error::cannotComplete;
       },
       "无法关闭指定窗口，请刷新后重试。", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloseWorld w;
    auto stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
    // The mirrored area is the whole 1440 x 900 display. The frame at (1000, 1000) in the second
    // case therefore lies wholly below it.
    stage->source = protocol::Rect::make(0, 0, 1440, 900);
    stage->display = 1;
    auto& launcher = w.make(stage);
    const auto item = w.windowItem();
    // The item id is taken before the case changes the world. The launcher thus knows the window,
    // and the refusal comes from the changed state and not from an unknown id.
    c.arrange(w);
    launcher.handle(request(C::Close{item}));
    EXPECT_EQ(w.failures(), std::vector<std::string>{c.text});
    EXPECT_EQ(stage->stops, c.stops);
    EXPECT_FALSE(launcher.actionRunning());
  }
}

TEST(LauncherActions, ACloseWhileTheSessionIsBrieflyNotValidLeavesTheLauncherFree) {
  CloseWorld w;
  auto& launcher = w.make();
  const auto item = w.windowItem();
  // This press leaves the window in the list, so the same item id can be closed again once the
  // session is valid.
  w.onPress([&w] { w.valid = false; });  // the session is suspended as the window closes
  launcher.handle(request(C::Close{item}));
  w.runFor(300ms);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_FALSE(launcher.actionRunning()) << "the ended close no longer holds the launcher";
  w.valid = true;  // resumed: a new close is served
  w.onPress([&w] { w.closeWindow(); });
  launcher.handle(request(C::Close{item}));
  w.runFor(300ms);
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"context", "completed"}));
}

// Covers the queue for resizes: a newer request replaces the waiting one, the wait has an end, and
// a finished resize also updates what the launcher takes as the last context sent.
TEST(LauncherActions, AResizeWaitsWhileBusyAndOnlyTheNewestIsCarriedOut) {
  LauncherWorld w;
  w.app(610, "Notes", "Notes.app");
  w.window(61, 610, "Note", {10, 10, 300, 300});
  w.mac.activate(610);
  auto stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
  stage->display = 1;
  auto& launcher = w.make(stage);

  // A changing id on the stage is what makes the launcher busy here; clearing it lets the queued
  // request through.
  stage->changingID = protocol::Uuid::random();
  const auto first = request(C::Resize{{390, 844}});
  const auto second = request(C::Resize{{430, 932}});
  launcher.handle(first);
  launcher.handle(second);
  w.runFor(2s);
  EXPECT_TRUE(stage->resizes.empty());
  stage->changingID.reset();
  // The queue is tested again about every 100 ms, so 150 ms is enough for one test after the stage
  // is free.
  w.runFor(150ms);
  EXPECT_EQ(stage->resizes, (std::vector<std::pair<int, int>>{{430, 932}}));
  // There is one reply for two requests: the replaced one gets neither a completion nor a failure.
  EXPECT_EQ(w.kinds(), std::vector<std::string>{"completed"}) << "a resize sends no context";
  EXPECT_EQ(w.replies<Reply::Completed>().front().request, second.id);
  ASSERT_TRUE(launcher.last.has_value()) << "the context after the resize counts as sent";
  // With false, a context equal to the last one sent is held back. Had the resize not recorded its
  // context, a reply would appear here.
  launcher.sendContext(false);
  EXPECT_EQ(w.kinds(), std::vector<std::string>{"completed"}) << "unchanged since the resize";

  // Busy for good: the queued request gives up at its hundredth test.
  stage->changingID = protocol::Uuid::random();
  launcher.handle(request(C::Resize{{390, 844}}));
  // A hundred tests 0.1 s apart take about 10 s: at 9.9 s the earlier completion is still the only
  // reply, and at 10.1 s the failure has come.
  w.runFor(9900ms);
  EXPECT_EQ(w.sent.size(), 1u);
  w.runFor(200ms);
  ASSERT_EQ(w.replies<Reply::Failed>().size(), 1u);
  EXPECT_EQ(w.replies<Reply::Failed>().front().message, "窗口暂时无法适配新尺寸。");
  // Giving up must also empty the queue, or the old size could be carried out once the stage is
  // free.
  EXPECT_FALSE(launcher.queuedResize.has_value());

  stage->changingID.reset();
  stage->resizeTaken = false;
  launcher.handle(request(C::Resize{{390, 844}}));
  w.runFor(50ms);
  EXPECT_EQ(w.replies<Reply::Failed>().back().message, "窗口暂时无法适配新尺寸。");
}

TEST(LauncherActions, MenusAndDockMenusWhileBusy) {
  LauncherWorld w;
  w.app(610, "Notes", "Notes.app");
  w.window(61, 610, "Note", {10, 10, 300, 300});
  w.mac.activate(610);
  auto stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
  stage->display = 1;
  stage->source = protocol::Rect::make(0, 0, 1440, 900);
  auto& launcher = w.make(stage);
  const auto notes = launcher.currentContext().app.value();
  // The list is built anew from the recorded replies at each call, so clearing those starts it
  // afresh.
  const auto messages = [&] {
    std::vector<std::string> out;
    for (const auto& f : w.replies<Reply::Failed>()) out.push_back(f.message);
    return out;
  };

  // While only the stage changes, a menu is still listed; a Dock menu is not.
  stage->changingID = protocol::Uuid::random();
  launcher.handle(request(C::Menu{notes, std::nullopt}));
  ASSERT_EQ(w.replies<Reply::Menu>().size(), 1u);
  EXPECT_EQ(w.replies<Reply::Menu>().front().app, notes);
  launcher.handle(request(C::DockMenu{notes}));
  launcher.handle(request(C::Perform{notes, protocol::Uuid::random()}));
  // The texts say that this app is not in the Dock, and that the app has changed and the menu
  // should be opened again. Both are sent within handle().
  EXPECT_EQ(messages(), (std::vector<std::string>{"这个应用不在程序坞里。", "应用已切换，请重新打开菜单。"}));
  stage->changingID.reset();

  // A Dock command that fails: the failure, then the context 0.4 s later;
  // a menu asked for while it runs is refused.
  w.sent.clear();
  const auto press = request(C::PerformDock{notes, protocol::Uuid::random()});
  launcher.handle(press);
  // The stage is told to expect a change as the command starts, before any virtual time has run;
  // the failure then undoes this with one stop.
  EXPECT_EQ(stage->expects, 1);
  launcher.handle(request(C::Menu{notes, std::nullopt}));
  EXPECT_EQ(messages(), std::vector<std::string>{"前台应用已变化，请重新打开菜单。"});
  w.runFor(50ms);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"前台应用已变化，请重新打开菜单。", "程序坞菜单已变化，请重新打开。"}));
  EXPECT_EQ(stage->stops, 1);
  EXPECT_FALSE(launcher.actionRunning());
  // At 50 ms the failure is out and the launcher is free, but the context is still pending. The
  // next 400 ms bring the total to 450 ms, past the 0.4 s delay.
  EXPECT_TRUE(w.replies<Reply::Context>().empty());
  w.runFor(400ms);
  EXPECT_EQ(w.replies<Reply::Context>().size(), 1u);

  // A Dock-menu read whose launcher became unusable still frees the launcher.
  w.sent.clear();
  // The entry is put in by hand, as this world has no Dock to list. It gets the request past the
  // check that refused the app above, so that a read really starts.
  launcher.docked[protocol::Uuid::random()] = "file:///Applications/Gone.app";
  launcher.handle(request(C::DockMenu{launcher.docked.begin()->first}));
  EXPECT_TRUE(launcher.actionRunning());
  // The session ends while the read is under way: the result is dropped without a reply, yet the
  // running mark must still be cleared.
  w.valid = false;
  w.runFor(500ms);
  EXPECT_FALSE(launcher.actionRunning());
  EXPECT_TRUE(w.sent.empty());
}

// A JPEG of one colour, for the account picture.
std::vector<std::uint8_t> picture() {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The buffer has to be open for writing before the image is saved into it, and the format is
  // named because there is no file name to take it from.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return {bytes.begin(), bytes.end()};
}

struct LockWorld : LauncherWorld {
  LockWorld() {
    mac.launch({.pid = 70, .bundleIdentifier = "com.example.Installer", .name = "Installer"});
    // The prompt is looked for in the front app, so the process that carries the sheet is put in
    // front.
    mac.frontmostPid = 70;
  }
  // The front app's authentication sheet, or none.
  void showPrompt(bool on) {
    auto& tree = mac.state<platform::sim::AccessibilityState>();
    if (!on) {
      // Clearing the app's children takes away the window and with it the text below it.
      tree.node(tree.app(70))->children.clear();
      return;
    }
    // The sheet is known by the window's identifier, and the value of its static text is what the
    // lock state reports as the prompt.
    const auto window = tree.add(tree.app(70), {{"AXRole", "AXWindow"}, {"AXIdentifier", "authentication_ui"}});
    tree.add(window, {{"AXRole", "AXStaticText"}, {"AXValue", "Installer wants to make changes."}});
  }
  std::vector<Reply::LockState> states() const { return replies<Reply::LockState>(); }
};

// Two things lead to a lock state: a repeated check, which sends only when the pair (locked,
// prompt) differs from the last one sent, and a system notice, which sends in any case. The counts
// are running totals, so each step adds to the one before.
TEST(LauncherLockWatch, FirstPairThenChangesAndEveryNotice) {
  LockWorld w;
  w.mac.accountPicture = picture();
  auto& launcher = w.make();
  launcher.watchLock();
  // The picture goes out within watchLock() itself, while the first lock state needs the tasks to
  // run.
  EXPECT_EQ(w.replies<Reply::UserPicture>().size(), 1u);
  ASSERT_TRUE(w.until([&] { return !w.states().empty(); }));
  EXPECT_EQ(w.states().back(), (Reply::LockState{false, std::nullopt}));
  w.runFor(5s);
  EXPECT_EQ(w.states().size(), 1u) << "nothing while nothing changes";

  w.showPrompt(true);
  // No notice is posted for a prompt; the repeated check finds it, and 1.1 s is long enough for
  // one to take place.
  w.runFor(1100ms);
  ASSERT_EQ(w.states().size(), 2u);
  EXPECT_EQ(w.states().back(), (Reply::LockState{false, std::string("Installer wants to make changes.")}));

  // Not valid for a while: nothing is sent and the pair before stays.
  w.valid = false;
  // The prompt goes and comes back while the session is not valid. If the check had recorded the
  // state without the prompt, its return would count as a change and send a third state.
  w.showPrompt(false);
  w.runFor(3s);
  w.showPrompt(true);
  w.valid = true;
  w.runFor(3s);
  EXPECT_EQ(w.states().size(), 2u) << "the same pair as before the pause";

  w.mac.setLocked(true);
  w.runFor(50ms);
  ASSERT_EQ(w.states().size(), 3u) << "a notice sends at once";
  // The prompt is still in the tree, but a locked screen is reported without its text.
  EXPECT_EQ(w.states().back(), (Reply::LockState{true, std::nullopt}));
  w.mac.postDistributed(std::string(platform::notifications::screenIsLocked));
  w.runFor(50ms);
  EXPECT_EQ(w.states().size(), 4u) << "even the same pair";
  EXPECT_EQ(w.replies<Reply::UserPicture>().size(), 1u) << "the picture goes once";

  launcher.reset();
  w.mac.setLocked(false);
  w.runFor(3s);
  EXPECT_EQ(w.states().size(), 4u) << "nothing after the reset";
  // The observers are still held after the reset, so the silence above does not come from their
  // removal.
  EXPECT_EQ(launcher.lockObservers.size(), 2u);
}

TEST(LauncherLockWatch, WithoutAPictureEachWatchAsksAgain) {
  LockWorld w;
  auto& launcher = w.make();
  launcher.watchLock();
  // The mark is set only when a picture was really sent. A watch that finds none leaves it clear,
  // and the next watch tries again.
  EXPECT_FALSE(launcher.sentPicture);
  w.mac.accountPicture = picture();
  launcher.watchLock();
  EXPECT_TRUE(launcher.sentPicture);
  EXPECT_EQ(w.replies<Reply::UserPicture>().size(), 1u);
}

}  // namespace
}  // namespace brimlock::host
