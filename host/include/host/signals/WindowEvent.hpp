#pragma once
// One window-server or application event: what the phone stage and the
// launcher wait on after they moved, raised or opened a window. Waiters do
// not use the payload; an event only tells them to look again.

#include <cstdint>

namespace brimlock::host {

struct WindowEvent {
  enum class Kind {
    orderedIn,     // window server 815
    orderedOut,    // 816
    moved,         // 806
    resized,       // 807
    closed,        // 804
    addedToSpace,  // 1325
    spaceChanged,  // 1401, no window
    app,           // AppSignals, no window
    tick,          // the ticker, no window
  };
  Kind kind = Kind::tick;
  std::uint32_t window = 0;  // 0 for the kinds without a window

  bool hasWindow() const { return kind != Kind::spaceChanged && kind != Kind::app && kind != Kind::tick; }
  friend bool operator==(const WindowEvent&, const WindowEvent&) = default;
};

}  // namespace brimlock::host
