#pragma once
// Which captured frames the native encoder takes, and when the phone's delay
// reports count as pressure.
//
// Frames keep a steady cadence of interval I = 1 s / F measured from the
// previous due time: a frame may come up to min(I / 5, 3 ms) early, and two
// encoded frames are never closer than 3/4 I. F is the session's rate, capped
// at 15 below 750 kbit/s, and at 30 below 1.5 Mbit/s or for 1 s after a
// pressure verdict. A phone report above 60 ms is slow; two slow reports in a
// chain (no gap over 0.75 s) or one above 150 ms give a pressure verdict.

#include <cstdint>
#include <optional>

namespace brimlock::connectivity {

struct VideoPacing {
  double underPressureUntil = 0;  // s of uptime
  std::int64_t slowReports = 0;
  std::optional<double> lastReport;
  std::optional<std::int64_t> lastCapture;  // ns
  std::int64_t nextCapture = 0;             // ns
  std::int64_t previousFPS = 0;

  // The frame rate for the session's rate, from the preset's rate `fps`.
  std::int64_t frameRate(std::int64_t fps, std::int64_t rate, double now) const;
  // Whether the frame captured at `capture` (ns) is encoded at frame rate F;
  // a taken frame moves the cadence on. `needSync` restarts it.
  bool admit(std::int64_t capture, std::int64_t frameRate, bool needSync);
  // A phone report of `queued` ms; true when it is a pressure verdict.
  bool report(std::int64_t queued, double now);

  friend bool operator==(const VideoPacing&, const VideoPacing&) = default;
};

}  // namespace brimlock::connectivity
