// The guide beside System Settings: where it goes (below the window, else
// to its right, clamped into the visible area, on the window's display),
// which window counts, and that a panel the user dragged stays until the
// window moves.

#include <gtest/gtest.h>

#include "../HostWorld.hpp"
#include "host/onboarding/PermissionGuide.hpp"

namespace brimlock::host {
namespace {

using platform::defaults::Dictionary;
using platform::displays::Point;
using platform::displays::Rect;
using platform::screens::Screen;
namespace ws = platform::windowserver;

// Frames have y growing upwards: the built-in display's visible area ends at 876 of 900, so the
// strip left out is at the top. The external one starts at y -180, which makes -60 a valid y there
// but not on the built-in.
const Screen builtIn{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 0, 1440, 876}};
const Screen external{.frame = {1440, -180, 1920, 1080}, .visibleFrame = {1440, -180, 1920, 1056}};

TEST(GuidePlacement, BelowOrToTheRightClampedOnTheWindowsDisplay) {
  struct Case {
    const char* name;
    // An empty rectangle stands for no window found, and the panel then goes to the corner, 12 in
    // from both edges.
    Rect found;
    std::vector<Screen> screens;
    std::optional<Screen> main;
    // The panel keeps 10 from the window and 12 from the visible area's edges. First row: x = 300
    // + 715 - 430 = 585, y = 300 - 150 - 10 = 140. Second row: below would be y = -60, so it goes
    // to x = 200 + 715 + 10 = 925, y = 100 + 350 - 75 = 375.
    std::optional<Point> origin;
  } cases[] = {
      {"below, right edges aligned", {300, 300, 715, 500}, {builtIn}, builtIn, Point{585, 140}},
      {"no room below: to the right, centred", {200, 100, 715, 700}, {builtIn}, builtIn, Point{925, 375}},
      {"no room below nor right: below, pushed up", {700, 100, 715, 700}, {builtIn}, builtIn, Point{985, 12}},
      {"clamped on the left", {-100, 400, 500, 400}, {builtIn}, builtIn, Point{12, 240}},
      {"on the second display", {1600, 100, 715, 560}, {builtIn, external}, builtIn, Point{1885, -60}},
      {"a window on no screen: the main screen", {5000, 5000, 600, 400}, {builtIn, external}, builtIn, Point{998, 714}},
      {"no window: the corner of the first screen", {}, {builtIn, external}, builtIn, Point{12, 12}},
      {"no screen at all", {300, 300, 715, 500}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PermissionGuide::origin(c.found, {430, 150}, c.screens, c.main), c.origin);
  }
}

TEST(GuidePlacement, OnlyALargeWindowOfTheFrontAppOnLayerZero) {
  // Bounds are given from the top left with y growing down, as the window list has them.
  auto entry = [](std::int64_t pid, std::int64_t layer, double width) {
    return Dictionary{{ws::ownerPidKey, pid},
                      {ws::layerKey, layer},
                      {ws::boundsKey, Dictionary{{"X", 300.0}, {"Y", 120.0}, {"Width", width}, {"Height", 560.0}}}};
  };
  // The flip uses the height 900 passed last: 900 - 120 - 560 = 220.
  EXPECT_EQ(PermissionGuide::settingsWindowFrame(entry(190, 0, 715), 190, 900), (Rect{300, 220, 715, 560}))
      << "top-left bounds turned into the screens' coordinates";
  EXPECT_FALSE(PermissionGuide::settingsWindowFrame(entry(190, 0, 480), 190, 900)) << "exactly 480 is ignored";
  EXPECT_TRUE(PermissionGuide::settingsWindowFrame(entry(190, 0, 481), 190, 900));
  EXPECT_FALSE(PermissionGuide::settingsWindowFrame(entry(191, 0, 715), 190, 900)) << "another app's";
  EXPECT_FALSE(PermissionGuide::settingsWindowFrame(entry(190, 3, 715), 190, 900)) << "not on layer 0";
  // An entry lacking a key gives no frame rather than one made of defaults.
  auto noBounds = entry(190, 0, 715);
  noBounds.erase(ws::boundsKey);
  EXPECT_FALSE(PermissionGuide::settingsWindowFrame(noBounds, 190, 900));
  auto noPid = entry(190, 0, 715);
  noPid.erase(ws::ownerPidKey);
  EXPECT_FALSE(PermissionGuide::settingsWindowFrame(noPid, 190, 900));
}

TEST(GuidePlacement, TheAnchorKeepsADraggedPanelUntilTheWindowMoves) {
  // The two frames differ only in x, by 40, which is enough to count as a move.
  const Rect a{300, 220, 715, 560}, b{340, 220, 715, 560};
  struct Case {
    const char* name;
    bool visible;
    // The anchor is the window frame the panel was last placed by, not the panel's own position,
    // so dragging the panel leaves it equal to what is found.
    std::optional<Rect> anchor, found;
    bool place;
    std::optional<Rect> after;
  } cases[] = {
      {"hidden, window found", false, std::nullopt, a, true, a},
      {"hidden, no window: parked in the corner", false, a, std::nullopt, true, std::nullopt},
      {"visible, no anchor, no window: stays", true, std::nullopt, std::nullopt, false, std::nullopt},
      {"visible, no anchor, window found", true, std::nullopt, a, true, a},
      {"visible, the window stayed: the panel stays where dragged", true, a, a, false, a},
      {"visible, the window moved", true, a, b, true, b},
      {"visible, the window went", true, a, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer carries the anchor to keep for the next call, also when nothing is placed.
    const auto d = PermissionGuide::decide(c.visible, c.anchor, c.found);
    EXPECT_EQ(d.place, c.place);
    EXPECT_EQ(d.anchor, c.after);
  }
}

}  // namespace
}  // namespace brimlock::host
