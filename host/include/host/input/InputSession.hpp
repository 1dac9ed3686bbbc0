#pragma once
// The input gate of one session: every phone message passes it before the
// host acts on it. A message must name the session and its region; its action
// becomes one engine InputEvent, and the engine's admission rule (advanceInput)
// decides with the rights the phone held when the gate was made and the
// gesture state the gate keeps. The state changes only when a message is
// admitted, so a lost "down" leaves its moves and "up" refused in turn.
//
// The gate never touches the Mac. Main actor only.

#include <functional>
#include <optional>

#include "BrimlockEngine/Interface.hpp"
#include "protocol/DesktopMessage.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

using InputEvent = BrimlockEngine::InputEvent;
using InputState = BrimlockEngine::InputState;

class InputSession {
 public:
  // The engine's admission: the next state, or none when refused.
  using Admission = std::function<std::optional<InputState>(const InputState& state, bool control, bool launcher,
                                                            const InputEvent& event)>;

  InputSession(protocol::Uuid id, protocol::Uuid region, bool control, bool launcher,
               Admission admit = BrimlockEngine::advanceInput);

  // True when admitted (and `state` replaced by the engine's); false with
  // `state` unchanged otherwise. `moves`: the message came over the motion lane.
  bool accept(const protocol::DesktopMessage& message, bool moves);

  // The engine event an action stands for; none for the actions that are
  // refused without asking the engine.
  static std::optional<InputEvent> event(const protocol::DesktopAction& action, bool moves);

  const protocol::Uuid id;
  const protocol::Uuid region;
  const bool control;
  const bool launcher;
  const InputState& state = state_;

 private:
  InputState state_;
  Admission admit_;
};

}  // namespace brimlock::host
