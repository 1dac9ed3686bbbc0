#include "host/onboarding/PermissionGuide.hpp"

#include <algorithm>

#include "host/HostPlatform.hpp"

namespace brimlock::host {

namespace {
constexpr std::string_view systemSettings = "com.apple.systempreferences";
constexpr double inset = 12;
constexpr double gap = 10;

bool containsPoint(const platform::displays::Rect& r, double x, double y) {
  return x >= r.x && x < r.maxX() && y >= r.y && y < r.maxY();
}

std::optional<double> number(const platform::defaults::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (auto v = it->second.as<double>()) return v;
  if (auto v = it->second.as<std::int64_t>()) return static_cast<double>(*v);
  return std::nullopt;
}
}  // namespace

void PermissionGuide::setPanel(std::unique_ptr<GuidePanel> made) {
  if (panel) panel->close();
  panel = std::move(made);
}

void PermissionGuide::close() {
  if (panel) panel->close();
  panel.reset();
  anchor.reset();
}

std::optional<PermissionGuide::Rect> PermissionGuide::settingsWindowFrame(const platform::defaults::Dictionary& entry,
                                                                          int frontPid, double screenTop) {
  namespace ws = platform::windowserver;
  auto pid = entry.find(ws::ownerPidKey);
  if (pid == entry.end()) return std::nullopt;
  auto owner = pid->second.as<std::int64_t>();
  if (!owner || *owner != frontPid) return std::nullopt;
  auto layer = entry.find(ws::layerKey);
  if (layer == entry.end() || layer->second.as<std::int64_t>() != 0) return std::nullopt;
  auto bounds = entry.find(ws::boundsKey);
  if (bounds == entry.end()) return std::nullopt;
  const auto* box = std::get_if<platform::defaults::Dictionary>(&bounds->second);
  if (!box) return std::nullopt;
  auto x = number(*box, "X"), y = number(*box, "Y"), w = number(*box, "Width"), h = number(*box, "Height");
  if (!x || !y || !w || !h) return std::nullopt;
  if (!(*w > 480)) return std::nullopt;
  return Rect{*x, screenTop - (*y + *h), *w, *h};
}

PermissionGuide::Decision PermissionGuide::decide(bool visible, const std::optional<Rect>& anchor,
                                                  const std::optional<Rect>& found) {
  if (visible && !anchor) {
    if (!found) return {false, anchor};
    return {true, found};
  }
  if (visible) {
    if (!found) return {true, std::nullopt};
    if (*found == *anchor) return {false, anchor};  // stays, also where the user dragged it
    return {true, found};
  }
  return {true, found};
}

std::optional<PermissionGuide::Point> PermissionGuide::origin(
    const Rect& found, platform::displays::Size size, const std::vector<platform::screens::Screen>& screens,
    const std::optional<platform::screens::Screen>& mainScreen) {
  const double midX = found.x + found.width / 2, midY = found.y + found.height / 2;
  std::optional<platform::screens::Screen> screen;
  for (const auto& s : screens)
    if (containsPoint(s.frame, midX, midY)) {
      screen = s;
      break;
    }
  if (!screen) screen = mainScreen;
  if (!screen) return std::nullopt;
  const auto& visible = screen->visibleFrame;
  const Rect area{visible.x + inset, visible.y + inset, visible.width - 2 * inset, visible.height - 2 * inset};
  double x = found.maxX() - size.width;
  double y = found.y - size.height - gap;
  if (y < area.y && found.maxX() + gap + size.width <= area.maxX()) {
    x = found.maxX() + gap;
    y = midY - size.height * 0.5;
  }
  x = std::max(area.x, std::min(x, area.maxX() - size.width));
  y = std::max(area.y, std::min(y, area.maxY() - size.height));
  return Point{x, y};
}

void PermissionGuide::update() {
  if (!panel) return;
  auto front = platform_.workspace.frontmostApplication();
  if (!front || front->bundleIdentifier() != systemSettings) {
    panel->orderOut();
    return;
  }
  namespace ws = platform::windowserver;
  const auto list = platform_.windows.copyWindowInfo(ws::listOnScreenOnly + ws::listExcludeDesktopElements, 0);
  const auto screens = platform_.screens.screens();
  const double top = screens.empty() ? 0 : screens.front().frame.maxY();
  std::optional<Rect> found;
  if (list)
    for (const auto& entry : *list)
      if (const auto* window = std::get_if<platform::defaults::Dictionary>(&entry))
        if ((found = settingsWindowFrame(*window, front->processIdentifier(), top))) break;
  const auto decision = decide(panel->isVisible(), anchor, found);
  anchor = decision.anchor;
  if (!decision.place) return;
  auto at = origin(found.value_or(Rect{}), panel->frame().size(), screens, platform_.screens.mainScreen());
  if (!at) return;
  panel->setOrigin(*at);
  panel->orderFront();
}

}  // namespace brimlock::host
