#pragma once
// Points, sizes and rectangles in doubles, with the rectangle rules the
// records rely on: a rectangle with a negative width or height counts by its
// magnitude ("standardized"), and two rectangles are equal when their
// standardized forms are (NaN equals nothing).
//
// JSON: a size is [width, height], a rectangle [[x, y], [width, height]];
// points never travel bare.

#include <cmath>

namespace brimlock::protocol {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  static constexpr Rect make(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

  // Same area with non-negative width and height.
  Rect standardized() const {
    Rect r = *this;
    if (r.size.width < 0) {
      r.origin.x += r.size.width;
      r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
      r.origin.y += r.size.height;
      r.size.height = -r.size.height;
    }
    return r;
  }

  double minX() const { return standardized().origin.x; }
  double minY() const { return standardized().origin.y; }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }
  double maxX() const { return minX() + width(); }
  double maxY() const { return minY() + height(); }

  // Half-open: a point on the right or bottom edge is outside.
  bool contains(Point p) const {
    const Rect r = standardized();
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
  }

  friend bool operator==(const Rect& a, const Rect& b) {
    const Rect s = a.standardized();
    const Rect t = b.standardized();
    return s.origin == t.origin && s.size == t.size;
  }
};

}  // namespace brimlock::protocol
