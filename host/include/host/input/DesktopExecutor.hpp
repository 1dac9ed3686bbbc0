#pragma once
// The desktop executor turns the phone's admitted input actions into system
// input events: pointer moves, presses, drags and clicks, wheel steps, scroll
// and pinch gestures with their inertia, keys with repeat, and typed text.
// Every event comes from its own event source of the private state (so its
// key and button state stays apart from the hardware's) and goes out through
// the one posting function given at its creation, which posts at the HID
// event tap. It remembers what it holds down so that releaseAll() can lift it.
//
// Points arrive normalised to 0...1 and are mapped into the bounds given with
// each action (global display coordinates, y downwards). Main actor only; the
// key-repeat and inertia tasks run there too and end with the executor.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/events/Events.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Published.hpp"
#include "protocol/DesktopAction.hpp"
#include "protocol/Geometry.hpp"

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

class DesktopExecutor final {
 public:
  using Post = std::function<void(const platform::events::Event&)>;
  using Point = protocol::Point;
  using Rect = protocol::Rect;
  struct RepeatTiming {
    double delay = 0;
    double interval = 0;
  };

  // `events` creates the events (and the private source, once); `post` sends them.
  DesktopExecutor(platform::events::Events& events, Post post,
                  platform::Runtime& runtime = platform::Runtime::current());
  DesktopExecutor(const DesktopExecutor&) = delete;
  DesktopExecutor& operator=(const DesktopExecutor&) = delete;

  // Performs one admitted action inside `bounds`.
  void execute(const protocol::DesktopAction& action, const Rect& bounds);
  // Ends every open scroll or pinch gesture and the momentum.
  void endGestures();
  // Ends the gestures, then lets go of a held button and every held key.
  void releaseAll();
  // One key transition: modifiers set the flags of later events; an ordinary
  // key-down starts the repeat (when `repeats`), taking it over from another key.
  void key(std::uint16_t code, bool down);
  // Cancels the glide and posts the momentum's end where momentum runs.
  void stopMomentum();

  // Set by the coordinator for each session.
  bool hostGlide = false;                             // the host makes the scroll inertia itself
  bool repeats = false;                               // the host repeats held keys
  std::function<bool()> fresh = [] { return true; };  // the phone is still heard from
  // Read at each repeat start; by default the system's, at least 0.1 s and 15 ms.
  std::function<RepeatTiming()> repeatTiming;
  // Where input maps now, or none once input is no longer possible; unset: absent.
  std::function<std::optional<Rect>()> currentBounds;

  // Held state, read by the coordinator's release of silent input.
  const std::set<std::uint16_t>& heldKeys = heldKeys_;
  const std::optional<Point>& buttonPosition = buttonPosition_;
  const protocol::MouseButton& heldButton = heldButton_;
  const std::optional<std::uint16_t>& repeating = repeating_;

  // The flags of every held modifier key.
  platform::events::Flags currentFlags() const;

 private:
  using Phase = protocol::GesturePhase;

  void post(std::optional<platform::events::Event> event);
  void postMouse(std::uint32_t type, Point at);
  void postMoved(Point at);
  void click(Point at, protocol::MouseButton button, std::int64_t count);
  void wheelStep(Point at, double dx, double dy);
  void text(const std::string& text);
  void startRepeat(std::uint16_t code);
  void scrollGesture(const protocol::DesktopAction::ScrollGesture& g, const Rect& bounds);
  void postScrollGesture(Phase phase, Point at, Point delta);
  void magnify(const protocol::DesktopAction::Magnify& m, const Rect& bounds);
  void postMagnify(Phase phase, Point at, double magnification);
  void startGlide(Point from, Point velocity, Rect bounds);

  platform::events::Events& events_;
  Post post_;
  platform::Runtime& runtime_;
  std::optional<platform::events::EventSource> source_;
  std::map<std::uint16_t, platform::events::Flags> modifiers_;

  std::set<std::uint16_t> heldKeys_;
  std::optional<Point> buttonPosition_;
  protocol::MouseButton heldButton_ = protocol::MouseButton::left;
  std::optional<std::uint16_t> repeating_;
  platform::TaskSlot repeater_;
  platform::TaskSlot glide_;
  std::optional<Point> scrollingAt_;
  std::optional<Point> inertialAt_;
  std::optional<Point> pinchingAt_;
  std::optional<Point> flickOrigin_;
  Point scrollResidual_;
  bool scrollHasMoved_ = false;

  WeakAnchor<DesktopExecutor> anchor_{this};
};

}  // namespace brimlock::host
