#pragma once
// The point cloud of one Mac portrait: a notebook, an all-in-one, a display
// on a stand or one of two desktop boxes, sampled from the minimal standard
// generator (seed 34) in single precision, and projected in a fixed
// three-quarter view into the 396 x 295 picture. Every step counts: one draw
// more or less changes every point after it.

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/onboarding/MacKind.hpp"
#include "host/onboarding/MinimalStandard.hpp"

namespace brimlock::host {

class MacSampler {
 public:
  // Model coordinates: x to the right, y downwards, z towards the viewer; w
  // sets the square's size. A point whose y is exactly 87 is on the floor.
  struct Point {
    float x, y, z, w;
  };

  static constexpr QSizeF size{396, 295};
  static constexpr float floorY = 87;

  // `logo` is the outline left empty on a box's top (its bounding box of
  // height 1, centred on the origin, y up); without one the top is whole.
  explicit MacSampler(std::optional<QPainterPath> logo = std::nullopt);

  // Fills `points` for `kind` (automatic draws the display) and returns them.
  const std::vector<Point>& sample(MacKind kind);
  // The points as squares of the picture, in order.
  static std::vector<QRectF> squares(const std::vector<Point>& points);

  std::uint64_t seed() const { return random_.state(); }
  const std::vector<Point>& points() const { return points_; }

 private:
  float draw() { return random_.drawSingle(); }
  void keep(float x, float y, float z, float probability);
  void floor(float a, float b, float c);
  void notebook();
  void upright(bool allInOne);
  void box(bool studio);

  MinimalStandard random_{34};
  std::vector<Point> points_;
  std::optional<QPainterPath> logo_;
};

}  // namespace brimlock::host
