#pragma once
// The desktop executor turns admitted phone actions into system input events,
// all posted through the one function given at its creation (at the HID event
// tap). It comes with desktop input; sim::SimDesktopExecutor stands in.

#include <functional>
#include <memory>

namespace brimlock::host {

// One synthetic input event (arrives with desktop input).
struct InputEvent;
using PostEvent = std::function<void(const InputEvent&)>;

class DesktopExecutor {
 public:
  virtual ~DesktopExecutor() = default;
  // Ends open gestures and their inertia, lifts a held button and held keys.
  virtual void releaseAll() = 0;
  virtual void endGestures() = 0;

  bool repeats = false;    // key repeat on the host, set at a session start
  bool hostGlide = false;  // copied from the phone's offer
  std::function<bool()> fresh;
};

}  // namespace brimlock::host
