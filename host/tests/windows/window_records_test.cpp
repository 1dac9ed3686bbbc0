// Window records from the window server's info dictionaries, the
// accessibility readers, and the matching of windows to their elements.

#include <gtest/gtest.h>

#include <thread>

#include "../capture/Run.hpp"
#include "host/windows/MacWindow.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimSignals.hpp"

namespace brimlock::host {
namespace {

namespace ax = platform::accessibility;
namespace ws = platform::windowserver;
using platform::displays::Rect;
using platform::sim::Window;

struct World {
  platform::sim::Mac mac;
  platform::sim::SimWindowServer server{mac};
  platform::sim::SimAccessibility accessibility{mac};
  platform::sim::AccessibilityState& tree = mac.state<platform::sim::AccessibilityState>();
  WindowNumberCall numbers = ws::lookup<ax::WindowNumberCall>(server.privateCalls(), ax::windowNumberCallName);
  WindowNumberCall noNumbers{};

  AXUIElement app(int pid) { return AXUIElement(accessibility, tree.app(pid)); }
  // A window element of `pid` at `frame`; with a number when given.
  AXUIElement window(int pid, Rect frame, std::string title, std::optional<std::uint32_t> number = {},
                     std::string subrole = "AXStandardWindow") {
    auto e = tree.add(tree.app(pid), {{"AXRole", "AXWindow"},
                                      {"AXSubrole", ax::Value(subrole)},
                                      {"AXTitle", ax::Value(title)},
                                      {"AXPosition", ax::Point{frame.x, frame.y}},
                                      {"AXSize", ax::Size{frame.width, frame.height}}});
    tree.node(e)->windowNumber = number;
    return AXUIElement(accessibility, e);
  }
};

TEST(WindowRecords, ParseRulesAndListOptions) {
  World w;
  w.mac.windows = {
      {.number = 1, .ownerPid = 10, .name = "Narrow", .frame = {0, 0, 59, 300}},
      {.number = 2, .ownerPid = 10, .name = "Layered", .layer = 3, .frame = {0, 0, 400, 300}},
      {.number = 3, .ownerPid = 10, .name = "Clear", .frame = {0, 0, 400, 300}, .alpha = 0.0},
      {.number = 4, .ownerPid = 10, .name = "No flag", .frame = {0, 0, 400, 300}, .onScreenKeyMissing = true},
      {.number = 5, .ownerPid = 10, .name = "Smallest", .frame = {0, 0, 60, 40}, .alpha = 0.5},
      {.number = 6,
       .ownerPid = 10,
       .name = "Text pid",
       .frame = {0, 0, 400, 300},
       .infoOverrides = {{ws::ownerPidKey, "10"}}},
      {.number = 7, .ownerPid = 10, .name = "No layer", .frame = {0, 0, 400, 300}, .infoMissing = {ws::layerKey}},
      {.number = 8,
       .ownerPid = 10,
       .name = "Text alpha",
       .frame = {0, 0, 400, 300},
       .infoOverrides = {{ws::alphaKey, "0"}}},
      {.number = 9,
       .ownerPid = 10,
       .name = "Bad bounds",
       .frame = {0, 0, 400, 300},
       .infoOverrides = {{ws::boundsKey, "0 0 400 300"}}},
      {.number = 10, .ownerPid = 10, .name = "", .frame = {0, 0, 400, 300}, .infoMissing = {ws::nameKey}},
  };
  auto numbers = [](const std::vector<MacWindow>& list) {
    std::vector<std::uint32_t> n;
    for (const auto& m : list) n.push_back(m.number);
    return n;
  };
  EXPECT_EQ(numbers(MacWindow::list(w.server, 17, 0)), (std::vector<std::uint32_t>{4, 5, 8, 10}));
  // The missing on-screen flag: on screen in the on-screen list only.
  EXPECT_TRUE(MacWindow::list(w.server, 17, 0).front().onScreen);
  EXPECT_FALSE(MacWindow::list(w.server, 16, 0).front().onScreen);
  ASSERT_TRUE(MacWindow::lookup(w.server, 4, 10));
  EXPECT_FALSE(MacWindow::lookup(w.server, 4, 10)->onScreen);
  EXPECT_EQ(MacWindow::lookup(w.server, 10, 10)->title, "");
  for (std::uint32_t refused : {1U, 2U, 3U, 6U, 7U, 9U})
    EXPECT_FALSE(MacWindow::lookup(w.server, refused, 10)) << refused;
  EXPECT_FALSE(MacWindow::lookup(w.server, 4, 11)) << "another owner";
  // Every number, unfiltered.
  EXPECT_EQ(MacWindow::allNumbers(w.server).size(), 10U);
  // The typed list keeps an entry whose owner pid does not read, without a pid.
  auto typed = w.server.windowList(true);
  ASSERT_EQ(typed.size(), 10U);
  EXPECT_EQ(typed[5].ownerPid, std::nullopt);
  EXPECT_EQ(typed[0].ownerPid, 10);
}

TEST(WindowRecords, CandidatesAndLargeWindows) {
  World w;
  w.mac.windows = {
      {.number = 1, .ownerPid = 10, .name = "", .frame = {0, 0, 80, 50}},
      {.number = 2, .ownerPid = 10, .name = "", .onScreen = false, .frame = {0, 0, 500, 500}},
      {.number = 3, .ownerPid = 10, .name = "Thin", .onScreen = false, .frame = {0, 0, 99, 800}},
      {.number = 4, .ownerPid = 10, .name = "Hidden", .onScreen = false, .frame = {0, 0, 100, 100}},
  };
  auto numbers = [](const std::vector<MacWindow>& list) {
    std::vector<std::uint32_t> n;
    for (const auto& m : list) n.push_back(m.number);
    return n;
  };
  EXPECT_EQ(numbers(MacWindow::candidates(w.server, true)), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(numbers(MacWindow::candidates(w.server, false)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(numbers(MacWindow::largeWindows(w.server)), (std::vector<std::uint32_t>{2, 4}));
}

TEST(WindowRecords, NearMeansEveryEdgeWithinLessThanTwoPoints) {
  const Rect base{100, 100, 400, 300};
  EXPECT_TRUE(isNear(base, {101.9, 98.1, 401.9, 298.1}));
  EXPECT_FALSE(isNear(base, {102, 100, 400, 300}));
  EXPECT_FALSE(isNear(base, {100, 98, 400, 300}));
  EXPECT_FALSE(isNear(base, {100, 100, 402, 300}));
  EXPECT_FALSE(isNear(base, {100, 100, 400, 298}));
}

TEST(AccessibilityReaders, WindowKind) {
  World w;
  struct Row {
    const char* name;
    std::map<std::string, ax::Value, std::less<>> attributes;
    bool cancel = false, fullScreen = false;
    WindowKind kind;
  };
  const Row rows[] = {
      {"sheet role", {{"AXRole", "AXSheet"}, {"AXSubrole", "AXStandardWindow"}}, false, false, WindowKind::sheet},
      {"sheet subrole", {{"AXRole", "AXWindow"}, {"AXSubrole", "AXSheet"}}, false, false, WindowKind::sheet},
      {"unknown subrole", {{"AXRole", "AXWindow"}, {"AXSubrole", "AXUnknown"}}, false, false, WindowKind::sheet},
      {"empty subrole", {{"AXRole", "AXWindow"}, {"AXSubrole", ""}}, false, false, WindowKind::sheet},
      {"unreadable", {}, false, false, WindowKind::sheet},
      {"dialog subrole", {{"AXRole", "AXWindow"}, {"AXSubrole", "AXDialog"}}, false, false, WindowKind::dialog},
      {"modal", {{"AXSubrole", "AXStandardWindow"}, {"AXModal", true}}, false, false, WindowKind::dialog},
      {"save panel",
       {{"AXSubrole", "AXStandardWindow"}, {"AXIdentifier", "save-panel"}},
       false,
       false,
       WindowKind::dialog},
      {"cancel, no full screen", {{"AXSubrole", "AXStandardWindow"}}, true, false, WindowKind::dialog},
      {"cancel and full screen", {{"AXSubrole", "AXStandardWindow"}}, true, true, WindowKind::standard},
      {"standard", {{"AXSubrole", "AXStandardWindow"}, {"AXModal", false}}, false, false, WindowKind::standard},
  };
  for (const auto& row : rows) {
    auto e = w.tree.add(w.tree.app(10), row.attributes);
    if (row.cancel) w.tree.node(e)->attributes["AXCancelButton"] = w.tree.add(e, {{"AXRole", "AXButton"}});
    if (row.fullScreen) w.tree.node(e)->attributes["AXFullScreenButton"] = w.tree.add(e, {{"AXRole", "AXButton"}});
    EXPECT_EQ(AXUIElement(w.accessibility, e).windowKind(), row.kind) << row.name;
  }
}

TEST(AccessibilityReaders, CaretBoundsAskTheEmptyRangeAtTheSelectionsEnd) {
  World w;
  struct Row {
    const char* name;
    std::optional<ax::Value> selection;
    Rect answer;
    std::optional<std::int64_t> asked;
    bool found;
  };
  const Row rows[] = {
      {"length 5 at 10", ax::Range{10, 5}, {3, 4, 1, 16}, 15, true},
      {"negative length", ax::Range{10, -3}, {3, 4, 1, 16}, 10, true},
      {"negative location", ax::Range{-1, 0}, {3, 4, 1, 16}, std::nullopt, false},
      {"zero height", ax::Range{2, 0}, {3, 4, 1, 0}, 2, false},
      {"not a range", ax::Value("10"), {3, 4, 1, 16}, std::nullopt, false},
      {"unreadable", std::nullopt, {3, 4, 1, 16}, std::nullopt, false},
  };
  for (const auto& row : rows) {
    auto e = w.tree.add(w.tree.app(10), {{"AXRole", "AXTextArea"}});
    if (row.selection) w.tree.node(e)->attributes["AXSelectedTextRange"] = *row.selection;
    std::optional<std::int64_t> asked;
    w.tree.node(e)->parameterized["AXBoundsForRange"] = [&](const ax::Value& p) -> std::expected<ax::Value, ax::Error> {
      const auto* range = p.as<ax::Range>();
      if (!range || range->length != 0) return std::unexpected(ax::Error::illegalArgument);
      asked = range->location;
      return ax::Value(row.answer);
    };
    auto caret = AXUIElement(w.accessibility, e).caretBounds();
    EXPECT_EQ(caret.has_value(), row.found) << row.name;
    if (caret) {
      EXPECT_EQ(*caret, row.answer) << row.name;
    }
    EXPECT_EQ(asked, row.asked) << row.name;
  }
}

TEST(AccessibilityReaders, SeveralValuesInOneRequest) {
  World w;
  const std::vector<std::string> seven{"AXTitle",
                                       "AXEnabled",
                                       "AXChildren",
                                       "AXMenuItemMarkChar",
                                       "AXMenuItemCmdChar",
                                       "AXMenuItemCmdGlyph",
                                       "AXMenuItemCmdModifiers"};
  auto e =
      w.tree.add(w.tree.app(10),
                 {{"AXTitle", "Save"}, {"AXEnabled", true}, {"AXMenuItemCmdChar", "s"}, {"AXMenuItemCmdModifiers", 0}});
  w.tree.node(e)->errors["AXMenuItemMarkChar"] = ax::Error::noValue;
  w.tree.node(e)->errors["AXMenuItemCmdGlyph"] = ax::Error::attributeUnsupported;
  AXUIElement item(w.accessibility, e);
  auto values = item.values(seven);
  EXPECT_EQ(values.size(), 5U);  // "AXChildren" reads as the empty list
  EXPECT_EQ(values.at("AXTitle"), ax::Value("Save"));
  EXPECT_FALSE(values.contains("AXMenuItemCmdGlyph"));
  w.tree.node(e)->multipleDropsLast = true;
  EXPECT_TRUE(item.values(seven).empty()) << "six answers for seven names";
}

TEST(WindowMatching, ByNumberOrByPlaceAndTitle) {
  World w;
  const Rect frame{100, 100, 500, 400};
  w.mac.windows = {{.number = 21, .ownerPid = 10, .name = "A", .frame = frame},
                   {.number = 22, .ownerPid = 10, .name = "B", .frame = frame}};
  auto app = w.app(10);
  auto a = w.window(10, frame, "A", 21);
  auto b = w.window(10, {101, 101, 501, 399}, "B", 22);
  const MacWindow recordB = *MacWindow::lookup(w.server, 22, 10);
  // With the window-number call, numbers decide.
  EXPECT_EQ(recordB.element(app, w.server, w.numbers), b);
  EXPECT_TRUE(a.matches(21, 10, w.server, w.numbers));
  EXPECT_FALSE(a.matches(22, 10, w.server, w.numbers));
  EXPECT_FALSE(a.matches(21, 11, w.server, w.numbers)) << "another process";
  // Without it: two windows in one place, told apart by title.
  EXPECT_EQ(recordB.element(app, w.server, w.noNumbers), b);
  EXPECT_TRUE(a.matches(22, 10, w.server, w.noNumbers)) << "same place";
  // The same title twice is ambiguous.
  w.tree.node(b.element())->attributes["AXTitle"] = "A";
  w.mac.windows[1].name = "A";
  EXPECT_EQ(MacWindow::lookup(w.server, 22, 10)->element(app, w.server, w.noNumbers), std::nullopt);
  // One window and one element in its place need no title.
  w.mac.windows.pop_back();
  w.tree.node(w.tree.app(10))->children.pop_back();
  EXPECT_EQ(MacWindow::lookup(w.server, 21, 10)->element(app, w.server, w.noNumbers), a);
}

TEST(WindowMatching, FrontWindowPassesSheetsAndPanels) {
  World w;
  const Rect frame{100, 100, 500, 400};
  w.mac.windows = {{.number = 31, .ownerPid = 10, .name = "Doc", .frame = frame}};
  auto app = w.app(10);
  auto sheet = w.window(10, frame, "", 33, "AXSheet");
  auto panel = w.window(10, frame, "Save", 34);
  w.tree.node(panel.element())->attributes["AXIdentifier"] = "save-panel";
  w.tree.node(w.tree.app(10))->attributes["AXFocusedWindow"] = sheet.element();
  w.tree.node(w.tree.app(10))->attributes["AXMainWindow"] = panel.element();
  EXPECT_EQ(MacWindow::frontWindow(10, app, w.server, w.numbers), std::nullopt) << "no standard window";
  w.window(10, frame, "Doc", 31);
  EXPECT_EQ(MacWindow::frontWindow(10, app, w.server, w.numbers)->number, 31U);
  EXPECT_EQ(MacWindow::frontWindow(10, app, w.server, w.noNumbers)->number, 31U) << "by frame";
}

TEST(WindowTitles, OneReadPerProcessOffTheMainActor) {
  World w;
  platform::VirtualRuntime rt;
  w.window(10, {0, 0, 300, 200}, "One", 41);
  w.window(10, {0, 0, 300, 200}, "Ghost", 42, "AXUnknown");
  w.window(10, {0, 0, 300, 200}, "Unnumbered");
  w.window(20, {0, 0, 300, 200}, "Two", 43);
  auto outcome = testing::run<std::map<std::uint32_t, std::string>>(
      rt, [&] { return MacWindow::titles({10, 20, 10}, w.accessibility, w.numbers, rt); });
  ASSERT_TRUE(rt.runUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->value, (std::map<std::uint32_t, std::string>{{41, "One"}, {43, "Two"}}));
  EXPECT_EQ(w.tree.windowListReads, (std::map<int, int>{{10, 1}, {20, 1}}));
  EXPECT_EQ(w.tree.timeouts.at(w.tree.app(10).id), 1.0F);
}

}  // namespace
}  // namespace brimlock::host
