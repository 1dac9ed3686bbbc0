/*
 * Turns the remote side's desktop actions into macOS mouse, keyboard, scroll and magnify events
 * and posts them. It remembers the held button, held keys and open gestures, so that what it began
 * can be ended by a later action or by a general release. Actions such as clicks, typing and key
 * presses first end running gestures. Key repeat and the host-made scroll glide run as timed tasks
 * that hold the executor weakly and check its state again after every sleep.
 */
#include "host/input/DesktopExecutor.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "protocol/ScrollMotion.hpp"

namespace brimlock::host {

namespace {

namespace ev = platform::events;
using protocol::GesturePhase;
using protocol::MouseButton;
using A = protocol::DesktopAction;

constexpr std::int64_t gestureEventType = 29;
constexpr std::int64_t scrollGestureKind = 6;
constexpr std::int64_t magnifyGestureKind = 8;
constexpr double glideStep = 0.008;    // seconds between host-made momentum steps
constexpr double glideGapLimit = 0.1;  // a later step ends the glide
// Bounds one scroll step on each axis, in pixels, before it is converted to a 32-bit integer.
constexpr double wheelLimit = 2000;

struct ButtonTypes {
  int number;
  std::uint32_t press, release, drag;
};

// The middle button shares the "other" event types, so the button number 2 is what identifies it.
ButtonTypes types(MouseButton button) {
  switch (button) {
    case MouseButton::right: return {1, ev::type::rightMouseDown, ev::type::rightMouseUp, ev::type::rightMouseDragged};
    case MouseButton::middle: return {2, ev::type::otherMouseDown, ev::type::otherMouseUp, ev::type::otherMouseDragged};
    case MouseButton::left: break;
  }
  return {0, ev::type::leftMouseDown, ev::type::leftMouseUp, ev::type::leftMouseDragged};
}

ev::Location location(protocol::Point p) {
  return {p.x, p.y};
}

double length(protocol::Point v) {
  return std::hypot(v.x, v.y);
}

// The Unicode scalars of UTF-8 text; a malformed byte stands for U+FFFD.
std::vector<char32_t> scalars(const std::string& text) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    // The lead byte gives the number of bytes that follow, or -1 if it cannot start a character.
    // For C3 A9, extra is 1, cp starts at 3, and (3 << 6) | 0x29 gives U+00E9.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Surrogates and values above U+10FFFF count as malformed. Just one byte is skipped, so a
    // valid character right after a broken lead byte is kept.
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Scalars from U+10000 up need a surrogate pair: U+1F600 becomes D83D DE00.
std::u16string utf16(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
  cp -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

}  // namespace

DesktopExecutor::DesktopExecutor(platform::events::Events& events, Post post, platform::Runtime& runtime)
    : events_(events), post_(std::move(post)), runtime_(runtime) {
  // The lower bounds keep a very small system setting from flooding the host with repeats.
  repeatTiming = [&events] {
    const auto system = events.keyRepeat();
    return RepeatTiming{std::max(system.delay, 0.1), std::max(system.interval, 0.015)};
  };
  source_ = events_.makeSource(ev::privateState);
  // Two key codes share each flag, such as 55 and 54 for command, so the flag stays on until both
  // are up.
  modifiers_ = {{55, ev::flag::command},   {54, ev::flag::command},   {56, ev::flag::shift},   {60, ev::flag::shift},
                {58, ev::flag::alternate}, {61, ev::flag::alternate}, {59, ev::flag::control}, {62, ev::flag::control}};
}

ev::Flags DesktopExecutor::currentFlags() const {
  ev::Flags flags = 0;
  for (auto code : heldKeys_)
    if (auto it = modifiers_.find(code); it != modifiers_.end()) flags |= it->second;
  return flags;
}

void DesktopExecutor::post(std::optional<ev::Event> event) {
  if (event) post_(*event);
}

// Works for the button in heldButton_, so a new button must be stored there before its press is
// posted. A buttonPosition_ with a value means that a button is down.
void DesktopExecutor::postMouse(std::uint32_t type, Point at) {
  const auto t = types(heldButton_);
  auto e = events_.mouseEvent(source_, type, location(at), t.number);
  if (e) {
    e->setInteger(ev::field::mouseClickState, 1);
    e->flags = currentFlags();
    post(std::move(e));
  }
  // Any type but the release marks the button held there (a drag moves it).
  if (type == t.release)
    buttonPosition_ = std::nullopt;
  else
    buttonPosition_ = at;
}

// Leaves buttonPosition_ alone, since a plain move neither presses nor drags.
void DesktopExecutor::postMoved(Point at) {
  auto e = events_.mouseEvent(source_, ev::type::mouseMoved, location(at), 0);
  if (e) e->flags = currentFlags();
  post(std::move(e));
}

// Visits the action twice: first to decide whether it ends running gestures, then to carry it out.
// The gesture events must be closed before the new input is posted.
void DesktopExecutor::execute(const protocol::DesktopAction& action, const Rect& bounds) {
  const bool endsGestures = std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // A key going down ends gestures but its release does not.
        if constexpr (std::is_same_v<T, A::Key>) return a.down;
        return std::is_same_v<T, A::Click> || std::is_same_v<T, A::Scroll> || std::is_same_v<T, A::Text> ||
               std::is_same_v<T, A::Down> || std::is_same_v<T, A::Press>;
      },
      static_cast<const A::Cases&>(action));
  if (endsGestures) endGestures();

  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::Down> || std::is_same_v<T, A::Press>) {
          // A press while a button is still down first releases the old one where it was last
          // seen. This has to come before heldButton_ changes, or the wrong button would be
          // released.
          if (buttonPosition_) postMouse(types(heldButton_).release, *buttonPosition_);
          if constexpr (std::is_same_v<T, A::Press>)
            heldButton_ = a.button;
          else
            heldButton_ = MouseButton::left;
          postMouse(types(heldButton_).press, a.point.mapped(bounds));
        } else if constexpr (std::is_same_v<T, A::Move>) {
          postMouse(types(heldButton_).drag, a.point.mapped(bounds));
        } else if constexpr (std::is_same_v<T, A::Up>) {
          postMouse(types(heldButton_).release, a.point.mapped(bounds));
        } else if constexpr (std::is_same_v<T, A::Click>) {
          click(a.point.mapped(bounds), a.button, a.count);
        } else if constexpr (std::is_same_v<T, A::Hover>) {
          // A plain move is dropped while a button is held, because the system expects drag events
          // then.
          if (!buttonPosition_) postMoved(a.point.mapped(bounds));
        } else if constexpr (std::is_same_v<T, A::Scroll>) {
          wheelStep(a.point.mapped(bounds), a.dx, a.dy);
        } else if constexpr (std::is_same_v<T, A::ScrollGesture>) {
          scrollGesture(a, bounds);
        } else if constexpr (std::is_same_v<T, A::Magnify>) {
          magnify(a, bounds);
        } else if constexpr (std::is_same_v<T, A::Key>) {
          key(a.code, a.down);
        } else if constexpr (std::is_same_v<T, A::Text>) {
          text(a.text);
        } else if constexpr (std::is_same_v<T, A::Release> || std::is_same_v<T, A::Finish>) {
          releaseAll();
        }
      },
      static_cast<const A::Cases&>(action));
}

// Posts one press and one release whatever the count; a count of 2 marks the pair as the second
// click of a double click. It bypasses postMouse, so heldButton_ does not change and no button
// counts as held afterwards.
void DesktopExecutor::click(Point at, MouseButton button, std::int64_t count) {
  if (buttonPosition_) postMouse(types(heldButton_).release, *buttonPosition_);
  const auto t = types(button);
  const auto flags = currentFlags();
  if (auto moved = events_.mouseEvent(source_, ev::type::mouseMoved, location(at), t.number)) {
    moved->flags = flags;
    post(std::move(moved));
  }
  for (auto type : {t.press, t.release}) {
    if (auto e = events_.mouseEvent(source_, type, location(at), t.number)) {
      e->setInteger(ev::field::mouseClickState, count);
      e->flags = flags;
      post(std::move(e));
    }
  }
}

// The first wheel axis is the vertical one, so dy is passed before dx.
void DesktopExecutor::wheelStep(Point at, double dx, double dy) {
  // std::round takes halves away from zero; the gate keeps |d| within 2000.
  auto e = events_.scrollWheelEvent(source_, ev::ScrollUnit::pixel, 2, static_cast<std::int32_t>(std::round(dy)),
                                    static_cast<std::int32_t>(std::round(dx)));
  if (!e) return;
  e->location = location(at);
  e->flags = currentFlags();
  post(std::move(e));
}

// Lets go of everything. The button is released before the keys, so its event still carries the
// modifiers held during the drag.
void DesktopExecutor::releaseAll() {
  endGestures();
  if (buttonPosition_) postMouse(types(heldButton_).release, *buttonPosition_);
  // A copy, because the loop erases from heldKeys_ as it goes.
  const auto keys = heldKeys_;
  for (auto code : keys) {
    // Erased before the event is posted, so a modifier's release no longer carries its own flag.
    heldKeys_.erase(code);
    if (auto e = events_.keyboardEvent(source_, code, false)) {
      e->flags = currentFlags();
      post(std::move(e));
    }
    if (!modifiers_.contains(code) && repeating_ == code) {
      repeater_.cancel();
      repeating_ = std::nullopt;
    }
  }
  repeater_.cancel();
  repeating_ = std::nullopt;
}

// --- keys and text

void DesktopExecutor::key(std::uint16_t code, bool down) {
  // A second down for a held key, or an up for one that is not held, is ignored, so each posted
  // down is matched by at most one up.
  if (down ? !heldKeys_.insert(code).second : heldKeys_.erase(code) == 0) return;
  if (auto e = events_.keyboardEvent(source_, code, down)) {
    e->flags = currentFlags();  // after the change: a modifier's flag is on its own down, off its up
    post(std::move(e));
  }
  // Modifiers do not repeat and do not disturb a running repeat: pressing shift while another key
  // repeats just changes the flags of the events that follow.
  if (modifiers_.contains(code)) return;
  // The latest key pressed takes over the repeat. With A and then B held, releasing A leaves B
  // repeating; releasing B ends the repeat, and A does not resume.
  if (down || repeating_ == code) {
    repeater_.cancel();
    repeating_ = std::nullopt;
    if (down && repeats) startRepeat(code);
  }
}

void DesktopExecutor::startRepeat(std::uint16_t code) {
  const auto timing = repeatTiming();
  repeating_ = code;
  auto self = anchor_.weak();
  auto& runtime = runtime_;
  repeater_.start(
      [self, code, timing, &runtime](platform::CancelToken token) -> QCoro::Task<void> {
        // The first wait is the longer delay before repeating; the waits inside the loop use the
        // interval.
        bool slept = co_await runtime.sleep(platform::seconds(timing.delay), token);
        while (true) {
          // The executor may have been destroyed during the sleep, so the pointer is fetched anew
          // and not kept across a suspension.
          auto* ex = self.lock();
          if (!slept || token.isCancelled() || !ex) co_return;
          if (ex->repeating_ != code || !ex->heldKeys_.contains(code)) co_return;
          // While the phone is silent the repeats pause; the task goes on.
          if (ex->fresh()) {
            if (auto e = ex->events_.keyboardEvent(ex->source_, code, true)) {
              e->setInteger(ev::field::keyboardAutorepeat, 1);
              e->flags = ex->currentFlags();
              ex->post(std::move(e));
            }
          }
          slept = co_await runtime.sleep(platform::seconds(timing.interval), token);
        }
      },
      runtime_);
}

void DesktopExecutor::text(const std::string& text) {
  // One key pair per scalar, independent of the keyboard layout and of held
  // modifiers: code 0, the scalar's UTF-16 units as the string, no flags.
  for (char32_t cp : scalars(text)) {
    const auto units = utf16(cp);
    // These pairs do not enter heldKeys_, so typed text never starts a repeat.
    for (bool down : {true, false}) {
      if (auto e = events_.keyboardEvent(source_, 0, down)) {
        e->unicode = units;
        post(std::move(e));
      }
    }
  }
}

// --- scroll gestures, inertia and magnification

void DesktopExecutor::postScrollGesture(Phase phase, Point at, Point delta) {
  // The pointer goes to the gesture's point first, so the scroll reaches what lies there. With a
  // button held, a plain move would disturb the drag.
  if (phase == GesturePhase::began && !buttonPosition_) postMoved(at);
  // Events carry whole pixels, so the fraction is saved for the next step. Three deltas of 0.6
  // post 0, 1 and 0 and leave 0.8, so slow scrolling is not lost.
  scrollResidual_.x += delta.x;
  scrollResidual_.y += delta.y;
  const Point step{std::trunc(scrollResidual_.x), std::trunc(scrollResidual_.y)};
  scrollResidual_.x -= step.x;
  scrollResidual_.y -= step.y;

  // At most one of the two phases is non-zero. A gesture that moves goes 128, 1, 2 and so on, then
  // 4; one that ends without moving goes 128, then 8.
  std::int64_t scroll = 0, momentum = 0;
  bool gesture = false;
  switch (phase) {
    case GesturePhase::began:
      scroll = 128, gesture = true;
      scrollHasMoved_ = false;
      scrollResidual_ = {};
      break;
    case GesturePhase::changed:
      scroll = scrollHasMoved_ ? 2 : 1, gesture = true;
      scrollHasMoved_ = true;
      break;
    case GesturePhase::ended:
      scroll = scrollHasMoved_ ? 4 : 8, gesture = true;
      scrollHasMoved_ = false;
      break;
    case GesturePhase::momentumBegan:
      momentum = 1;
      scrollHasMoved_ = false;
      break;
    case GesturePhase::momentum: momentum = 2; break;
    case GesturePhase::momentumEnded:
      momentum = 3;
      scrollHasMoved_ = false;
      scrollResidual_ = {};
      break;
  }

  if (auto e = events_.scrollWheelEvent(source_, ev::ScrollUnit::pixel, 2, static_cast<std::int32_t>(step.y),
                                        static_cast<std::int32_t>(step.x))) {
    e->setInteger(ev::field::scrollIsContinuous, 1);
    e->setInteger(ev::field::scrollPhase, scroll);
    e->setInteger(ev::field::momentumPhase, momentum);
    e->location = location(at);
    e->flags = currentFlags();
    post(std::move(e));
  }
  // Momentum steps have no companion gesture event; the phases of a touch get one with the same
  // step and phase.
  if (!gesture) return;
  if (auto g = events_.emptyEvent(std::nullopt)) {
    g->setInteger(ev::field::eventType, gestureEventType);
    g->setInteger(ev::field::gestureKind, scrollGestureKind);
    g->setInteger(ev::field::gesturePhase, scroll);
    g->setDouble(ev::field::gestureScrollX, step.x);
    g->setDouble(ev::field::gestureScrollY, step.y);
    g->location = location(at);
    post(std::move(g));
  }
}

// Follows a scroll from touch to inertia. Every event is posted at the point where the touch
// began, and phases that arrive out of order are ignored.
void DesktopExecutor::scrollGesture(const A::ScrollGesture& g, const Rect& bounds) {
  const Point at = g.point.mapped(bounds);
  Point velocity{g.dx, g.dy};
  // In this mode a dx of 0.5 on bounds 1440 wide becomes 720.
  if (hostGlide) velocity = {g.dx * bounds.width(), g.dy * bounds.height()};  // fractions of the bounds
  // clamp would let a value that is not a number through, and converting it to an integer is
  // undefined.
  if (!std::isfinite(velocity.x) || !std::isfinite(velocity.y)) return;
  const Point clamped{std::clamp(velocity.x, -wheelLimit, wheelLimit), std::clamp(velocity.y, -wheelLimit, wheelLimit)};

  switch (g.phase) {
    case GesturePhase::began:
      endGestures();
      scrollingAt_ = at;
      postScrollGesture(GesturePhase::began, at, {});
      break;
    case GesturePhase::changed:
      if (scrollingAt_) postScrollGesture(GesturePhase::changed, *scrollingAt_, clamped);
      break;
    case GesturePhase::ended:
      if (!scrollingAt_) break;
      // Must come before the ended event, which clears scrollHasMoved_. A touch that never moved
      // leaves no origin, so no momentum can follow it.
      if (scrollHasMoved_) flickOrigin_ = scrollingAt_;
      postScrollGesture(GesturePhase::ended, *scrollingAt_, {});
      scrollingAt_ = std::nullopt;
      break;
    case GesturePhase::momentumBegan:
      if (!flickOrigin_ || inertialAt_) break;
      // Taking the origin uses it up, so one touch can start inertia just once.
      inertialAt_ = std::exchange(flickOrigin_, std::nullopt);
      // With a host glide the value is a speed, not a distance, so the opening event carries no
      // movement.
      postScrollGesture(GesturePhase::momentumBegan, *inertialAt_, hostGlide ? Point{} : clamped);
      if (hostGlide) startGlide(*inertialAt_, velocity, bounds);
      break;
    case GesturePhase::momentum:
      // When the host makes the glide itself, the sender's own momentum steps are ignored, or the
      // page would scroll twice.
      if (!hostGlide && inertialAt_) postScrollGesture(GesturePhase::momentum, *inertialAt_, clamped);
      break;
    case GesturePhase::momentumEnded: stopMomentum(); break;
  }
}

// Clearing flickOrigin_ also blocks a momentum start that arrives late. The closing event is
// posted just when inertia was under way, so repeated calls are harmless.
void DesktopExecutor::stopMomentum() {
  glide_.cancel();
  flickOrigin_ = std::nullopt;
  if (inertialAt_) {
    postScrollGesture(GesturePhase::momentumEnded, *inertialAt_, {});
    inertialAt_ = std::nullopt;
  }
}

// Closes each open gesture with its own ended event, so that no application is left waiting for
// one.
void DesktopExecutor::endGestures() {
  stopMomentum();
  if (scrollingAt_) {
    postScrollGesture(GesturePhase::ended, *scrollingAt_, {});
    scrollingAt_ = std::nullopt;
  }
  if (pinchingAt_) {
    postMagnify(GesturePhase::ended, *pinchingAt_, 0);
    pinchingAt_ = std::nullopt;
  }
  // A forced end never sets flickOrigin: no momentum follows it.
  scrollResidual_ = {};
  scrollHasMoved_ = false;
}

// Continues a flick with steps made on the host, slowing down until it stops. The velocity is in
// pixels a second and the point stays fixed.
void DesktopExecutor::startGlide(Point from, Point velocity, Rect bounds) {
  auto self = anchor_.weak();
  auto& runtime = runtime_;
  glide_.start(
      [self, from, velocity, bounds, &runtime](platform::CancelToken token) -> QCoro::Task<void> {
        auto v = protocol::ScrollMotion::limited(velocity);
        auto last = runtime.now();
        while (true) {
          const bool slept = co_await runtime.sleep(platform::seconds(glideStep), token);
          auto* ex = self.lock();
          if (!slept || token.isCancelled() || !ex) co_return;
          const auto now = runtime.now();
          // Uses the time that really passed, not the nominal 8 ms, so a late wake-up still covers
          // the right distance: 1000 pixels a second over 0.01 s moves 10 pixels.
          const double dt = platform::toSeconds(now - last);
          last = now;
          const auto next = protocol::ScrollMotion::decayed(v, dt);
          const auto current = ex->currentBounds ? ex->currentBounds() : std::nullopt;
          // The glide ends after a gap of 0.1 s or more, when the bounds have changed or are
          // unknown, or when it has become slow enough.
          if (!(dt < glideGapLimit && current && *current == bounds &&
                length(next) > protocol::ScrollMotion::stopSpeed)) {
            // This cancels the very task that is running, so it returns right afterwards.
            ex->stopMomentum();
            co_return;
          }
          ex->postScrollGesture(GesturePhase::momentum, from, {dt * next.x, dt * next.y});
          // Posting calls out of this class and may have led to a cancel.
          if (token.isCancelled()) co_return;
          v = next;
        }
      },
      runtime_);
}

// The pinch stays at the point where it began; a change or end without a beginning is ignored.
void DesktopExecutor::magnify(const A::Magnify& m, const Rect& bounds) {
  if (m.phase == GesturePhase::began) {
    endGestures();
    pinchingAt_ = m.point.mapped(bounds);
  } else if (!pinchingAt_) {
    return;
  }
  postMagnify(m.phase, *pinchingAt_, m.amount);
  if (m.phase == GesturePhase::ended) pinchingAt_ = std::nullopt;
}

void DesktopExecutor::postMagnify(Phase phase, Point at, double magnification) {
  // A pinch has no inertia, so momentum phases post nothing.
  if (phase != GesturePhase::began && phase != GesturePhase::changed && phase != GesturePhase::ended) return;
  if (phase == GesturePhase::began && !buttonPosition_) postMoved(at);
  auto g = events_.emptyEvent(std::nullopt);
  if (!g) return;
  g->setInteger(ev::field::eventType, gestureEventType);
  g->setInteger(ev::field::gestureKind, magnifyGestureKind);
  g->setInteger(ev::field::gesturePhase, phase == GesturePhase::began ? 1 : phase == GesturePhase::changed ? 2 : 4);
  // Limits a single step: an amount of 6 is posted as 4.
  g->setDouble(ev::field::magnification, std::clamp(magnification, -4.0, 4.0));
  g->location = location(at);
  post(std::move(g));
}

}  // namespace brimlock::host
