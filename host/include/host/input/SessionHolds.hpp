#pragma once
// The session holds on the Dock and the keyboard input source: saved under
// "SessionHolds.dock" and "SessionHolds.inputSource" while a session runs and
// put back by restore() (also at start-up, after a run that ended during a
// session). They come with desktop input; sim::SimSessionHolds stands in.

#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

class SessionHolds {
 public:
  virtual ~SessionHolds() = default;
  // Puts back a saved Dock state and input source, and forgets them.
  virtual void restore() = 0;
  // Set while the input-source watch runs.
  platform::TaskSlot keyboardWatch;
};

}  // namespace brimlock::host
