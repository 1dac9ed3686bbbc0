// Points, scroll momentum, click counting, shortcuts and key codes.
#include <gtest/gtest.h>

#include <cmath>

#include "protocol/ClickCounter.hpp"
#include "protocol/DesktopPoint.hpp"
#include "protocol/KeyCodes.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/MacShortcut.hpp"
#include "protocol/ScrollMotion.hpp"

namespace brimlock::protocol {
namespace {

// Checks the input rules with literal inputs and expected results: view points become fractions
// and then display coordinates, scroll velocities decay and combine, taps are counted, and
// shortcuts and characters become key codes. Most cases are table rows whose name or input is
// printed on failure, so a failing row can be found. The tests share this NaN and the process-wide
// language preference, which the shortcut test changes and sets back to `system` at its end.
const double nan = std::nan("");

TEST(DesktopPoint, FromAViewAndOntoADisplay) {
  const Rect view = Rect::make(100, 50, 200, 100);
  struct Row {
    const char* name;
    Point point;
    Rect rect;
    bool clamp;
    std::optional<DesktopPoint> out;
  };
  // A fraction is the offset from the view's origin divided by its size: x (150 - 100) / 200 =
  // 0.25 and y (75 - 50) / 100 = 0.25. The left and top edges belong to the view, the right and
  // bottom ones do not. Clamping pulls outside points to 0 or 1 and NaN to 0, but cannot rescue a
  // view with a zero or NaN side.
  const Row rows[] = {
      {"inside", {150, 75}, view, false, DesktopPoint{0.25, 0.25}},
      {"top-left corner is inside", {100, 50}, view, false, DesktopPoint{0, 0}},
      {"right edge is outside", {300, 75}, view, false, std::nullopt},
      {"right edge clamped", {300, 75}, view, true, DesktopPoint{1, 0.25}},
      {"bottom edge is outside", {150, 150}, view, false, std::nullopt},
      {"far left and above, clamped", {-1e6, -1e6}, view, true, DesktopPoint{0, 0}},
      {"far right and below, clamped", {1e6, 1e6}, view, true, DesktopPoint{1, 1}},
      {"NaN coordinate, clamped", {nan, 75}, view, true, DesktopPoint{0, 0.25}},
      {"NaN coordinate, not clamped", {nan, 75}, view, false, std::nullopt},
      {"zero width", {0, 0}, Rect::make(0, 0, 0, 10), true, std::nullopt},
      {"zero height", {0, 0}, Rect::make(0, 0, 10, 0), true, std::nullopt},
      {"NaN width", {0, 0}, Rect::make(0, 0, nan, 10), true, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(DesktopPoint::from(row.point, row.rect, row.clamp), row.out) << row.name;

  const Rect screen = Rect::make(0, 0, 1920, 1080);
  // Fractions scale by the size minus one, so 1 lands on the last pixel: 1 * 1919 = 1919, and 0.5
  // gives 959.5. A display left of the origin works alike: -1920 + 1919 = -1. For a side below one
  // pixel the span counts as 0, which leaves the origin.
  EXPECT_EQ(DesktopPoint({1, 1}).mapped(screen), (Point{1919, 1079}));
  EXPECT_EQ(DesktopPoint({0.5, 0.5}).mapped(screen), (Point{959.5, 539.5}));
  EXPECT_EQ(DesktopPoint({1, 0}).mapped(Rect::make(-1920, 200, 1920, 1200)), (Point{-1, 200}));
  EXPECT_EQ(DesktopPoint({1, 1}).mapped(Rect::make(5, 5, 0.5, 0.5)), (Point{5, 5}));

  // Both ends of 0 to 1 are valid; NaN is not.
  EXPECT_TRUE(DesktopPoint({0, 1}).valid());
  EXPECT_FALSE(DesktopPoint({1.0000001, 0}).valid());
  EXPECT_FALSE(DesktopPoint({nan, 0.5}).valid());
  EXPECT_FALSE(DesktopPoint({0.5, -0.0001}).valid());
}

TEST(ScrollMotion, DecayLimitAndFlick) {
  // Velocity shrinks by the factor 0.998 per millisecond, so one second applies it 1000 times and
  // leaves about 13.5 %. Negative time must not make it grow.
  const Point d = ScrollMotion::decayed({100, -50}, 1);
  EXPECT_NEAR(d.x, 100 * std::pow(0.998, 1000), 1e-9);
  EXPECT_NEAR(d.x / 100, 0.135, 0.001);
  EXPECT_EQ(ScrollMotion::decayed({100, -50}, -3), (Point{100, -50}));

  EXPECT_EQ(ScrollMotion::limited({40000, 0}), (Point{20000, 0}));
  // The limit applies to the vector's length, not to each axis: 20000 / 40000 halves both parts
  // and keeps the direction.
  const Point diagonal = ScrollMotion::limited({24000, 32000});  // length 40000
  EXPECT_NEAR(diagonal.x, 12000, 1e-9);
  EXPECT_NEAR(diagonal.y, 16000, 1e-9);
  EXPECT_EQ(ScrollMotion::limited({0.3, 0.4}), (Point{0.3, 0.4}));
  // Infinite and NaN velocities become zero instead of being capped at 20000.
  EXPECT_EQ(ScrollMotion::limited({HUGE_VAL, 0}), (Point{0, 0}));
  EXPECT_EQ(ScrollMotion::limited({nan, 1}), (Point{0, 0}));
  EXPECT_EQ(ScrollMotion::limited({300, 400}), (Point{300, 400}));

  // A speed of exactly 150 is still no flick; it has to be above that.
  EXPECT_EQ(ScrollMotion::flick({150, 0}, {}, 0), (Point{0, 0}));
  EXPECT_EQ(ScrollMotion::flick({151, 0}, {}, 0), (Point{151, 0}));
  EXPECT_EQ(ScrollMotion::flick({HUGE_VAL, 0}, {}, 0), (Point{0, 0}));
  // A second flick the same way within 0.5 s adds to the running momentum.
  const Point running = ScrollMotion::flick({0, 1000}, {0, 5000}, 0.1);
  // The old momentum decays for the 0.1 s first: 5000 * 0.998^100 is about 4093, plus 1000 gives
  // about 5093.
  EXPECT_NEAR(running.y, 5000 * std::pow(0.998, 100) + 1000, 1e-6);
  // The sum is limited too: 15000 + 15000 is cut to 20000.
  EXPECT_EQ(ScrollMotion::flick({0, 15000}, {0, 15000}, 0), (Point{0, 20000}));
  // Not when too old, too slow, or turned by 60 degrees or more.
  EXPECT_EQ(ScrollMotion::flick({0, 1000}, {0, 5000}, 0.5), (Point{0, 1000}));
  EXPECT_EQ(ScrollMotion::flick({0, 1000}, {0, 20}, 0), (Point{0, 1000}));
  EXPECT_EQ(ScrollMotion::flick({0, 1000}, {5000, 0}, 0.1), (Point{0, 1000}));
  // A negative age also drops the running momentum.
  EXPECT_EQ(ScrollMotion::flick({0, 1000}, {0, 5000}, -0.1), (Point{0, 1000}));
}

TEST(ClickCounter, CountsQuickNearbyTaps) {
  ClickCounter counter;
  struct Tap {
    DesktopPoint point;
    double time;
    int count;
  };
  // One counter takes all rows in order, so each expected count depends on the taps before it;
  // inserting or moving a row changes the later ones.
  const Tap taps[] = {
      {{0.5, 0.5}, 10.0, 1},   {{0.5, 0.5}, 10.1, 2},
      {{0.51, 0.5}, 10.11, 3}, {{0.51, 0.5}, 10.2, 1},  // fourth quick tap starts again
      {{0.51, 0.5}, 10.7, 1},                           // 0.5 s later
      {{0.56, 0.5}, 10.8, 1},                           // 0.05 away on one axis
      {{0.56, 0.52}, 11.2, 2},                          // exactly 0.4 s and within 0.03
      {{nan, 0.52}, 11.3, 1},
  };
  for (const auto& tap : taps) EXPECT_EQ(counter.registerTap(tap.point, tap.time), tap.count) << tap.time;
  ClickCounter fresh;
  // The first tap counts as 1 even with an invalid point and an extreme time, so the initial state
  // must never pass for an earlier tap.
  EXPECT_EQ(fresh.registerTap({-1, -1}, -1e300), 1);
}

TEST(MacShortcut, TitlesKeysAndStrokes) {
  std::vector<std::string_view> ids;
  // Pins both the identifiers and the order of `allCases`.
  for (auto s : MacShortcut::allCases) ids.push_back(MacShortcut(s).id());
  EXPECT_EQ(ids, (std::vector<std::string_view>{"copy", "paste", "cut", "undo", "redo", "selectAll", "find", "save",
                                                "newTab", "closeWindow", "previousApp", "escape"}));
  EXPECT_EQ(MacShortcut::fromRawValue("selectAll"), MacShortcut::selectAll);
  EXPECT_FALSE(MacShortcut::fromRawValue("SelectAll").has_value());
  EXPECT_EQ(json::encode(MacShortcut(MacShortcut::newTab)).value_or(""), R"("newTab")");

  using K = DesktopAction::Key;
  auto keys = [](std::initializer_list<std::pair<std::uint16_t, bool>> list) {
    std::vector<DesktopAction> out;
    for (auto [code, down] : list) out.emplace_back(K{code, down});
    return out;
  };
  // Modifiers go down first and come up last, in reverse order, around the key's own press and
  // release. Here 55 is `KeyCodes::command` and 6 the key of "z".
  EXPECT_EQ(MacShortcut(MacShortcut::redo).actions(),
            keys({{55, true}, {56, true}, {6, true}, {6, false}, {56, false}, {55, false}}));
  EXPECT_EQ(MacShortcut(MacShortcut::escape).actions(), keys({{53, true}, {53, false}}));
  EXPECT_EQ(MacShortcut(MacShortcut::previousApp).keys(), (MacShortcut::Keys{{55}, 48}));
  EXPECT_EQ(MacShortcut(MacShortcut::save).symbol(), "square.and.arrow.down");

  // Titles follow the shared preference, so the test selects a language before comparing them.
  LanguagePreference::shared().select(AppLanguage::english);
  EXPECT_EQ(MacShortcut(MacShortcut::copy).title(), "Copy");
  EXPECT_EQ(MacShortcut(MacShortcut::escape).title(), "Esc");
  LanguagePreference::shared().select(AppLanguage::simplified);
  EXPECT_EQ(MacShortcut(MacShortcut::previousApp).title(), "上一个 App");
  LanguagePreference::shared().select(AppLanguage::system);
}

TEST(KeyCodes, CharactersAndKeyboardUsages) {
  struct CharRow {
    const char* character;
    std::optional<std::uint16_t> code;
  };
  // Letters match in either case, but "!" has no code of its own. Codes do not follow digit order
  // ("5" is 23, "6" is 22), so they cannot be computed from the character.
  const CharRow chars[] = {{"a", 0},
                           {"A", 0},
                           {"z", 6},
                           {" ", 49},
                           {"!", std::nullopt},
                           {"/", 44},
                           {"`", 50},
                           {"'", 39},
                           {"1", 18},
                           {"6", 22},
                           {"5", 23},
                           {"é", std::nullopt},
                           {"", std::nullopt},
                           {"中", std::nullopt},
                           {"\xE2\x84\xAA", 40}};  // Kelvin sign lowers to k
  for (const auto& row : chars) EXPECT_EQ(KeyCodes::code(row.character), row.code) << row.character;

  struct UsageRow {
    std::int64_t usage;
    std::optional<std::uint16_t> code;
  };
  // Usages are USB HID keyboard numbers: 4 is A and 29 is Z, giving the same codes as the
  // characters above. The rows probe the ends of the mapped ranges and the gaps beside them, such
  // as 3, 57, 70, 112 and 232. Two usages may share a code, as 49 and 50 do.
  const UsageRow usages[] = {{4, 0},
                             {29, 6},
                             {30, 18},
                             {39, 29},
                             {40, 36},
                             {57, std::nullopt},
                             {58, 122},
                             {69, 111},
                             {89, 83},
                             {97, 92},
                             {98, 82},
                             {104, 105},
                             {111, 90},
                             {112, std::nullopt},
                             {49, 42},
                             {50, 42},
                             {224, 59},
                             {231, 54},
                             {232, std::nullopt},
                             {3, std::nullopt},
                             {-1, std::nullopt},
                             {70, std::nullopt}};
  for (const auto& row : usages) EXPECT_EQ(KeyCodes::code(KeyCodes::HidUsage{row.usage}), row.code) << row.usage;
  EXPECT_EQ(KeyCodes::command, 55);
  EXPECT_EQ(KeyCodes::control, 59);
}

}  // namespace
}  // namespace brimlock::protocol
