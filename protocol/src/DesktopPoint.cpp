#include "protocol/DesktopPoint.hpp"

#include <algorithm>

namespace brimlock::protocol {

std::optional<DesktopPoint> DesktopPoint::from(Point point, const Rect& rect, bool clamp) {
  const double width = rect.width();
  const double height = rect.height();
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  if (!clamp && !rect.contains(point)) return std::nullopt;
  double x = (point.x - rect.minX()) / width;
  double y = (point.y - rect.minY()) / height;
  if (!(x >= 0)) x = 0;
  if (!(y >= 0)) y = 0;
  return DesktopPoint{std::min(x, 1.0), std::min(y, 1.0)};
}

Point DesktopPoint::mapped(const Rect& rect) const {
  return Point{rect.minX() + std::max(rect.width() - 1, 0.0) * x, rect.minY() + std::max(rect.height() - 1, 0.0) * y};
}

}  // namespace brimlock::protocol
