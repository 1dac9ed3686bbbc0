#pragma once
// Points, sizes and rectangles in CoreGraphics' global display space: points
// (not pixels), origin at the top-left corner of the main display, y growing
// downwards. AppKit's screens use the bottom-left origin instead; the screens
// role converts.

#include <algorithm>

namespace platform::displays {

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
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  bool contains(const Rect& r) const { return r.x >= x && r.y >= y && r.maxX() <= maxX() && r.maxY() <= maxY(); }
  // The common part, empty (0 x 0 at the origin) when there is none.
  Rect intersection(const Rect& r) const {
    const double left = std::max(x, r.x), top = std::max(y, r.y);
    const double right = std::min(maxX(), r.maxX()), bottom = std::min(maxY(), r.maxY());
    if (!(right > left) || !(bottom > top)) return {};
    return {left, top, right - left, bottom - top};
  }
  Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform::displays
