// Front-app signals on the virtual Mac: the workspace's activation and launch
// notices move the watch; the watched app's accessibility notifications come
// back as changes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/signals/FrontAppSignals.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimWorkspace.hpp"

namespace brimlock::host {
namespace {

using Change = FrontAppSignals::Change;
namespace ax = platform::accessibility;

// The first three apps run from the start in each World. helper does not, so a case can launch it
// later as a new app.
constexpr int mail = 11, notes = 12, locked = 13, helper = 14;

// mac is declared first because workspace and access are built from it. Each app gets one window
// with one text field, and locked refuses notifications until a case lifts that.
struct World {
  World() {
    for (int pid : {mail, notes, locked}) {
      mac.launch({.pid = pid, .bundleIdentifier = "app." + std::to_string(pid), .name = std::to_string(pid)});
      auto window = tree().add(tree().app(pid), {{"AXRole", "AXWindow"}});
      fields[pid] = tree().add(window, {{"AXRole", "AXTextField"}});
    }
    tree().refusesNotifications.insert(locked);
    mac.frontmostPid = mail;
  }
  platform::sim::AccessibilityState& tree() { return mac.state<platform::sim::AccessibilityState>(); }
  // Posts on the text field inside the app's window, not on the app element, so a reported change
  // shows that the watch covers elements further down. The pid must be one the constructor filled
  // in, as operator[] would add a default element for another.
  void post(int pid, const std::string& name) { tree().post(fields[pid], name); }

  platform::sim::Mac mac;
  platform::sim::SimWorkspace workspace{mac};
  platform::sim::SimAccessibility access{mac};
  std::map<int, ax::Element> fields;
};

struct Step {
  std::string what;
  std::function<void(World&)> act;
  // What this step alone causes, since the loop empties the list before it acts.
  std::vector<Change> reported;
};

TEST(FrontAppSignals, ReportsTheFrontAppAndItsChanges) {
  struct Case {
    const char* name;
    int front;
    std::vector<Step> steps;
  };
  // Both helpers capture by value because the returned function runs after their arguments are
  // gone. The World comes in with the call, as each case builds its own.
  auto activate = [](int pid) { return [pid](World& w) { w.mac.activate(pid); }; };
  auto post = [](int pid, std::string name) { return [pid, name](World& w) { w.post(pid, name); }; };
  const std::vector<Case> cases = {
      {"another app in front moves the watch, and back again",
       mail,
       {{"activate notes", activate(notes), {Change::app}},
        {"mail's value changes", post(mail, "AXValueChanged"), {}},
        {"notes' title changes", post(notes, "AXTitleChanged"), {Change::title}},
        {"activate mail", activate(mail), {Change::app}},
        {"mail's focus moves", post(mail, "AXFocusedUIElementChanged"), {Change::focus}}}},
      {"the same app stays in front with its watch: nothing",
       mail,
       {{"activate mail again", activate(mail), {}},
        {"launch another", [](World& w) { w.mac.launch({.pid = helper, .name = "Helper"}); }, {}}}},
      {"an app that refuses every notification is retried at each notice",
       locked,
       {{"activate it again", activate(locked), {Change::window}},
        {"its notifications are still refused", activate(locked), {Change::window}},
        {"now it accepts them",
         [](World& w) {
           // The refusal is lifted first, because the activation after it is what makes the
           // signals try again. Activating the same app reports window as long as the watch is
           // missing, once more here as it gets through, and nothing at the next activation.
           w.tree().refusesNotifications.clear();
           w.mac.activate(locked);
         },
         {Change::window}},
        {"its watch stays", activate(locked), {}},
        {"and reports", post(locked, "AXSheetCreated"), {Change::window}}}},
      {"a launch in the background retargets to the app in front, not the launched one",
       mail,
       {{"notes comes to the front unannounced, then a launch",
         [](World& w) {
           // Puts notes in front without an activation, so the launch is the notice that has to
           // reveal it. The pid in that notice is helper's, yet the watch must land on notes.
           w.mac.frontmostPid = notes;
           w.mac.launch({.pid = helper, .name = "Helper"});
         },
         {Change::app}},
        {"notes is watched", post(notes, "AXLayoutChanged"), {Change::ui}},
        {"mail is not", post(mail, "AXLayoutChanged"), {}}}},
      {"every table notification of any element reports its change; others nothing",
       mail,
       {{"value", post(mail, "AXValueChanged"), {Change::ui}},
        {"selected text", post(mail, "AXSelectedTextChanged"), {Change::ui}},
        {"selected children", post(mail, "AXSelectedChildrenChanged"), {Change::ui}},
        {"destroyed", post(mail, "AXUIElementDestroyed"), {Change::ui}},
        {"focused window", post(mail, "AXFocusedWindowChanged"), {Change::window}},
        {"window created", post(mail, "AXWindowCreated"), {Change::window}},
        {"outside the table", post(mail, "AXMenuOpened"), {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // Set before the signals are made, since they start from the app in front at that moment. With
    // mail still there, the first activation of locked would report app instead of window.
    world.mac.frontmostPid = c.front;
    std::vector<Change> reported;
    // The callback refers to reported, which is declared first and so outlives the signals.
    FrontAppSignals signals(world.workspace, world.access, [&](Change change) { reported.push_back(change); });
    EXPECT_TRUE(reported.empty()) << "nothing is reported while it is made";
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.what);
      reported.clear();
      step.act(world);
      EXPECT_EQ(reported, step.reported);
    }
    signals.stop();
    reported.clear();
    // Tries both sources after the stop: a workspace notice, then an accessibility notification
    // from the app the case began with.
    world.mac.activate(notes);
    world.post(c.front, "AXValueChanged");
    EXPECT_TRUE(reported.empty()) << "nothing comes after stop";
  }
}

}  // namespace
}  // namespace brimlock::host
