#pragma once
// Input admission: the one gate every phone action passes before the host
// turns it into a system input event.
//
// `accept` decides whether an event is admissible at all (right lane, right
// rights, values within bounds) and whether it fits the gesture in progress:
// "down" opens a gesture, its moves must come in increasing order, "up" or
// "release" closes it. It returns the new state for an admitted event and
// nothing for a refused one. The caller keeps one state per phone session and
// replaces it after every admitted event; a new session starts from the
// default state.
//
// Pure: no state of its own, callable from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace brimlock_core::session {

// The gesture state of one session.
struct InputState {
  std::string gesture;         // the open gesture's identifier; empty when none is open
  std::uint64_t sequence = 0;  // the last admitted move of the open gesture

  friend bool operator==(const InputState&, const InputState&) = default;
};

// One action as the gate sees it.
struct InputEvent {
  std::string kind;            // the action kind, compared byte for byte
  bool moves = false;          // arrived on the motion lane
  std::string gesture;         // used by "down", "move" and "up"
  std::uint64_t sequence = 0;  // a move's number within its gesture
  double x = 0, y = 0;         // pointer position, 0..1 across the visible area
  std::uint64_t amount = 0;    // the one number the kind carries (text length, key code, ...)
  double dx = 0, dy = 0;       // scroll deltas; dx is the magnification for "magnify"
};

// The new state when the event is admitted, nothing when it is refused.
// `control`: the phone may operate the Mac; `launcher`: it may use the launcher.
std::optional<InputState> accept(const InputState& state, bool control, bool launcher, const InputEvent& event);

}  // namespace brimlock_core::session
