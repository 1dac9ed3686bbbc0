// The front-app context: which app and window are in front on the area the
// phone sees, the focused text field and its caret there, the ids the
// launcher hands out, and the watches that send the context again.

#include <cmath>

#include "host/launcher/AppLauncher.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;
using platform::workspace::ActivationPolicy;
using protocol::AppContext;
using protocol::LauncherReply;
using protocol::XText;

namespace {

using Rect = platform::displays::Rect;
using Point = platform::displays::Point;

Point midpoint(const Rect& r) {
  return {r.x + r.width / 2, r.y + r.height / 2};
}

// Half-open, as the Mac's rectangles contain points.
bool holds(const Rect& r, Point p) {
  return p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}

protocol::Rect fraction(const Rect& r, const Rect& area) {
  return protocol::Rect::make((r.x - area.x) / area.width, (r.y - area.y) / area.height, r.width / area.width,
                              r.height / area.height);
}

bool regular(const RunningApp& app) {
  return app && app->activationPolicy() == ActivationPolicy::regular;
}

}  // namespace

AppLauncher::Rect AppLauncher::mirroredBounds() const {
  auto& displays = platform_.displays;
  if (auto s = stageNow()) {
    const auto source = s->sourceRect();
    const auto origin = displays.bounds(s->screen());
    return {source.minX() + origin.x, source.minY() + origin.y, source.width(), source.height()};
  }
  return displays.bounds(display);
}

protocol::Uuid AppLauncher::appID(const RunningApp& app) {
  for (const auto& [id, known] : apps)
    if (known && !known->isTerminated() && known->processIdentifier() == app->processIdentifier()) return id;
  auto id = Uuid::random();
  apps.emplace(id, app);
  return id;
}

protocol::Uuid AppLauncher::windowID(const MacWindow& window, const Uuid& owner) {
  std::optional<Uuid> found;
  for (const auto& [id, known] : windows)
    if (known.number == window.number) {
      auto o = owners.find(id);
      if (o != owners.end() && o->second == owner) {
        found = id;
        break;
      }
    }
  const auto id = found.value_or(Uuid::random());
  windows.insert_or_assign(id, window);
  owners.insert_or_assign(id, owner);
  return id;
}

AppContext AppLauncher::contextFor(std::optional<Rect> given) {
  const bool recording = !given;
  const Rect area = given.value_or(mirroredBounds());
  auto& workspace = platform_.workspace;
  const auto list = MacWindow::list(platform_.windows, MacWindow::onScreenList, 0);
  const auto front = workspace.frontmostApplication();
  const int own = platform_.system.processIdentifier();
  const auto desktop = XText::text("Mac 桌面");

  RunningApp app;
  std::optional<MacWindow> window;
  if (stageNow()) {
    for (const auto& w : list) {
      if (!w.onScreen || !holds(area, midpoint(w.frame)) || w.pid == own) continue;
      auto owner = workspace.runningApplication(w.pid);
      if (!regular(owner)) continue;
      app = owner;
      window = w;
      break;
    }
  } else if (front) {
    app = front;
    for (const auto& w : list)
      if (w.pid == front->processIdentifier() && w.onScreen && holds(area, midpoint(w.frame))) {
        window = w;
        break;
      }
  }
  if (!app || !regular(app) || app->processIdentifier() == own)
    return AppContext(std::nullopt, desktop, std::nullopt, previousID, false, std::nullopt, std::nullopt);

  const auto id = appID(app);
  const int pid = app->processIdentifier();
  const auto running = [&](const Uuid& candidate) {
    auto it = apps.find(candidate);
    return it != apps.end() && it->second && !it->second->isTerminated();
  };
  auto previous = previousID;
  if (last && last->app && *last->app != id && running(*last->app)) previous = last->app;
  if (previous && !running(*previous)) previous.reset();
  if (recording) previousID = previous;
  if (previous == id) previous.reset();
  if (!window) return AppContext(std::nullopt, desktop, std::nullopt, previous, false, std::nullopt, std::nullopt);

  const auto windowId = windowID(*window, id);
  if (recording && !treesOn.contains(pid) && !treesChecked_.contains(pid)) {
    // Only a tree that was off is turned on, and so only it is turned off
    // again at the end: another assistive tool may have turned it on.
    treesChecked_.insert(pid);
    auto& accessibility = platform_.accessibility;
    const auto element = accessibility.application(pid);
    accessibility.setMessagingTimeout(element, 0.2f);
    const auto was = accessibility.attribute(element, "AXManualAccessibility");
    const bool on = was && was->as<bool>() && *was->as<bool>();
    if (!on && accessibility.setAttribute(element, "AXManualAccessibility", true) == ax::Error::success)
      treesOn.insert(pid);
  }

  std::optional<protocol::Rect> field, caret;
  const bool areaUsable = area.width > 0 && area.height > 0;
  if (app->isActive()) {
    if (auto element = focusedTextElement(pid)) {
      auto frame = element->frame();
      if (frame && !frame->isEmpty() && areaUsable && holds(area, midpoint(*frame))) {
        field = fraction(*frame, area);
        const Rect grown{frame->x - 4, frame->y - 4, frame->width + 8, frame->height + 8};
        if (auto bounds = element->caretBounds(); bounds && holds(grown, midpoint(*bounds)))
          caret = fraction(*bounds, area);
      }
    }
    if (!field && pointerField && pointerField->window == std::optional<Uuid>(windowId) &&
        holds(area, midpoint(pointerField->rect)) && areaUsable) {
      field = fraction(pointerField->rect, area);
      caret = field;
    }
  }
  auto name = app->localizedName();
  return AppContext(id, name ? *name : XText::text("应用"), windowId, previous, field.has_value(), field, caret);
}

void AppLauncher::sendContext(bool tapped) {
  if (!usable() || actionTask) return;
  if (auto s = stageNow()) {
    if (s->changing()) return;
    if (auto grace = s->focusGraceUntil; grace && *grace > runtime_.now()) return;
  }
  watchFrontAppFocus();
  // A tap forgets the field inferred before it first: a context computed
  // with it would skip the pointer's test and lose the field right after.
  if (tapped) pointerField.reset();
  auto context = contextFor(std::nullopt);
  if (tapped) {
    if (!context.textFocused) {
      auto& events = platform_.events;
      const auto probe = events.emptyEvent(std::nullopt);
      const auto cursor = events.currentCursor();
      const auto beam = events.iBeamCursor();
      if (probe && cursor && beam && platform::events::samePicture(*cursor, *beam)) {
        const Point at{probe->location.x, probe->location.y};
        if (holds(mirroredBounds(), at)) {
          const double h = std::isfinite(cursor->height) ? std::max(cursor->height, 12.0) : 12.0;
          pointerField = PointerField{context.window, Rect{at.x, at.y - h / 2, 1, h}};
          context = contextFor(std::nullopt);
        }
      }
    }
  }
  if (last && *last == context && !tapped) return;
  const auto lastApp = last ? last->app : std::nullopt;
  const auto lastWindow = last ? last->window : std::nullopt;
  if (context.app != lastApp || context.window != lastWindow) menus.clear();
  last = context;
  reply(LauncherReply::Context{context, tapped});
}

bool AppLauncher::frontWindowOnDisplay() {
  const auto front = platform_.workspace.frontmostApplication();
  if (!front) return false;
  const int pid = front->processIdentifier();
  auto& accessibility = platform_.accessibility;
  const AXUIElement app(accessibility, accessibility.application(pid));
  accessibility.setMessagingTimeout(app.element(), 0.2f);
  if (auto focused = app.element("AXFocusedWindow"))
    if (auto frame = focused->frame()) return holds(mirroredBounds(), midpoint(*frame));
  for (const auto& w : MacWindow::list(platform_.windows, MacWindow::onScreenList, 0))
    if (w.pid == pid) return w.onScreen && holds(mirroredBounds(), midpoint(w.frame));
  return false;
}

void AppLauncher::restartCaretWatch() {
  restartTask(caretTask, [](std::shared_ptr<AppLauncher> self, Token token) -> QCoro::Task<void> {
    co_await self->runtime_.sleep(platform::seconds(0.03), token);
    if (!token.isCancelled()) self->sendContext(false);
  });
}

void AppLauncher::restartFocusWatch() {
  restartTask(focusTask, [](std::shared_ptr<AppLauncher> self, Token token) -> QCoro::Task<void> {
    co_await self->runtime_.sleep(platform::seconds(0.16), token);
    if (!token.isCancelled()) self->sendContext(true);
  });
}

void AppLauncher::watchFrontAppFocus() {
  const auto front = platform_.workspace.frontmostApplication();
  if (!front) return;
  const int pid = front->processIdentifier();
  if (focusWatch && focusWatch->pid == pid) return;
  if (focusWatch) focusWatch->stop();
  focusWatch = FocusWatch::make(platform_.accessibility, pid, [weak = weak()] {
    if (auto self = weak.lock()) self->focusChanged();
  });
}

void AppLauncher::focusChanged() {
  if (!isActive) return;
  restartTask(focusTask, [](std::shared_ptr<AppLauncher> self, Token token) -> QCoro::Task<void> {
    co_await self->runtime_.sleep(platform::seconds(0.15), token);
    if (!token.isCancelled()) self->sendContext(false);
  });
}

void AppLauncher::leaveText() {
  pointerField.reset();
  const auto front = platform_.workspace.frontmostApplication();
  if (!front) return;
  auto element = focusedTextElement(front->processIdentifier());
  if (!element) return;
  auto& accessibility = platform_.accessibility;
  accessibility.setAttribute(element->element(), "AXFocused", false);
  if (auto now = element->boolean("AXFocused"); now && !*now) return sendContext(false);
  if (auto window = element->element("AXWindow")) {
    std::vector<AXUIElement> settable;
    for (const auto& e : descendants(*window, 8)) {
      auto can = accessibility.isSettable(e.element(), "AXFocused");
      if (can && *can) settable.push_back(e);
    }
    bool moved = false;
    for (const char* role : {"AXWebArea", "AXTable", "AXOutline", "AXList", "AXBrowser"}) {
      for (const auto& e : settable)
        if (e.string("AXRole") == role) {
          accessibility.setAttribute(e.element(), "AXFocused", true);
          moved = true;
          break;
        }
      if (moved) break;
    }
  }
  sendContext(false);
}

std::optional<AXUIElement> AppLauncher::focusedTextElement(int pid) {
  auto& accessibility = platform_.accessibility;
  const AXUIElement system(accessibility, accessibility.systemWide());
  accessibility.setMessagingTimeout(system.element(), 0.2f);
  const auto systemFocus = system.element("AXFocusedUIElement");
  const AXUIElement app(accessibility, accessibility.application(pid));
  accessibility.setMessagingTimeout(app.element(), 0.2f);
  const auto appFocus = app.element("AXFocusedUIElement");
  for (const auto& candidate : {systemFocus, appFocus}) {
    if (!candidate || candidate->pid() != std::optional<int>(pid)) continue;
    const auto role = candidate->string("AXRole");
    if (role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox") return candidate;
  }
  return std::nullopt;
}

}  // namespace brimlock::host
