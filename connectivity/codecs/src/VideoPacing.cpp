/*
 * Caps the frame rate by the given rate and by recent queueing, then admits captures at the
 * resulting pace. A bad queue report opens a one-second window that lowers the cap, and each
 * admitted capture sets when the next is due.
 */
#include "connectivity/codecs/VideoPacing.hpp"

#include <algorithm>

namespace brimlock::connectivity {

std::int64_t VideoPacing::frameRate(std::int64_t fps, std::int64_t rate, double now) const {
  if (rate < 750000) return std::min<std::int64_t>(fps, 15);
  if (now < underPressureUntil || rate < 1500000) return std::min<std::int64_t>(fps, 30);
  return fps;
}

bool VideoPacing::admit(std::int64_t capture, std::int64_t frameRate, bool needSync) {
  const std::int64_t interval = 1000000000 / std::max<std::int64_t>(frameRate, 1);
  std::int64_t next = 0;
  if (needSync || !lastCapture || capture < *lastCapture) {
    next = capture + interval;
  } else {
    const std::int64_t due = frameRate == previousFPS ? nextCapture : *lastCapture + interval;
    const std::int64_t tolerance = std::min<std::int64_t>(interval / 5, 3000000);
    if (capture < due - tolerance) return false;
    // At 30 fps, a capture 20 ms late would leave about 13 ms to the next due time; the second
    // term makes that 25 ms, so a late frame is not followed by a burst.
    next = std::max(due + interval, capture + 3 * interval / 4);
  }
  nextCapture = next;
  previousFPS = frameRate;
  lastCapture = capture;
  return true;
}

bool VideoPacing::report(std::int64_t queued, double now) {
  if (lastReport && now - *lastReport > 0.75) slowReports = 0;
  lastReport = now;
  if (queued <= 60) {
    slowReports = 0;
    return false;
  }
  ++slowReports;
  if (queued > 150 || slowReports >= 2) {
    underPressureUntil = now + 1.0;
    return true;
  }
  return false;
}

}  // namespace brimlock::connectivity
