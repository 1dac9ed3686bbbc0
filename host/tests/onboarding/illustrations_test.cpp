// The dot-cloud illustrations: the generator they are drawn from, the
// handset's models and turned pictures, and the Mac portrait's kinds and
// point cloud. One stray draw would move every dot after it, so the counts
// the fixed seeds give are checked exactly.

#include <gtest/gtest.h>

#include <QPainterPath>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "host/onboarding/HandsetSketch.hpp"
#include "host/onboarding/MacKind.hpp"
#include "host/onboarding/MacSampler.hpp"
#include "host/onboarding/MinimalStandard.hpp"

namespace brimlock::host {
namespace {

TEST(MinimalStandard, ChecksAfterTenThousandDrawsAndStaysInsideTheOpenUnitInterval) {
  MinimalStandard random(1);
  EXPECT_EQ(random.draw(), 16807.0 / 2147483648.0) << "the uniform divides by 2^31";
  for (int i = 1; i < 10000; ++i) random.advance();
  EXPECT_EQ(random.state(), 1043618065u);

  // The largest state gives a uniform below 1 (2^31 - 1 as divisor would give 1).
  constexpr std::uint64_t beforeLargest = 739806647;  // x 16807 mod 2^31 - 1 = 2^31 - 2
  MinimalStandard high(beforeLargest);
  EXPECT_LT(high.draw(), 1.0);
  EXPECT_EQ(high.state(), 2147483646u);
  MinimalStandard firstSingle(34);
  EXPECT_EQ(firstSingle.drawSingle(), static_cast<float>(34u * 16807u) * 0x1p-31f);
}

TEST(HandsetSketch, PhoneFrontHoldsItsDotsAndShadow) {
  const auto& front = HandsetSketch::model(false, false);
  EXPECT_EQ(front.face.size(), 13270u);
  EXPECT_EQ(front.side.size(), 3913u);
  EXPECT_EQ(front.bottom.size(), 1200u);
  EXPECT_EQ(front.shadow.size(), 2800u);
  EXPECT_EQ(&HandsetSketch::model(false, false), &front) << "a model is generated once";

  // Every model starts from the same seed: the shadow is the same pool for both sides.
  const auto& back = HandsetSketch::model(false, true);
  EXPECT_EQ(back.shadow, front.shadow);
  EXPECT_EQ(back.bottom.size(), 1200u);
  for (const auto& dot : front.face) {
    ASSERT_LE(std::abs(dot.x), 43 + 0.38);
    ASSERT_LE(std::abs(dot.y), 85 + 0.38);
    ASSERT_EQ(dot.z, 4) << "the front's face is flat";
  }
}

// The back's lenses are the dots standing out of the face (z = 6); each lens
// is a disc and a ring with an empty gap between them.
TEST(HandsetSketch, ThePhoneBackHasThreeLensesAndTheTabletBackOne) {
  struct Row {
    bool tablet;
    std::vector<QPointF> centres;
  };
  const Row rows[] = {
      {false, {QPointF(-28, -70), QPointF(-28, -51), QPointF(-12, -60.5)}},
      {true, {QPointF(-48, -70)}},
  };
  for (const auto& row : rows) {
    std::vector<int> perLens(row.centres.size());
    for (const auto& dot : HandsetSketch::model(row.tablet, true).face) {
      if (dot.z != 6) continue;
      int nearest = -1;
      double best = 1e9;
      for (std::size_t i = 0; i < row.centres.size(); ++i) {
        const double d = std::hypot(dot.x - row.centres[i].x(), dot.y - row.centres[i].y());
        if (d < best) best = d, nearest = static_cast<int>(i);
      }
      // Radii up to 8, moved by a jitter of at most 0.375 on each axis.
      ASSERT_LT(best, 8.6) << "tablet " << row.tablet;
      EXPECT_FALSE(best > 5.94 && best < 5.96) << "a dot in the gap between lens and ring";
      ++perLens[static_cast<std::size_t>(nearest)];
    }
    for (int count : perLens) {
      EXPECT_GT(count, 500) << "tablet " << row.tablet;  // 660 candidates, the gap rejects about 14 %
      EXPECT_LT(count, 640) << "tablet " << row.tablet;
    }
    for (const auto& dot : HandsetSketch::model(row.tablet, false).face) ASSERT_NE(dot.z, 6) << "no lens on the front";
  }
}

// The model switches a third of the way through a flip: whole turns from 65
// to 244 degrees show the back.
TEST(HandsetSketch, TheBackShowsFrom65To244Degrees) {
  const std::pair<double, bool> rows[] = {{0, false},   {10, false},   {64, false},  {64.4, false},
                                          {64.5, true}, {65, true},    {180, true},  {190, true},
                                          {244, true},  {244.4, true}, {245, false}, {-3, false}};
  for (auto [turn, back] : rows) EXPECT_EQ(HandsetSketch::showsBack(turn), back) << turn;

  // The picture draws the shadow unchanged, then every dot of the model shown.
  const auto& front = HandsetSketch::model(false, false);
  const auto& back = HandsetSketch::model(false, true);
  const auto at64 = HandsetSketch::squares(false, 64), at65 = HandsetSketch::squares(false, 65);
  EXPECT_EQ(at64.size(), front.shadow.size() + front.face.size() + front.side.size() + front.bottom.size());
  EXPECT_EQ(at65.size(), back.shadow.size() + back.face.size() + back.side.size() + back.bottom.size());
  EXPECT_TRUE(std::equal(front.shadow.begin(), front.shadow.end(), at64.begin()));
}

// Only the four resting poses are kept; a frame of a turn is drawn again.
TEST(HandsetSketch, RestingPosesComeFromTheCache) {
  const auto rest = HandsetSketch::image(false, 0);
  EXPECT_EQ(rest.size(), QSize(810, 636));
  EXPECT_EQ(rest.devicePixelRatio(), 3);
  EXPECT_EQ(HandsetSketch::image(false, 0.3).cacheKey(), rest.cacheKey()) << "0.3 rounds to the resting 0";
  for (double turn : {10.0, 180.0, 190.0})
    EXPECT_EQ(HandsetSketch::image(true, turn).cacheKey(), HandsetSketch::image(true, turn).cacheKey()) << turn;
  EXPECT_NE(HandsetSketch::image(false, 90).cacheKey(), HandsetSketch::image(false, 90).cacheKey());
  EXPECT_NE(HandsetSketch::image(true, 0).cacheKey(), rest.cacheKey()) << "phone and tablet are kept apart";

  // Overlapping squares are filled once, at the picture's alpha, never more (nor cancelled).
  int darkest = 0;
  for (int y = 0; y < rest.height(); ++y)
    for (int x = 0; x < rest.width(); ++x) darkest = std::max(darkest, qAlpha(rest.pixel(x, y)));
  EXPECT_EQ(darkest, 230);
}

TEST(MacKind, TheComputerNameChoosesTheDrawing) {
  const std::pair<std::optional<std::string>, MacKind> rows[] = {
      {"Studio MacBook", MacKind::notebook},  // "macbook" is tested before "macstudio"
      {"Office MacBook Pro", MacKind::notebook},
      {"my-imac", MacKind::allInOne},
      {"iMac Pro", MacKind::allInOne},
      {"IMAC", MacKind::allInOne},
      {"Mac mini", MacKind::mini},
      {"Mac Studio", MacKind::studio},
      {"Living room", MacKind::display},
      {"", MacKind::display},
      {std::nullopt, MacKind::display},
  };
  for (const auto& [name, kind] : rows)
    EXPECT_EQ(rawValue(resolve(MacKind::automatic, name)), rawValue(kind)) << name.value_or("(none)");
  EXPECT_EQ(resolve(MacKind::studio, "MacBook"), MacKind::studio) << "a chosen kind is kept";
}

// Sizes from the points' w, floor points smaller, all in the 396 x 295 picture.
TEST(MacSampler, EveryKindFillsThePictureWithItsPointCloud) {
  std::map<MacKind, std::size_t> counts;
  for (auto kind : {MacKind::notebook, MacKind::allInOne, MacKind::display, MacKind::mini, MacKind::studio}) {
    MacSampler sampler;
    const auto& points = sampler.sample(kind);
    counts[kind] = points.size();
    EXPECT_GT(points.size(), 23000u) << rawValue(kind);
    EXPECT_LT(points.size(), 41500u) << rawValue(kind);
    MacSampler again;
    const auto& same = again.sample(kind);
    ASSERT_EQ(same.size(), points.size());
    EXPECT_EQ(std::memcmp(same.data(), points.data(), points.size() * sizeof(points[0])), 0);

    const auto squares = MacSampler::squares(points);
    std::size_t floor = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_GT(points[i].w, 0);
      ASSERT_LT(points[i].w, 1);
      const double full = 0.65 * points[i].w + 0.68;
      if (points[i].y == 87) {
        ++floor;
        EXPECT_NEAR(squares[i].width(), 0.56 * full, 1e-5);
      } else {
        EXPECT_NEAR(squares[i].width(), full, 1e-5);
      }
      ASSERT_TRUE(QRectF(QPointF(0, 0), MacSampler::size).contains(squares[i])) << rawValue(kind) << " " << i;
    }
    EXPECT_GT(floor, 500u) << "1400 candidates, about half kept";
    EXPECT_LT(floor, 900u);
  }
  EXPECT_EQ(MacSampler().sample(MacKind::automatic).size(), counts[MacKind::display]);
  for (const auto& [kind, count] : counts) EXPECT_LE(count, counts[MacKind::studio]) << "the studio has the most";

  // The turn and tilt of the view: the origin lands at (198, 159).
  const auto centre = MacSampler::squares({{0, 0, 0, 0.5f}});
  EXPECT_NEAR(centre[0].center().x(), 198, 1e-4);
  EXPECT_NEAR(centre[0].center().y(), 159, 1e-4);
  const auto turned = MacSampler::squares({{10, 0, 0, 0.5f}, {0, 0, 10, 0.5f}});
  EXPECT_NEAR(turned[0].center().x() - 198, 1.06 * 9.21061, 1e-3);
  EXPECT_NEAR(turned[1].center().y() - 159, 1.06 * 0.32404304 * 9.21061, 1e-3);
}

// A box's top leaves the logo empty when the font has its glyph; without it the top is whole.
TEST(MacSampler, TheBoxTopLeavesTheLogoOutOnlyWhenThereIsOne) {
  QPainterPath logo;
  logo.addEllipse(QPointF(0, 0), 0.4, 0.5);
  const auto topNear = [](const std::vector<MacSampler::Point>& points, float yt) {
    std::size_t n = 0;
    for (const auto& p : points)
      if (p.y == yt && std::hypot(p.x / (0.32 * 168) / 0.4, p.z / (0.32 * 168) / 0.5) < 0.95) ++n;
    return n;
  };
  MacSampler plain, marked(logo);
  const float yt = -11 - 58 / 2.0f;
  const auto& whole = plain.sample(MacKind::mini);
  const auto& holed = marked.sample(MacKind::mini);
  EXPECT_GT(topNear(whole, yt), 100u);
  EXPECT_EQ(topNear(holed, yt), 0u);
  EXPECT_LT(holed.size(), whole.size());
}

}  // namespace
}  // namespace brimlock::host
