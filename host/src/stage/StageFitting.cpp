// Moving a window onto the stage and making it fill the streamed area, and
// giving it back.

#include <algorithm>
#include <cmath>

#include "StageGeometry.hpp"
#include "host/signals/WindowWatch.hpp"
#include "host/stage/MacPhoneStage.hpp"
#include "session/StreamGeometry.hpp"

namespace brimlock::host {

using namespace stage;
namespace ax = platform::accessibility;

namespace {
constexpr int growthRounds = 80;
constexpr platform::Duration growthEvery = std::chrono::milliseconds(25);
constexpr platform::Duration moveWait = platform::seconds(0.25);
constexpr platform::Duration moveTick = platform::seconds(0.05);
constexpr platform::Duration fullScreenPoll = std::chrono::milliseconds(40);
constexpr platform::Duration fullScreenLimit = platform::seconds(3);
constexpr int moveAttempts = 6;
}  // namespace

void setFrame(const AXUIElement& element, const platform::displays::Rect& frame) {
  auto& a = element.accessibility();
  const ax::Size size{frame.width, frame.height};
  a.setAttribute(element.element(), "AXSize", ax::Value(size));
  a.setAttribute(element.element(), "AXPosition", ax::Value(ax::Point{frame.x, frame.y}));
  a.setAttribute(element.element(), "AXSize", ax::Value(size));
}

std::optional<MacWindow> MacPhoneStage::lookup(const Placement& p) const {
  return MacWindow::lookup(platform_.windows, p.number, p.pid);
}

bool MacPhoneStage::fixedSize(ax::Element element) const {
  auto settable = platform_.accessibility.isSettable(element, "AXSize");
  return settable && !*settable;  // a failed question counts as resizable
}

std::optional<AXUIElement> MacPhoneStage::resolve(const Placement& p) const {
  auto& a = platform_.accessibility;
  const auto& call = displays_.queries.windowNumberCall();
  AXUIElement element(a, p.element);
  if (element.matches(p.number, p.pid, platform_.windows, call)) return element;
  auto w = lookup(p);
  if (!w) return std::nullopt;
  AXUIElement app(a, a.application(p.pid));
  a.setMessagingTimeout(app.element(), 0.2f);
  return w->element(app, platform_.windows, call);
}

QCoro::Task<std::optional<MacPhoneStage::Frame>> MacPhoneStage::fitArea(Size required, protocol::Uuid r, Token token) {
  auto self = shared_from_this();
  if (!current(r, token)) co_return std::nullopt;
  auto area = usableArea();
  if (!area) co_return std::nullopt;
  const auto b = displayBounds();
  const double mw = std::max(b.width - area->width, 0.0), mh = std::max(b.height - area->height, 0.0);
  auto f = fitted(requested.size(), required, {maxDisplaySide - mw, maxDisplaySide - mh});
  if (!f) co_return std::nullopt;
  if (f->width <= area->width && f->height <= area->height) {
    auto g = fitted(requested.size(), required, area->size());
    if (!g) co_return std::nullopt;
    co_return Frame{area->x, area->y, g->width, g->height};
  }
  // The display must grow; `growing` is cleared on every way out from here.
  if (growing_) co_return std::nullopt;
  growing_ = true;
  const double s = std::max(f->width, f->height);
  const auto width = static_cast<int>(std::min(std::ceil(std::max(b.width, mw + s)), maxDisplaySide));
  const auto height = static_cast<int>(std::min(std::ceil(std::max(b.height, mh + s)), maxDisplaySide));
  if (!virtualDisplay->applyWidth(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))) {
    growing_ = false;
    co_return std::nullopt;
  }
  restoreOtherModes();
  const bool grown = co_await awaitGrowth(width, height, token);
  if (!grown || closing) {
    growing_ = false;
    co_return std::nullopt;
  }
  if (backingChanged) backingChanged();
  auto again = usableArea();
  growing_ = false;
  if (!current(r, token) || !again) co_return std::nullopt;
  auto g = fitted(requested.size(), required, again->size());
  if (!g) co_return std::nullopt;
  co_return Frame{again->x, again->y, g->width, g->height};
}

QCoro::Task<bool> MacPhoneStage::awaitGrowth(int width, int height, Token token) {
  // Holds the stage weakly: a stage dropped meanwhile ends the wait with false.
  std::weak_ptr<MacPhoneStage> weak = weak_from_this();
  auto& runtime = platform_.runtime;
  for (int round = 0; round < growthRounds; ++round) {
    if (round > 0) co_await runtime.sleep(growthEvery, token);  // cut short: the wait goes on
    auto stage = weak.lock();
    if (!stage || stage->closing) co_return false;
    const auto b = stage->displayBounds();
    auto mode = stage->platform_.displays.currentMode(stage->screenID());
    if (stage->isUsable() && b.width == width && b.height == height && stage->usableArea() && mode &&
        mode->width == width && mode->height == height)
      co_return true;
  }
  co_await runtime.sleep(growthEvery, token);
  co_return false;
}

QCoro::Task<std::optional<MacPhoneStage::Frame>> MacPhoneStage::move(Placement p, Frame target, protocol::Uuid r,
                                                                     int attempts, Token token) {
  auto self = shared_from_this();
  std::optional<Frame> last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (!current(r, token) || !lookup(p)) co_return std::nullopt;
    setFrame(AXUIElement(platform_.accessibility, p.element), target);
    std::optional<Frame> reached;
    co_await waitForWindows(
        platform_.hub, {p.number}, moveWait, moveTick,
        [&]() -> bool {
          if (!current(r, token)) return true;
          auto w = lookup(p);
          if (!w) return false;
          last = w->frame;
          if (!matches(w->frame, target)) return false;
          reached = w->frame;
          return true;
        },
        token, platform_.runtime);
    if (!current(r, token)) co_return std::nullopt;
    if (reached) co_return reached;
    // A fixed-size window that kept another size will not change with more tries.
    if (last && !(last->width == target.width && last->height == target.height) && fixedSize(p.element)) co_return last;
  }
  co_return last;
}

QCoro::Task<std::optional<MacPhoneStage::Frame>> MacPhoneStage::fit(Placement p, protocol::Uuid r, Token token) {
  auto self = shared_from_this();
  auto w = lookup(p);
  if (!w) co_return std::nullopt;
  const Frame f0 = w->frame;
  const bool fixed = fixedSize(p.element);
  Size required = f0.size();
  if (!fixed) {
    const auto constraint = displays_.queries.windowSizeConstraint(p.number);
    required = {constraint.width, constraint.height};
  }
  required = {std::max(required.width, measuredMinimum.width), std::max(required.height, measuredMinimum.height)};
  const Size m0 = measuredMinimum;

  auto area = co_await fitArea(required, r, token);
  if (!area) co_return std::nullopt;
  const Frame target = fixed ? centered(f0.size(), *area) : *area;
  std::optional<Frame> r1 = f0;
  if (!matches(f0, target)) r1 = co_await move(p, target, r, moveAttempts, token);
  if (!r1) co_return std::nullopt;

  Size minimum = m0;
  Frame finalArea = *area;
  if (r1->width > area->width + 1 || r1->height > area->height + 1) {
    // The window refuses to become that small: grow the stage to what it kept.
    auto grown = co_await fitArea(
        {std::max({m0.width, required.width, r1->width}), std::max({m0.height, required.height, r1->height})}, r,
        token);
    if (!grown) co_return std::nullopt;
    minimum = {std::max(r1->width, m0.width), std::max(r1->height, m0.height)};
    finalArea = *grown;
    if (fixed) {
      const auto place = centered(r1->size(), finalArea);
      if (!matches(*r1, place) && !co_await move(p, place, r, moveAttempts, token)) co_return std::nullopt;
    } else {
      auto r2 = co_await move(p, finalArea, r, moveAttempts, token);
      if (!r2) co_return std::nullopt;
      const auto place = centered(r2->size(), finalArea);
      if (!matches(*r2, place) && !co_await move(p, place, r, moveAttempts, token)) co_return std::nullopt;
    }
  } else {
    const auto place = centered(r1->size(), finalArea);
    if (!matches(*r1, place) && !co_await move(p, place, r, moveAttempts, token)) co_return std::nullopt;
  }

  if (!current(r, token)) co_return std::nullopt;
  auto now = lookup(p);
  if (!now || !now->onScreen) co_return std::nullopt;
  const Frame grownArea{finalArea.x - 1, finalArea.y - 1, finalArea.width + 2, finalArea.height + 2};
  if (!grownArea.contains(now->frame) || !matches(now->frame, centered(now->frame.size(), finalArea)))
    co_return std::nullopt;
  measuredMinimum = minimum;
  co_return finalArea;
}

PhoneStage::Placement MacPhoneStage::placement(const MacWindow& w, ax::Element element) const {
  for (const auto* list : {&stack_, &panels})
    for (const auto& p : *list)
      if (p.number == w.number && p.pid == w.pid) {
        Placement copy = p;
        copy.element = element;
        return copy;
      }
  Frame original = w.frame;
  if (w.onScreen && contains(displayBounds(), centre(w.frame)))
    if (auto it = before.find(w.number); it != before.end()) original = it->second;
  // The home display: the largest overlap, the earlier entry on a tie.
  DisplayID home = platform_.displays.mainDisplayID();
  Frame homeBounds = platform_.displays.bounds(home);
  if (!physical.empty()) {
    double best = -1;
    for (const auto& [id, bounds] : physical) {
      const auto overlap = bounds.intersection(original);
      const double area = overlap.width * overlap.height;
      if (area > best) {
        best = area;
        home = id;
        homeBounds = bounds;
      }
    }
  }
  AXUIElement e(platform_.accessibility, element);
  return Placement{.display = home,
                   .number = w.number,
                   .pid = w.pid,
                   .element = element,
                   .original = shared(original),
                   .displayBounds = shared(homeBounds),
                   .minimized = e.boolean("AXMinimized").value_or(false),
                   .fullScreen = e.boolean("AXFullScreen").value_or(false)};
}

std::optional<MacPhoneStage::Frame> MacPhoneStage::restore(const Placement& p, bool force, bool& leftFullScreen) {
  auto w = lookup(p);
  if (!w) return std::nullopt;
  // The user already took it elsewhere.
  if (!force && displays_.isOnline(screenID()) && displayBounds().intersection(w->frame).isEmpty()) return std::nullopt;
  auto element = resolve(p);
  if (!element) return std::nullopt;
  auto& a = platform_.accessibility;
  a.setMessagingTimeout(element->element(), 1.0f);
  std::optional<protocol::Rect> current;
  if (displays_.isOnline(p.display)) current = shared(platform_.displays.bounds(p.display));
  const auto target = frame(session::StreamGeometry::restored(
      p.original, p.displayBounds, current, shared(platform_.displays.bounds(platform_.displays.mainDisplayID()))));
  if (element->boolean("AXFullScreen") == true) {
    // Once out of full screen the settling moves it.
    a.setAttribute(element->element(), "AXFullScreen", ax::Value(false));
    leftFullScreen = true;
  } else {
    setFrame(*element, target);
  }
  return target;
}

QCoro::Task<std::optional<MacWindow>> MacPhoneStage::leaveFullScreen(Placement p, protocol::Uuid r, Token token) {
  auto self = shared_from_this();
  auto& a = platform_.accessibility;
  if (a.setAttribute(p.element, "AXFullScreen", ax::Value(false)) != ax::Error::success) co_return std::nullopt;
  auto& runtime = platform_.runtime;
  const auto deadline = runtime.now() + fullScreenLimit;
  bool seenAway = false;
  std::optional<Frame> previous;
  AXUIElement element(a, p.element);
  for (;;) {
    co_await runtime.sleep(fullScreenPoll, token);  // cut short: the checks below decide
    if (!current(r, token)) co_return std::nullopt;
    auto w = lookup(p);
    const bool pastDeadline = runtime.now() >= deadline;
    if (!w || !w->onScreen) {
      seenAway = true;
      previous.reset();
    } else if (auto full = element.boolean("AXFullScreen"); !full || *full) {
      previous.reset();
    } else if (auto axFrame = element.frame(); !axFrame || !matches(*axFrame, w->frame)) {
      previous.reset();
    } else {
      if (previous && matches(*previous, w->frame) && (seenAway || pastDeadline)) co_return w;
      previous = w->frame;
    }
    if (pastDeadline) co_return std::nullopt;
  }
}

bool MacPhoneStage::isUnminimized(ax::Element element, const protocol::Uuid& r, Token token) const {
  if (!current(r, token)) return true;
  return AXUIElement(platform_.accessibility, element).boolean("AXMinimized") == false;
}

void MacPhoneStage::reapplyWindowState(const Placement& p) {
  if (!p.minimized && !p.fullScreen) return;
  if (!lookup(p)) return;
  auto element = resolve(p);
  if (!element) return;
  auto& a = platform_.accessibility;
  a.setMessagingTimeout(element->element(), 1.0f);
  if (p.minimized) a.setAttribute(element->element(), "AXMinimized", ax::Value(true));
  if (p.fullScreen) a.setAttribute(element->element(), "AXFullScreen", ax::Value(true));
}

}  // namespace brimlock::host
