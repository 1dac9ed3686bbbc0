// The Touch Bar reader over the virtual Mac's function rows, and the mapping
// of one element to a button or slider.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TouchBarWorld.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {
namespace {

using protocol::TouchBarItem;
using testing::Attributes;
using testing::TouchBarWorld;
namespace ax = platform::accessibility;

// Joins the indices with dots: {0, 1, 0} gives 0.1.0, and an empty path gives an empty string.
std::string pathText(const protocol::TouchBarPath& path) {
  std::string s;
  for (auto i : path) s += (s.empty() ? "" : ".") + std::to_string(i);
  return s;
}

// The title wins over the symbol, which is shown in brackets, and a button with neither shows a
// dash. A symbol beside a title is therefore not visible in these lines; the ButtonsFromElements
// test compares whole buttons instead.
std::string buttonText(const protocol::TouchBarButton& b) {
  return pathText(b.path) + "=" + b.title.value_or(b.symbol ? "(" + *b.symbol + ")" : "-");
}

// Each item as one line: "row 0.1=A 0.2=B", "scrubber 0.3: 0.3.0=x", "slider 0.4=T".
std::vector<std::string> describe(const std::vector<TouchBarItem>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    std::string line;
    if (const auto* b = std::get_if<TouchBarItem::Buttons>(&item)) {
      line = "row";
      for (const auto& button : b->buttons) line += " " + buttonText(button);
    } else if (const auto* s = std::get_if<TouchBarItem::Scrubber>(&item)) {
      line = "scrubber " + pathText(s->id) + ":";
      for (const auto& button : s->items) line += " " + buttonText(button);
    } else {
      // Whatever is neither buttons nor scrubber is taken to be a slider; std::get throws if a
      // further kind is ever added to the variant.
      const auto& slider = std::get<TouchBarItem::Slider>(item).slider;
      line = "slider " + pathText(slider.path) + "=" + slider.title.value_or("-");
    }
    lines.push_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

// Each row builds a function row, reads it through the reader and compares the items as text. The
// paths in the expected lines are raw child indices, so they show both the order of display and
// where a press would go.
TEST(TouchBarReader, FunctionRowsBecomeModels) {
  struct Row {
    const char* name;
    std::function<void(TouchBarWorld&)> build;
    Lines expected;
  };
  const Row rows[] = {
      {"70 buttons give the first 64",
       [](TouchBarWorld& w) {
         // The buttons start 100 points apart, too far to merge, so each becomes a row of its own.
         // b64 to b69 are dropped.
         auto t = w.top();
         for (int i = 0; i < 70; ++i) w.pressable(t, "b" + std::to_string(i), i * 100.0);
         w.row({t});
       },
       [] {
         Lines l;
         for (int i = 0; i < 64; ++i) l.push_back("row 0." + std::to_string(i) + "=b" + std::to_string(i));
         return l;
       }()},
      {"an open popover is shown alone",
       [](TouchBarWorld& w) {
         // The popover is element 1 and keeps that index in its path although it is the only one
         // shown. The third element holds nothing but a dismiss button and does not appear either.
         auto a = w.top();
         w.pressable(a, "Main");
         auto p = w.top({{"AXRole", "AXPopover"}});
         w.pressable(p, "In popover");
         auto dismissOnly = w.top();
         w.add(dismissOnly, {{"AXRole", "AXButton"}, {"AXDescription", "Dismiss Popover"}}, {"AXPress"});
         w.row({a, p, dismissOnly});
       },
       {"row 1.0=In popover"}},
      {"a dismiss button inside a group marks the popover",
       [](TouchBarWorld& w) {
         // No element has the popover role here. The dismiss button one level down is enough to
         // single out element 0, so Later is hidden, and the button itself is shown as its symbol.
         auto a = w.top();
         auto g = w.add(a, {{"AXRole", "AXGroup"}});
         w.add(g, {{"AXRole", "AXButton"}, {"AXDescription", "Dismiss Popover"}}, {"AXPress"});
         w.pressable(a, "Tool");
         auto b = w.top();
         w.pressable(b, "Later");
         w.row({a, b});
       },
       {"row 0.0.0=(xmark)", "row 0.1=Tool"}},
      {"top-level order by left edge, no frame as 0",
       [](TouchBarWorld& w) {
         // Left edges of 500, none and -5 sort as -5, 0, 500. The paths still start with 2, 1 and
         // 0, the positions in the unsorted list.
         auto right = w.top({{"AXRole", "AXGroup"}, {"AXPosition", ax::Point{500, 0}}, {"AXSize", ax::Size{100, 30}}});
         w.pressable(right, "Right");
         auto frameless = w.top();
         w.pressable(frameless, "Frameless");
         auto left = w.top({{"AXRole", "AXGroup"}, {"AXPosition", ax::Point{-5, 0}}, {"AXSize", ax::Size{100, 30}}});
         w.pressable(left, "Left");
         w.row({right, frameless, left});
       },
       {"row 2.0=Left", "row 1.0=Frameless", "row 0.0=Right"}},
      {"children without a frame come last; raw indices stay",
       [](TouchBarWorld& w) {
         auto t = w.top();
         w.pressable(t, "No frame");
         // The element without a role is left out but still uses up index 1, which is why Second
         // is 0.2 and First is 0.3. Renumbering would send presses to the wrong element.
         w.add(t, {{"AXTitle", "role unreadable"}}, {"AXPress"});
         w.pressable(t, "Second", 200);
         w.pressable(t, "First", 10);
         w.row({t});
       },
       {"row 0.3=First", "row 0.2=Second", "row 0.0=No frame"}},
      {"a segmented control is one row",
       [](TouchBarWorld& w) {
         auto t = w.top();
         auto s = w.add(t, {{"AXRole", "AXSegmentedControl"}});
         // The segments have no frames to measure a gap by; the role of their parent is what joins
         // them.
         for (auto title : {"L", "C", "R"}) w.pressable(s, title);
         w.row({t});
       },
       {"row 0.0.0=L 0.0.1=C 0.0.2=R"}},
      {"4 points apart is one row, 5 are two",
       [](TouchBarWorld& w) {
         // The gap runs from the right edge of one button to the left edge of the next. With
         // buttons 40 wide, 0 and 44 leave 4 points, while 200 and 245 leave 5, so only the first
         // group merges.
         auto t = w.top();
         auto near = w.add(t, {{"AXRole", "AXGroup"}, {"AXPosition", ax::Point{0, 0}}, {"AXSize", ax::Size{1, 1}}});
         w.pressable(near, "a", 0);
         w.pressable(near, "b", 44);
         auto far = w.add(t, {{"AXRole", "AXGroup"}, {"AXPosition", ax::Point{200, 0}}, {"AXSize", ax::Size{1, 1}}});
         w.pressable(far, "c", 200);
         w.pressable(far, "d", 245);
         w.row({t});
       },
       {"row 0.0.0=a 0.0.1=b", "row 0.1.0=c", "row 0.1.1=d"}},
      {"a group with a scrubber is never merged; an unpressable scrubber gives nothing",
       [](TouchBarWorld& w) {
         // The scrubber becomes an item of its own and x stays a row beside it. The second
         // scrubber's only item has no press action, so nothing is left of it to show.
         auto t = w.top();
         auto g = w.add(t, {{"AXRole", "AXGroup"}});
         w.pressable(g, "x");
         auto scrubber = w.add(g, {{"AXRole", "AXScrubber"}, {"AXTitle", "Tabs"}});
         w.add(scrubber, {{"AXRole", "AXScrubberItem"}, {"AXTitle", "Tab 1"}}, {"AXPress"});
         auto dead = w.add(g, {{"AXRole", "AXScrubber"}});
         w.add(dead, {{"AXRole", "AXScrubberItem"}, {"AXTitle", "no press"}});
         w.row({t});
       },
       {"row 0.0.0=x", "scrubber 0.0.1: 0.0.1.0=Tab 1"}},
      {"a candidate bar hides its siblings; the emoji button is left out",
       [](TouchBarWorld& w) {
         auto t = w.top();
         auto bar = w.add(t, {{"AXRole", "AXGroup"}});
         auto triangle = w.add(bar, {{"AXRole", "AXDisclosureTriangle"}, {"AXTitle", "Candidate Bar"}}, {"AXPress"});
         // Links the triangle back to the group that holds it. The other children of that group,
         // here the candidate, disappear, while Aa sits one level higher and stays.
         w.tree.node(triangle)->attributes["AXParent"] = bar;
         w.pressable(bar, "candidate");
         // Recognised by its help text, not by its title. It still occupies index 1, so Aa is 0.2.
         w.add(t, {{"AXRole", "AXPopUpButton"}, {"AXHelp", "Emoji"}, {"AXTitle", "😀"}}, {"AXPress"});
         w.pressable(t, "Aa");
         w.row({t});
       },
       {"row 0.2=Aa"}},
      {"a slider and an element without a press descended into",
       [](TouchBarWorld& w) {
         auto t = w.top();
         // A slider needs no press action to be shown, unlike a button.
         w.add(t, {{"AXRole", "AXSlider"}, {"AXValue", 0.5}, {"AXTitle", "Size"}});
         // With neither a known role nor a press action, the holder gives no item itself, but its
         // child is still found, one index deeper.
         auto holder = w.add(t, {{"AXRole", "AXUnknownThing"}});
         w.pressable(holder, "inner");
         w.row({t});
       },
       {"slider 0.0=Size", "row 0.1.0=inner"}},
  };
  for (const auto& row : rows) {
    // A new world for each row, so that no elements or errors carry over from the one before.
    TouchBarWorld w;
    ASSERT_TRUE(w.reader);
    row.build(w);
    auto items = w.reader->items(TouchBarWorld::pid);
    ASSERT_TRUE(items) << row.name;
    EXPECT_EQ(describe(*items), row.expected) << row.name;
    // Whatever the reader returns must also pass the protocol's own check, so the limits of the
    // two have to agree.
    EXPECT_TRUE(protocol::TouchBar::valid(*items)) << row.name;
  }
}

// Checks the limit of 16 indices in a path from two sides: a button far beyond it, and a scrubber
// exactly at it.
TEST(TouchBarReader, PathsBoundedByTheModel) {
  TouchBarWorld w;
  auto t = w.top();
  auto deepest = t;
  // One index for the top element, 20 for the groups and one for the button make a path of 22, so
  // the button is left out.
  for (int i = 0; i < 20; ++i) deepest = w.add(deepest, {{"AXRole", "AXGroup"}});
  w.pressable(deepest, "too deep");
  auto scrubberParent = t;
  // The top element, 14 groups and the scrubber make 16 indices. Its items would need a 17th, and
  // a scrubber without items is not shown.
  for (int i = 0; i < 14; ++i) scrubberParent = w.add(scrubberParent, {{"AXRole", "AXGroup"}});
  auto scrubber = w.add(scrubberParent, {{"AXRole", "AXScrubber"}});
  w.add(scrubber, {{"AXRole", "AXScrubberItem"}, {"AXTitle", "item"}}, {"AXPress"});
  w.row({t});
  auto items = w.reader->items(TouchBarWorld::pid);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty()) << "a scrubber at 16 indices has no room for its items";
  EXPECT_TRUE(protocol::TouchBar::valid(*items));
}

// Separates a path that leads nowhere, an application without a function row, and a failure of
// accessibility itself. items() and element() treat the second differently.
TEST(TouchBarReader, ErrorsOfReadsAndPresses) {
  TouchBarWorld w;
  using Kind = TouchBarReadError::Kind;
  auto t = w.top();
  w.add(t, {{"AXTitle", "skipped: no role"}}, {"AXPress"});
  auto second = w.pressable(t, "After a skipped sibling");
  w.row({t});
  // Raw indices: the element after the skipped one keeps index 1.
  ASSERT_TRUE(w.reader->press({0, 1}, TouchBarWorld::pid));
  // The press must land on the element added second, not on the first readable one.
  EXPECT_EQ(w.tree.performed.back(), std::make_pair(second, std::string("AXPress")));
  // One past the last child, a negative index and an empty path all count as an item not found;
  // none of them may reach an element.
  EXPECT_EQ(w.reader->press({0, 2}, TouchBarWorld::pid).error().kind, Kind::itemNotFound);
  EXPECT_EQ(w.reader->press({-1}, TouchBarWorld::pid).error().kind, Kind::itemNotFound);
  EXPECT_EQ(w.reader->press({}, TouchBarWorld::pid).error().kind, Kind::itemNotFound);
  // The host's own process: empty, and nothing to press.
  EXPECT_TRUE(w.reader->items(w.mac.ownPid)->empty());
  EXPECT_EQ(w.reader->press({0}, w.mac.ownPid).error().kind, Kind::itemNotFound);
  // Process id 0 is also answered with an empty list rather than an error.
  EXPECT_TRUE(w.reader->items(0)->empty());

  struct Row {
    ax::Error code;
    // True for codes that only say there is no function row: items() then succeeds with an empty
    // list, while element() still reports the code, as it has nothing to return.
    bool itemsEmpty;
    TouchBarReadError error;
  };
  const Row rows[] = {
      {ax::Error::noValue, true, {Kind::accessibility, ax::Error::noValue}},
      {ax::Error::attributeUnsupported, true, {Kind::accessibility, ax::Error::attributeUnsupported}},
      {ax::Error::apiDisabled, false, {Kind::notTrusted, ax::Error::apiDisabled}},
      {ax::Error::cannotComplete, false, {Kind::accessibility, ax::Error::cannotComplete}},
  };
  for (const auto& row : rows) {
    // The assignment replaces the code of the previous row, so only one error is in force at a
    // time.
    w.tree.node(w.tree.app(TouchBarWorld::pid))->errors["AXFunctionRowTopLevelElements"] = row.code;
    auto items = w.reader->items(TouchBarWorld::pid);
    if (row.itemsEmpty) {
      ASSERT_TRUE(items);
      EXPECT_TRUE(items->empty());
    } else {
      EXPECT_EQ(items.error(), row.error);
    }
    EXPECT_EQ(w.reader->element({0}, TouchBarWorld::pid).error(), row.error);
  }
  // The last row left cannotComplete on the application, which would stop the press before it
  // reached the button.
  w.tree.node(w.tree.app(TouchBarWorld::pid))->errors.clear();
  // This time the action fails, not a read, and apiDisabled must be reported as missing trust here
  // too.
  w.tree.node(second)->actionErrors["AXPress"] = ax::Error::apiDisabled;
  EXPECT_EQ(w.reader->press({0, 1}, TouchBarWorld::pid).error().kind, Kind::notTrusted);
}

// The fraction is held to 0 to 1 and then spread over the range: with 10 to 20, 0.25 writes 10 +
// 0.25 * 10 = 12.5, 1.7 writes 20 and -1 writes 10. Without bounds the range is 0 to 1, so 0.3 is
// written as it is.
TEST(TouchBarReader, SetValueMovesTheSliderWithinItsRange) {
  struct Row {
    std::optional<double> min, max;
    double fraction, written;
  };
  const Row rows[] = {
      {10, 20, 0.25, 12.5}, {10, 20, 1.7, 20}, {10, 20, -1, 10}, {std::nullopt, std::nullopt, 0.3, 0.3}};
  for (const auto& row : rows) {
    TouchBarWorld w;
    auto t = w.top();
    Attributes a{{"AXRole", "AXSlider"}, {"AXValue", 15.0}};
    // A bound that is not set is left off the element altogether, which is what brings in the
    // default range.
    if (row.min) a.emplace("AXMinValue", *row.min);
    if (row.max) a.emplace("AXMaxValue", *row.max);
    auto s = w.add(t, std::move(a));
    w.tree.node(s)->settable = {"AXValue"};
    w.row({t});
    ASSERT_TRUE(w.reader->setValue(row.fraction, {0, 0}, TouchBarWorld::pid));
    // Compared exactly, without a tolerance, and with the value as a double.
    EXPECT_EQ(w.tree.node(s)->attributes.at("AXValue"), ax::Value(row.written)) << row.fraction;
  }
}

// Checks that a reader exists only together with its simulator: make() gives nothing when the
// framework, one of its functions or the simulator itself cannot be had.
TEST(TouchBarReader, TheSimulatorLivesWhileTheReaderIsHeld) {
  {
    TouchBarWorld w;
    auto& state = w.mac.state<platform::sim::TouchBarState>();
    ASSERT_TRUE(w.reader);
    // No reader was made in this test yet, so the single entry comes from building the world.
    EXPECT_EQ(state.creations, (std::vector<std::tuple<int, int, int>>{{3, 0, 3}}));
    w.reader->invalidate();
    EXPECT_EQ(state.invalidations, 1);
    state.createGivesNull = true;
    EXPECT_FALSE(TouchBarReader::make(w.touchBar, w.accessibility, *w.symbols, 500));
    // Each obstacle is removed before the next is set, so every failure below has one cause.
    state.createGivesNull = false;
    state.withheld = {"DFRTouchBarSimulatorInvalidate"};
    // Withholding the function that ends a simulator is enough to prevent a reader, even though
    // creating one would work.
    EXPECT_FALSE(TouchBarReader::make(w.touchBar, w.accessibility, *w.symbols, 500));
    state.withheld.clear();
    state.frameworkMissing = true;
    EXPECT_FALSE(TouchBarReader::make(w.touchBar, w.accessibility, *w.symbols, 500));
  }
}

TEST(TouchBarItems, ColourWords) {
  using Reading = TouchBarReader::ColorReading;
  struct Row {
    const char* text;
    // One of three outcomes: a colour as a number, Clear for one that is fully or almost
    // transparent, or monostate for text that is no colour.
    Reading reading;
  };
  // Components are held to 0 to 1 and rounded: 0.5 * 255 = 127.5 gives 0x80, and 2 -1 0 reads as 1
  // 0 0. A fourth number of 0.01 still means clear, 0.02 does not, and an unreadable one is
  // ignored. Fewer than three components, a capitalised prefix or a value that is not finite gives
  // no colour; 1e999 overflows to that. Extra spaces do no harm.
  const Row rows[] = {
      {"rgb 1 0 0", 0xFF0000U},
      {"rgb 0.5 0.5 0.5", 0x808080U},
      {"rgb 2 -1 0", 0xFF0000U},
      {"rgb 1 0 0 0.01", TouchBarReader::Clear{}},
      {"rgb 1 0 0 0.02", 0xFF0000U},
      {"rgb 1 0 0 x", 0xFF0000U},
      {"RGB 1 0 0", std::monostate{}},
      {"rgb 1 0", std::monostate{}},
      {"rgb nan 0 0", std::monostate{}},
      {"rgb inf 0 0", std::monostate{}},
      {"rgb 1e999 0 0", std::monostate{}},
      {"  rgb  0 0 1  ", 0x0000FFU},
  };
  for (const auto& row : rows) EXPECT_EQ(TouchBarReader::rgbColor(row.text), row.reading) << row.text;
}

// Covers the choice of title, symbol, colour and state for one element. Order matters between the
// cases: a dismiss button or a colour is settled first, and only what is left falls to the
// ordinary label.
TEST(TouchBarItems, ButtonsFromElements) {
  struct Row {
    const char* name;
    Attributes attributes;
    std::vector<std::string> actions;
    // Whether the element belongs to a colour list picker, where a title names a swatch and is not
    // shown as text.
    bool inList;
    // Empty when the element gives no button, either for want of a press action or because there
    // is nothing to show.
    std::optional<protocol::TouchBarButton> button;  // path {0, 0}
  };
  using B = protocol::TouchBarButton;
  // The path is handed in by the caller and returned unchanged. After it, B takes title, symbol,
  // colour, enabled and selected.
  const protocol::TouchBarPath p{0, 0};
  // A value of 1 selects a check box but not a plain button. In a list picker Red becomes its
  // colour and Teal, which has none, a filled circle. The empty colour and a colour well with
  // alpha 0 share one symbol, while a well with an unreadable colour uses its label. Title and
  // description both Bold give the symbol alone, but Strong stays beside it. Italic has no symbol
  // in this world, so its text is shown.
  const Row rows[] = {
      {"no press", {{"AXRole", "AXButton"}, {"AXTitle", "X"}}, {}, false, std::nullopt},
      {"dismiss ignores selected",
       {{"AXRole", "AXButton"}, {"AXDescription", "Dismiss Popover"}, {"AXSelected", true}},
       {"AXPress"},
       false,
       B(p, std::nullopt, "xmark", std::nullopt, true, false)},
      {"check box with value 1",
       {{"AXRole", "AXCheckBox"}, {"AXTitle", "Wrap"}, {"AXValue", 1}},
       {"AXPress"},
       false,
       B(p, "Wrap", std::nullopt, std::nullopt, true, true)},
      {"plain button with value 1 is not selected",
       {{"AXRole", "AXButton"}, {"AXTitle", "Go"}, {"AXValue", 1}, {"AXEnabled", false}},
       {"AXPress"},
       false,
       B(p, "Go", std::nullopt, std::nullopt, false, false)},
      {"list picker swatch by name",
       {{"AXRole", "AXScrubberItem"}, {"AXTitle", "Red"}},
       {"AXPress"},
       true,
       B(p, std::nullopt, std::nullopt, 0xFF2600U, true, false)},
      {"list picker swatch unknown",
       {{"AXRole", "AXScrubberItem"}, {"AXTitle", "Teal"}},
       {"AXPress"},
       true,
       B(p, std::nullopt, "circle.fill", std::nullopt, true, false)},
      {"empty colour",
       {{"AXRole", "AXButton"}, {"AXTitle", "_NSTouchBarColorListPickerEmptyColor"}},
       {"AXPress"},
       false,
       B(p, std::nullopt, "circle.slash", std::nullopt, true, false)},
      {"colour well",
       {{"AXRole", "AXColorWell"}, {"AXTitle", "Fill"}, {"AXValue", "rgb 0 1 0"}},
       {"AXPress"},
       false,
       B(p, "Fill", std::nullopt, 0x00FF00U, true, false)},
      {"clear colour well",
       {{"AXRole", "AXColorWell"}, {"AXValue", "rgb 0 1 0 0"}},
       {"AXPress"},
       false,
       B(p, std::nullopt, "circle.slash", std::nullopt, true, false)},
      {"colour well without a colour falls to the label",
       {{"AXRole", "AXColorWell"}, {"AXValue", "rgb nan 0 0"}, {"AXDescription", "Stroke"}},
       {"AXPress"},
       false,
       B(p, "Stroke", std::nullopt, std::nullopt, true, false)},
      {"symbol only when the title is the description",
       {{"AXRole", "AXButton"}, {"AXTitle", "Bold"}, {"AXDescription", "Bold"}},
       {"AXPress"},
       false,
       B(p, std::nullopt, "bold", std::nullopt, true, false)},
      {"symbol and another title",
       {{"AXRole", "AXButton"}, {"AXTitle", "Strong"}, {"AXDescription", "Bold"}},
       {"AXPress"},
       false,
       B(p, "Strong", "bold", std::nullopt, true, false)},
      {"description alone",
       {{"AXRole", "AXButton"}, {"AXDescription", "Italic"}},
       {"AXPress"},
       false,
       B(p, "Italic", std::nullopt, std::nullopt, true, false)},
      {"nothing to show", {{"AXRole", "AXButton"}}, {"AXPress"}, false, std::nullopt},
      {"mode switcher",
       {{"AXRole", "AXButton"}, {"AXIdentifier", "color-mode-switcher"}, {"AXSelected", true}},
       {"AXPress"},
       false,
       B(p, std::nullopt, "slider.horizontal.3", std::nullopt, true, true)},
      {"long title cut to 64",
       {{"AXRole", "AXButton"}, {"AXTitle", std::string(70, 'x')}},
       {"AXPress"},
       false,
       B(p, std::string(64, 'x'), std::nullopt, std::nullopt, true, false)},
  };
  for (const auto& row : rows) {
    TouchBarWorld w;
    auto t = w.top();
    auto e = w.add(t, row.attributes, row.actions);
    // button() works on the element directly, so no function row has to be set up.
    EXPECT_EQ(w.reader->button(w.element(e), p, row.inList), row.button) << row.name;
  }
  // A scrubber item titled by its child's text; a symbol from an image child.
  TouchBarWorld w;
  auto t = w.top();
  auto item = w.add(t, {{"AXRole", "AXScrubberItem"}}, {"AXPress"});
  // The item has no title of its own, so the value of its text child supplies one.
  w.add(item, {{"AXRole", "AXStaticText"}, {"AXValue", "Tab title"}});
  // The image's description is looked up in the symbol index; the button then carries both the
  // title and the symbol.
  w.add(item, {{"AXRole", "AXImage"}, {"AXDescription", "Volume"}});
  EXPECT_EQ(w.reader->button(w.element(item), p, false),
            B(p, "Tab title", "speaker.wave.3.fill", std::nullopt, true, false));
}

// Covers how a value, as number or text, becomes a fraction of the range, and when an element
// gives no slider at all.
TEST(TouchBarItems, SlidersFromElements) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The table below is built before the first world exists, and its alpha row looks up a text in
  // the current language right then.
  protocol::TextBundle::setPreferredLanguages({"en"});  // as the world sets them
  struct Row {
    const char* name;
    Attributes attributes;
    std::optional<protocol::TouchBarSlider> slider;
  };
  using S = protocol::TouchBarSlider;
  const protocol::TouchBarPath p{0, 0};
  // The fraction is (15 - 10) / (20 - 10) = 0.5 for the first row, and 25 is held to 1. Equal
  // bounds give no slider, as the division would be by zero. Without bounds the value itself is
  // the fraction. Text may be a bare number or a component name with a number, which also sets the
  // title and colour. A missing value, or a value or bound that is NaN, gives no slider.
  const Row rows[] = {
      {"middle",
       {{"AXMinValue", 10}, {"AXMaxValue", 20}, {"AXValue", 15}, {"AXTitle", "Zoom"}},
       S(p, "Zoom", std::nullopt, 0.5, std::nullopt, true)},
      {"above the range", {{"AXMinValue", 10}, {"AXMaxValue", 20}, {"AXValue", 25.0}}, S(p, {}, {}, 1, {}, true)},
      {"equal bounds", {{"AXMinValue", 10}, {"AXMaxValue", 10}, {"AXValue", 10}}, std::nullopt},
      {"component text", {{"AXValue", "red 0.25"}}, S(p, "R", std::nullopt, 0.25, 0xFF3B30U, true)},
      {"number text",
       {{"AXValue", "0.25"}, {"AXDescription", "Volume"}},
       S(p, std::nullopt, "speaker.wave.3.fill", 0.25, std::nullopt, true)},
      {"alpha identifier",
       {{"AXValue", 0.5}, {"AXIdentifier", "Alpha"}},
       S(p, protocol::XText::text("不透明度"), std::nullopt, 0.5, 0x8E8E93U, true)},
      {"not a number", {{"AXValue", "red nan"}}, std::nullopt},
      {"NaN value", {{"AXValue", nan}}, std::nullopt},
      {"NaN maximum", {{"AXValue", 0.5}, {"AXMaxValue", nan}}, std::nullopt},
      {"no value", {{"AXTitle", "Empty"}}, std::nullopt},
  };
  for (const auto& row : rows) {
    TouchBarWorld w;
    auto t = w.top();
    auto attributes = row.attributes;
    // The role is the same for all rows and is added to a copy, since the table is constant.
    attributes.emplace("AXRole", "AXSlider");
    auto e = w.add(t, attributes);
    EXPECT_EQ(w.reader->slider(w.element(e), p), row.slider) << row.name;
  }
}

}  // namespace
}  // namespace brimlock::host

namespace brimlock::host {
namespace {

// Reads the trees that scriptTrees() puts into the virtual Mac instead of elements built by the
// test. describe and Lines are visible here because unnamed namespaces in one source file are the
// same namespace.
TEST(ScriptedMac, SafarisFunctionRow) {
  testing::TouchBarWorld w;
  platform::sim::scriptTrees(w.mac);
  auto items = w.reader->items(103);
  ASSERT_TRUE(items);
  // The slider has no title and shows a dash. Its path 0.3 is the one used for setValue below.
  EXPECT_EQ(describe(*items), (Lines{"row 0.0.0=Back 0.0.1=Forward", "row 0.1=Search",
                                     "scrubber 0.2: 0.2.0=Start Page 0.2.1=Brimlock", "slider 0.3=-"}));
  // This application does not answer, and the code must come through as an error, not as an empty
  // row.
  EXPECT_EQ(w.reader->items(104).error().code, platform::accessibility::Error::cannotComplete);
  ASSERT_TRUE(w.reader->setValue(0.9, {0, 3}, 103));
}

}  // namespace
}  // namespace brimlock::host
