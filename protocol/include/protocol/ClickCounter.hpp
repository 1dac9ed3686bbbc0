#pragma once
// Counts successive taps into click counts 1, 2, 3, 1, ...: a tap continues
// a multi-click when it comes within `interval` seconds of the previous one
// and within `distance` of it on each axis (normalised units).

#include <limits>

#include "protocol/DesktopPoint.hpp"

namespace brimlock::protocol {

class ClickCounter {
 public:
  double interval = 0.4;
  double distance = 0.03;

  // Records a tap at `time` (seconds) and returns its click count.
  int registerTap(DesktopPoint point, double time);

 private:
  double lastTime_ = -std::numeric_limits<double>::infinity();
  DesktopPoint lastPoint_{-1, -1};
  int count_ = 0;
};

}  // namespace brimlock::protocol
