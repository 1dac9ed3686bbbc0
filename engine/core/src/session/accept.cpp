#include "brimlock_core/session/accept.hpp"

#include <cmath>
#include <string_view>

namespace brimlock_core::session {
namespace {

// NaN fails every comparison, so it is out of range.
bool in_unit(double v) {
  return v >= 0.0 && v <= 1.0;
}
bool in_range(const InputEvent& e) {
  return in_unit(e.x) && in_unit(e.y);
}
bool within(double v, double bound) {
  return std::fabs(v) <= bound;
}

// Kinds admitted without the control right, with their bounds.
bool admitted_without_control(const InputEvent& e) {
  const std::string_view k = e.kind;
  if (k == "link") return true;
  if (k == "audio" || k == "finish" || k == "keyframe" || k == "heartbeat" || k == "fitsContent" ||
      k == "videoPaused" || k == "localCursor")
    return e.amount <= 1;
  if (k == "report") return e.amount <= 60000;
  if (k == "maxBitrate") return e.amount >= 300000 && e.amount <= 50000000;
  return false;
}

}  // namespace

std::optional<InputState> accept(const InputState& state, bool control, bool launcher, const InputEvent& event) {
  const std::string_view k = event.kind;
  const bool motion_kind = k == "move" || k == "hover";
  if (event.moves != motion_kind) return std::nullopt;

  if (admitted_without_control(event)) return state;
  if (!control) return std::nullopt;

  const bool open = !state.gesture.empty();
  const bool same_gesture = open && event.gesture == state.gesture;

  if (k == "down") {
    if (open || event.gesture.empty() || !in_range(event)) return std::nullopt;
    return InputState{event.gesture, 0};
  }
  if (k == "move") {
    if (!same_gesture || !in_range(event) || event.sequence <= state.sequence) return std::nullopt;
    return InputState{state.gesture, event.sequence};
  }
  if (k == "up") {
    if (!same_gesture || !in_range(event)) return std::nullopt;
    return InputState{};
  }
  if (k == "release") return InputState{};

  bool ok = false;
  if (k == "click")
    ok = !open && in_range(event) && event.amount >= 1 && event.amount <= 3;
  else if (k == "hover")
    ok = in_range(event);
  else if (k == "scroll")
    ok = in_range(event) && within(event.dx, 2000) && within(event.dy, 2000);
  else if (k == "magnify")
    ok = in_range(event) && within(event.dx, 4) && event.amount <= 2;
  else if (k == "key")
    ok = event.amount <= 126;
  else if (k == "text")
    ok = event.amount >= 1 && event.amount <= 8192;
  else if (k == "launcher")
    ok = !open && launcher;
  if (!ok) return std::nullopt;
  return state;
}

}  // namespace brimlock_core::session
