#pragma once
// Flicks and scroll inertia. Velocities are vectors in scroll units per
// second; their speed is their length.

#include "protocol/Geometry.hpp"

namespace brimlock::protocol {

struct ScrollMotion {
  ScrollMotion() = delete;

  // A flick must be faster than this to start momentum.
  static constexpr double threshold = 150;
  // Earlier momentum must be faster than this to add to a new flick.
  static constexpr double stopSpeed = 20;
  static constexpr double decayPerMillisecond = 0.998;
  static constexpr double maximumSpeed = 20000;

  // Both components times 0.998 per millisecond; a negative time changes
  // nothing.
  static Point decayed(Point velocity, double elapsed);

  // Zero for a non-finite speed; below 1 unchanged; otherwise no faster than
  // 20000.
  static Point limited(Point velocity);

  // The momentum a release starts: zero unless the flick is fast enough; the
  // sum with the decayed previous momentum when that was measured less than
  // 0.5 s ago, is still faster than stopSpeed and points within 60 degrees.
  static Point flick(Point velocity, Point previous, double elapsed);
};

}  // namespace brimlock::protocol
