/*
 * Turns a drawer stop and a finger's drag into heights, and a finished drag into the next stop.
 * position() gives a stop's resting height; dragged() and destination() start from it and subtract
 * the vertical translation, so an upward drag, which is negative, raises the drawer.
 */
#include "phone/DrawerStop.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brimlock::phone {

std::optional<DrawerStop> DrawerStop::fromRaw(int raw) {
  if (raw < closed || raw > launcher) return std::nullopt;
  return DrawerStop(static_cast<Case>(raw));
}

double DrawerStop::position(double limit) const {
  switch (case_) {
    case closed: return 0;
    case windows: return std::min(limit, windowsHeight);
    case launcher: return limit;
  }
  return 0;
}

double DrawerStop::dragged(double translation, double limit) const {
  const double v = position(limit) - translation;
  const double cap = case_ == closed ? std::min(limit, windowsHeight) : limit;
  // Past the cap only a fifth of the movement counts: with a cap of 300, a raw height of 350 gives
  // 310.
  if (v > cap) return cap + (v - cap) / 5;
  if (v < 0) return 0;
  return v;
}

DrawerStop DrawerStop::destination(protocol::Size translation, protocol::Size predicted, double limit,
                                   bool requiresWindow) const {
  if (std::fabs(translation.width) >= std::fabs(translation.height) &&
      std::fabs(predicted.width) >= std::fabs(predicted.height)) {
    return *this;
  }
  std::vector<DrawerStop> candidates;
  if (!requiresWindow) {
    candidates.push_back(closed);
    candidates.push_back(windows);
  }
  // A closed drawer does not offer the launcher as a candidate; with requiresWindow set the list
  // is then empty, and launcher is returned.
  if (case_ != closed) candidates.push_back(launcher);
  if (candidates.empty()) return launcher;
  const double target = position(limit) - predicted.height;
  DrawerStop best = candidates.front();
  double bestDistance = std::fabs(best.position(limit) - target);
  for (const auto candidate : candidates) {
    const double distance = std::fabs(candidate.position(limit) - target);
    // The strict comparison leaves a tie with the earlier candidate, which is the lower stop.
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace brimlock::phone
