/*
 * Works out the speed of a scroll after a flick, adding what is left of the previous motion when
 * both run the same way.
 */
#include "protocol/ScrollMotion.hpp"

#include <algorithm>
#include <cmath>

namespace brimlock::protocol {

Point ScrollMotion::decayed(Point velocity, double elapsed) {
  const double factor = std::pow(decayPerMillisecond, std::max(elapsed, 0.0) * 1000);
  return Point{velocity.x * factor, velocity.y * factor};
}

Point ScrollMotion::limited(Point velocity) {
  const double speed = std::hypot(velocity.x, velocity.y);
  if (!std::isfinite(speed)) return Point{};
  // Returning early for slow motion also keeps zero out of the division below.
  if (speed < 1) return velocity;
  const double scale = std::min(maximumSpeed / speed, 1.0);
  return Point{velocity.x * scale, velocity.y * scale};
}

Point ScrollMotion::flick(Point velocity, Point previous, double elapsed) {
  const double speed = std::hypot(velocity.x, velocity.y);
  if (!(speed > threshold) || !std::isfinite(speed)) return Point{};
  const Point d = decayed(previous, elapsed);
  const double running = std::hypot(d.x, d.y);
  // The dot product over both speeds is the cosine of the angle between them, so above 0.5 means
  // less than 60 degrees apart.
  if (elapsed >= 0 && elapsed < 0.5 && running > stopSpeed &&
      (d.x * velocity.x + d.y * velocity.y) / (speed * running) > 0.5) {
    return limited(Point{d.x + velocity.x, d.y + velocity.y});
  }
  return limited(velocity);
}

}  // namespace brimlock::protocol
