#pragma once
// The phone or tablet drawn as a cloud of tiny squares (InkHandset's
// picture). The four models (phone and tablet, front and back) are generated
// once from a fixed seed and kept; a picture of the device turned by some
// degrees is projected from them, and the four resting poses (0, 10, 180 and
// 190 degrees) are kept as images.

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace brimlock::host {

class HandsetSketch {
 public:
  // Model coordinates: x to the right, y downwards, z towards the viewer,
  // the origin at the device's centre.
  struct Dot {
    double x, y, z, size;
  };
  struct Model {
    std::vector<Dot> face;       // the front or back surface and its details
    std::vector<Dot> side;       // the right edge
    std::vector<Dot> bottom;     // the bottom edge
    std::vector<QRectF> shadow;  // the floor shadow, finished squares of the picture
  };

  // The picture's size in points, and the pixels an image has per point.
  static constexpr QSizeF size{270, 212};
  static constexpr double scale = 3;

  // One of the four models, generated on first use and kept.
  static const Model& model(bool tablet, bool back);
  // A model generated afresh (model() keeps the first of each).
  static Model generate(bool tablet, bool back);
  // Whether the device turned by `turn` degrees shows its back.
  static bool showsBack(double turn);
  // The squares of the device turned by `turn` degrees (rounded to whole degrees), in drawing order.
  static std::vector<QRectF> squares(bool tablet, double turn);
  // The template image of those squares; the resting poses come from the cache.
  static QImage image(bool tablet, double turn);
};

}  // namespace brimlock::host
