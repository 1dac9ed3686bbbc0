#include "protocol/ClickCounter.hpp"

#include <cmath>

namespace brimlock::protocol {

int ClickCounter::registerTap(DesktopPoint point, double time) {
  // Written so that a NaN anywhere breaks the chain.
  const bool continues = std::fabs(point.x - lastPoint_.x) <= distance && (time - lastTime_) <= interval &&
                         std::fabs(point.y - lastPoint_.y) <= distance;
  count_ = continues ? (count_ % 3) + 1 : 1;
  lastTime_ = time;
  lastPoint_ = point;
  return count_;
}

}  // namespace brimlock::protocol
