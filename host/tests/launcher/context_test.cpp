// The front-app context: what is in front, the text focus, when it is sent,
// and leaving a text field.

#include <gtest/gtest.h>

#include "LauncherWorld.hpp"
#include "platform/sim/SimInput.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::LauncherWorld;
using Reply = protocol::LauncherReply;
namespace ax = platform::accessibility;

// Notes (610) in front with one window, its text field focused when `field` is given.
struct FrontWorld : LauncherWorld {
  explicit FrontWorld(std::optional<platform::displays::Rect> field = std::nullopt,
                      std::optional<platform::displays::Rect> caret = std::nullopt) {
    app(610, "Notes", "Notes.app");
    window(61, 610, "Note", {100, 100, 600, 400});
    mac.activate(610);
    if (field) {
      auto& tree = mac.state<platform::sim::AccessibilityState>();
      const auto element = tree.add(tree.app(610), {{"AXRole", "AXTextField"},
                                                    {"AXPosition", ax::Point{field->x, field->y}},
                                                    {"AXSize", ax::Size{field->width, field->height}}});
      if (caret) tree.node(element)->attributes["AXSelectedTextRange"] = ax::Range{0, 0};
      if (caret)
        tree.node(element)->parameterized["AXBoundsForRange"] = [c = *caret](const ax::Value&) {
          return std::expected<ax::Value, ax::Error>(ax::Rect{c.x, c.y, c.width, c.height});
        };
      tree.node(tree.app(610))->attributes["AXFocusedUIElement"] = element;
    }
  }
  std::vector<Reply::Context> contexts() const { return replies<Reply::Context>(); }
};

protocol::Rect unit(double x, double y, double w, double h) {
  return protocol::Rect::make(x / 1440, y / 900, w / 1440, h / 900);
}

TEST(LauncherContext, AClickOnAnIBeamGivesAFieldAtThePointer) {
  FrontWorld w;
  auto& events = w.mac.state<platform::sim::EventsState>();
  events.pointer = {300, 300};
  events.cursor = events.iBeam;  // 18 points tall
  auto& launcher = w.make();
  launcher.restartFocusWatch();
  w.runFor(150ms);
  EXPECT_TRUE(w.contexts().empty());
  launcher.restartFocusWatch();  // a second click replaces the first's send
  w.runFor(150ms);
  EXPECT_TRUE(w.contexts().empty());
  w.runFor(20ms);
  ASSERT_EQ(w.contexts().size(), 1u);
  const auto sent = w.contexts().front();
  EXPECT_TRUE(sent.tapped);
  EXPECT_TRUE(sent.context.textFocused);
  EXPECT_EQ(sent.context.field, unit(300, 291, 1, 18));
  EXPECT_EQ(sent.context.caret, sent.context.field);
  // Tapped again with nothing changed: sent all the same.
  launcher.restartFocusWatch();
  w.runFor(200ms);
  EXPECT_EQ(w.contexts().size(), 2u);
  // Untapped and unchanged: not sent.
  launcher.sendContext(false);
  EXPECT_EQ(w.contexts().size(), 2u);
}

TEST(LauncherContext, NoContextWhileBusyChangingOrInTheFocusGrace) {
  struct Case {
    const char* name;
    std::function<void(LauncherWorld&, AppLauncher&, sim::SimPhoneStage&)> busy;
  };
  const Case cases[] = {
      {"an action runs",
       [](LauncherWorld& w, AppLauncher& l, sim::SimPhoneStage&) {
         l.actionTask = platform::Task::start(
             [&w](platform::CancelToken t) -> QCoro::Task<void> { co_await w.rt.sleep(60s, t); }, w.rt);
       }},
      {"the stage changes",
       [](LauncherWorld&, AppLauncher&, sim::SimPhoneStage& s) { s.changingID = protocol::Uuid::random(); }},
      {"the focus grace runs",
       [](LauncherWorld& w, AppLauncher&, sim::SimPhoneStage& s) { s.focusGraceUntil = w.rt.now() + 1s; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrontWorld w;
    auto stage = std::make_shared<sim::SimPhoneStage>(0.5, std::nullopt);
    stage->display = 1;
    stage->source = protocol::Rect::make(0, 0, 1440, 900);
    auto& launcher = w.make(stage);
    c.busy(w, launcher, *stage);
    launcher.sendContext(false);
    launcher.sendContext(true);
    EXPECT_TRUE(w.contexts().empty());
    if (launcher.actionTask) launcher.actionTask->cancel();
    launcher.actionTask.reset();
    stage->changingID.reset();
    w.runFor(2s);  // the grace ends
    launcher.sendContext(false);
    EXPECT_EQ(w.contexts().size(), 1u) << "the next pulse sends it";
  }
}

TEST(LauncherContext, PreviousFollowsTheAppsInFront) {
  FrontWorld w;
  w.app(620, "Mail", "Mail.app");
  w.window(62, 620, "Inbox", {200, 150, 500, 400});
  auto& launcher = w.make();
  launcher.sendContext(false);  // A: Notes
  const auto notes = w.contexts().back().context.app;
  w.mac.activate(620);
  launcher.sendContext(false);  // B: Mail
  const auto mail = w.contexts().back().context.app;
  EXPECT_EQ(w.contexts().back().context.previous, notes);
  w.mac.activate(610);
  launcher.sendContext(false);  // A again
  EXPECT_EQ(w.contexts().back().context.previous, mail);
  w.mac.activate(620);
  launcher.sendContext(false);
  EXPECT_EQ(w.contexts().back().context.previous, notes);
  w.mac.app(610)->terminated = true;  // A quits
  launcher.sendContext(true);
  EXPECT_EQ(w.contexts().back().context.previous, std::nullopt);
  EXPECT_EQ(w.contexts().back().context.name, "Mail");
}

TEST(LauncherContext, WithAStageTheAppCentredOnItIsNamed) {
  FrontWorld w;  // Notes in front, on the Mac's own screen
  w.mac.displays.push_back({.id = 7, .name = "Tovik", .bounds = {1440, 0, 390, 844}});
  w.app(620, "Mail", "Mail.app");
  w.window(62, 620, "Inbox", {1460, 20, 350, 800});
  auto stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
  stage->display = 7;
  auto& launcher = w.make(stage);
  const auto context = launcher.currentContext();
  EXPECT_EQ(context.name, "Mail");
  EXPECT_EQ(context.window, launcher.windowID(*MacWindow::lookup(w.windows, 62, 620), *context.app));
  // Without the stage, the frontmost app is named.
  w.make();
  EXPECT_EQ(w.launcher->currentContext().name, "Notes");
  // The desktop when nothing qualifies.
  w.mac.frontmostPid = 500;
  EXPECT_EQ(w.launcher->currentContext().name, "Mac 桌面");
}

TEST(LauncherContext, TheCaretCountsOnlyNearItsField) {
  const platform::displays::Rect field{200, 200, 300, 30};
  struct Case {
    const char* name;
    platform::displays::Rect caret;
    bool kept;
  };
  for (const auto& c : {Case{"inside", {210, 205, 1, 20}, true}, Case{"within 4 points", {198, 232, 1, 2}, true},
                        Case{"beyond 4 points", {210, 236, 1, 2}, false}}) {
    SCOPED_TRACE(c.name);
    FrontWorld w(field, c.caret);
    auto& launcher = w.make();
    const auto context = launcher.currentContext();
    EXPECT_TRUE(context.textFocused);
    EXPECT_EQ(context.field, unit(200, 200, 300, 30));
    EXPECT_EQ(context.caret.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(context.caret, unit(c.caret.x, c.caret.y, c.caret.width, c.caret.height));
    }
  }
}

TEST(LauncherContext, LeavingATextFieldFallsBackToTheWebArea) {
  FrontWorld w(platform::displays::Rect{200, 200, 300, 30});
  auto& tree = w.mac.state<platform::sim::AccessibilityState>();
  const auto app = tree.app(610);
  const auto field = std::get<ax::Element>(tree.node(app)->attributes["AXFocusedUIElement"]);
  tree.node(field)->attributes["AXFocused"] = true;  // and it refuses to lose it
  const auto window = tree.add(app, {{"AXRole", "AXWindow"}});
  tree.node(field)->attributes["AXWindow"] = window;
  const auto group = tree.add(window, {{"AXRole", "AXGroup"}});
  const auto list = tree.add(group, {{"AXRole", "AXList"}});
  const auto web = tree.add(group, {{"AXRole", "AXWebArea"}});
  for (auto e : {list, web}) tree.node(e)->settable.insert("AXFocused");
  auto& launcher = w.make();
  launcher.leaveText();
  EXPECT_EQ(tree.node(web)->attributes["AXFocused"], ax::Value(true)) << "the web area comes first";
  EXPECT_FALSE(tree.node(list)->attributes.contains("AXFocused"));
  EXPECT_EQ(w.contexts().size(), 1u);

  // Without a focused text field nothing is sent.
  FrontWorld plain;
  plain.make().leaveText();
  EXPECT_TRUE(plain.contexts().empty());
}

TEST(LauncherContext, FocusedTextElementOfTheProcessOnly) {
  FrontWorld w;
  auto& tree = w.mac.state<platform::sim::AccessibilityState>();
  const auto panel = tree.add(tree.app(630), {{"AXRole", "AXTextField"}});
  tree.node(tree.app(0))->attributes["AXFocusedUIElement"] = panel;  // a system panel's field
  const auto button = tree.add(tree.app(610), {{"AXRole", "AXButton"}});
  const auto combo = tree.add(tree.app(610), {{"AXRole", "AXComboBox"}});
  auto& launcher = w.make();
  tree.node(tree.app(610))->attributes["AXFocusedUIElement"] = button;
  EXPECT_FALSE(launcher.focusedTextElement(610).has_value());
  tree.node(tree.app(610))->attributes["AXFocusedUIElement"] = combo;
  ASSERT_TRUE(launcher.focusedTextElement(610).has_value());
  EXPECT_EQ(launcher.focusedTextElement(610)->element(), combo);
}

}  // namespace
}  // namespace brimlock::host
