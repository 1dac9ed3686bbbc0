#pragma once
// When the native encoder re-encodes the last frame of a still screen: a
// forced key frame 0.12 s after the last submission, a frame that was not
// encoded 0.07 s after it, then up to 3 quality passes (1 while saving) at
// 0.12 s and then 0.2 s after each previous submission.

#include <cstdint>

namespace brimlock::connectivity {

struct StillRefresh {
  enum class Action : std::uint8_t { keyframe = 0, refresh = 1, pass = 2, none = 3 };
  struct Decision {
    Action action = Action::none;
    double due = 0;  // s of uptime
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  bool pending = false;
  std::int64_t passes = 0;
  double lastSubmit = 0;

  static Decision decide(bool needSync, bool saving, bool pending, std::int64_t passes, double lastSubmit);
  Decision decide(bool needSync, bool saving) const { return decide(needSync, saving, pending, passes, lastSubmit); }

  friend bool operator==(const StillRefresh&, const StillRefresh&) = default;
};

}  // namespace brimlock::connectivity
