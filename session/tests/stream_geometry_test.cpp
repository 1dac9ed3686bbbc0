// The window-fitting rules on their worked examples: the usable part of a
// display, centring, matching, putting a frame back, fitting a requested
// size, and the phone's own view rules.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "session/StreamGeometry.hpp"

namespace brimlock::session {
namespace {

namespace G = StreamGeometry;
using protocol::Rect;
using protocol::Size;

TEST(StreamGeometry, UsableDisplayLeavesTheMenuBarDockAndReserve) {
  // 1920 x 1080 at (0, 0), 25-point menu bar, no Dock: the reserve of 32 applies.
  const Rect frame = Rect::make(0, 0, 1920, 1080);
  EXPECT_EQ(G::usableDisplay(frame, frame, Rect::make(0, 0, 1920, 1055), 32), Rect::make(0, 25, 1920, 1023));
  // A 70-point bottom Dock and a left Dock of 50 on a display placed at (1920, -100).
  EXPECT_EQ(G::usableDisplay(Rect::make(1920, -100, 1000, 800), Rect::make(1920, 0, 1000, 800),
                             Rect::make(1970, 70, 950, 705), 32),
            Rect::make(1970, -75, 950, 705));
}

TEST(StreamGeometry, CentringRoundsHalvesAwayAndNeverGoesLeftOfTheRect) {
  EXPECT_EQ(G::centered({101, 100}, Rect::make(0, 0, 200, 200)), Rect::make(50, 50, 101, 100));
  EXPECT_EQ(G::centered({300, 100}, Rect::make(0, 0, 200, 200)), Rect::make(0, 50, 300, 100));
}

TEST(StreamGeometry, FramesMatchWithinOnePoint) {
  const Rect a = Rect::make(10, 10, 100, 100);
  EXPECT_TRUE(G::matches(a, Rect::make(11, 9, 101, 99)));
  EXPECT_FALSE(G::matches(a, Rect::make(11.5, 10, 100, 100)));
  EXPECT_FALSE(G::matches(a, Rect::make(10, 10, 100, 101.5)));
}

TEST(StreamGeometry, RestoredFollowsItsDisplayOrFallsBackToTheMain) {
  const Rect frame = Rect::make(1500, 100, 800, 600);
  const Rect main = Rect::make(0, 0, 1440, 900);
  // The home display moved 100 points to the right.
  EXPECT_EQ(G::restored(frame, Rect::make(1440, 0, 1920, 1080), Rect::make(1540, 0, 1920, 1080), main),
            Rect::make(1600, 100, 800, 600));
  // Home display gone: limited to the main display and centred on it.
  EXPECT_EQ(G::restored(Rect::make(1500, 100, 2000, 600), Rect::make(1440, 0, 1920, 1080), std::nullopt, main),
            Rect::make(0, 150, 1440, 600));
  // Moved, but its centre would leave the display: the fallback again.
  EXPECT_EQ(
      G::restored(Rect::make(3300, 0, 400, 300), Rect::make(1440, 0, 1920, 1080), Rect::make(1440, 0, 1280, 800), main),
      Rect::make(520, 300, 400, 300));
}

TEST(StreamGeometry, FittedKeepsTheRequestedProportionsWithinTheLimit) {
  struct Case {
    Size request, required, limit;
    std::optional<Size> expected;
  };
  const Case cases[] = {
      {{390, 844}, {0, 0}, {800, 864}, Size{390, 844}},
      {{390, 844}, {0, 0}, {800, 800}, Size{370, 800}},  // scale 800/844, width rounded up
      {{390, 844}, {500, 500}, {800, 864}, Size{500, 864}},
      {{390, 844}, {900, 100}, {800, 864}, std::nullopt},
      {{390, 844}, {801, 100}, {800, 864}, Size{800, 864}},  // within 1 point of the limit still fits
      {{0, 844}, {0, 0}, {800, 864}, std::nullopt},
      {{390, 844}, {0, 0}, {1.5, 864}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.request.width << "x" << c.request.height << " req " << c.required.width
                                      << "x" << c.required.height << " lim " << c.limit.width << "x" << c.limit.height);
    EXPECT_EQ(G::fitted(c.request, c.required, c.limit), c.expected);
  }
}

TEST(StreamGeometry, PhoneSideRules) {
  // Portrait canvas: grip and dock under the bottom inset of at least 8.
  EXPECT_EQ(G::canvas({390, 844}, 47, 0, 34, 0, false), (Size{390, 844 - 47 - 34 - 16 - 48}));
  EXPECT_EQ(G::canvas({844, 390}, 0, 47, 21, 10, true), (Size{844 - 10 - 60, 390}));
  EXPECT_EQ(G::viewport({390, 699}, 3, false), (protocol::PhoneViewport{390, 699}));
  EXPECT_EQ(G::viewport({390, 699}, 3, true), (protocol::PhoneViewport{585, 1049}));  // 1.5 x, rounded
  EXPECT_EQ(G::viewport({100, 699}, 3, false), std::nullopt);
  EXPECT_EQ(G::content({400, 800}, {200, 200}, 2), (Size{800, 800}));
  EXPECT_EQ(G::constrain({500, -500}, {400, 800}, {800, 800}, 300), (protocol::Point{200, -300}));
  EXPECT_TRUE(G::tapMatches(protocol::DesktopPoint{0.51, 0.5}, 1.0, Rect::make(0.1, 0.4, 0.4, 0.1), {400, 800}));
  EXPECT_FALSE(G::tapMatches(protocol::DesktopPoint{0.51, 0.5}, 1.5, Rect::make(0.1, 0.4, 0.4, 0.1), {400, 800}));
  EXPECT_EQ(G::pointerGain(600), 1.5525);
  EXPECT_EQ(G::pointerGain(250), 1.15);
  EXPECT_EQ(G::pointerGain(600.5), 2.1275);
}

}  // namespace
}  // namespace brimlock::session
