#include "host/input/InputSession.hpp"

#include <type_traits>
#include <utility>

namespace brimlock::host {

namespace {

using A = protocol::DesktopAction;

std::uint64_t nonNegative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

InputEvent at(std::string kind, const protocol::DesktopPoint& p) {
  InputEvent e;
  e.kind = std::move(kind);
  e.x = p.x;
  e.y = p.y;
  return e;
}

InputEvent stroke(std::string kind, const protocol::Uuid& gesture, const protocol::DesktopPoint& p) {
  auto e = at(std::move(kind), p);
  e.gesture = gesture.string();
  return e;
}

InputEvent amount(std::string kind, std::uint64_t value) {
  InputEvent e;
  e.kind = std::move(kind);
  e.amount = value;
  return e;
}

}  // namespace

InputSession::InputSession(protocol::Uuid id_, protocol::Uuid region_, bool control_, bool launcher_, Admission admit)
    : id(id_), region(region_), control(control_), launcher(launcher_), admit_(std::move(admit)) {}

std::optional<InputEvent> InputSession::event(const protocol::DesktopAction& action, bool moves) {
  auto made = std::visit(
      [](const auto& a) -> std::optional<InputEvent> {
        using T = std::decay_t<decltype(a)>;
        using protocol::GesturePhase;
        if constexpr (std::is_same_v<T, A::Down>) {
          return stroke("down", a.gesture, a.point);
        } else if constexpr (std::is_same_v<T, A::Press>) {
          return stroke("down", a.gesture, a.point);
        } else if constexpr (std::is_same_v<T, A::Move>) {
          auto e = stroke("move", a.gesture, a.point);
          e.sequence = a.sequence;
          return e;
        } else if constexpr (std::is_same_v<T, A::Up>) {
          return stroke("up", a.gesture, a.point);
        } else if constexpr (std::is_same_v<T, A::Click>) {
          auto e = at("click", a.point);
          e.amount = nonNegative(a.count);
          return e;
        } else if constexpr (std::is_same_v<T, A::Hover>) {
          return at("hover", a.point);
        } else if constexpr (std::is_same_v<T, A::Scroll> || std::is_same_v<T, A::ScrollGesture>) {
          auto e = at("scroll", a.point);
          e.dx = a.dx;
          e.dy = a.dy;
          return e;
        } else if constexpr (std::is_same_v<T, A::Magnify>) {
          // Momentum phases never follow a pinch on the Mac.
          if (a.phase != GesturePhase::began && a.phase != GesturePhase::changed && a.phase != GesturePhase::ended)
            return std::nullopt;
          auto e = at("magnify", a.point);
          e.amount = static_cast<std::uint64_t>(a.phase);
          e.dx = a.amount;
          return e;
        } else if constexpr (std::is_same_v<T, A::Key>) {
          return amount("key", a.code);
        } else if constexpr (std::is_same_v<T, A::Text>) {
          return amount("text", a.text.size());
        } else if constexpr (std::is_same_v<T, A::Launcher>) {
          return amount("launcher", 0);
        } else if constexpr (std::is_same_v<T, A::Audio>) {
          return amount("audio", a.value ? 1 : 0);
        } else if constexpr (std::is_same_v<T, A::Report>) {
          return amount("report", nonNegative(a.value));
        } else if constexpr (std::is_same_v<T, A::MaxBitrate>) {
          return amount("maxBitrate", nonNegative(a.value));
        } else if constexpr (std::is_same_v<T, A::FitsContent>) {
          return amount("fitsContent", a.value ? 1 : 0);
        } else if constexpr (std::is_same_v<T, A::Link>) {
          return amount("link", 0);
        } else if constexpr (std::is_same_v<T, A::VideoPaused>) {
          return amount("videoPaused", a.value ? 1 : 0);
        } else if constexpr (std::is_same_v<T, A::LocalCursor>) {
          return amount("localCursor", a.value ? 1 : 0);
        } else if constexpr (std::is_same_v<T, A::Release>) {
          return amount("release", 0);
        } else if constexpr (std::is_same_v<T, A::Heartbeat>) {
          return amount("heartbeat", 0);
        } else if constexpr (std::is_same_v<T, A::Finish>) {
          return amount("finish", 0);
        } else if constexpr (std::is_same_v<T, A::Keyframe>) {
          return amount("keyframe", 0);
        } else {
          // trackOffer, trackAnswer, launcherReply, hostDelay, quality,
          // controller, macLocked and cursor only ever travel to the phone.
          return std::nullopt;
        }
      },
      static_cast<const A::Cases&>(action));
  if (made) made->moves = moves;
  return made;
}

bool InputSession::accept(const protocol::DesktopMessage& message, bool moves) {
  if (message.session != id || message.region != region) return false;
  auto e = event(message.action, moves);
  if (!e) return false;
  auto next = admit_(state_, control, launcher, *e);
  if (!next) return false;
  state_ = std::move(*next);
  return true;
}

}  // namespace brimlock::host
