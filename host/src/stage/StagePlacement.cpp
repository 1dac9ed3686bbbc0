// Placing one window on the stage and confirming it, the roll-back of a
// failed placement, and the top window's title-bar buttons.

#include <algorithm>
#include <cmath>

#include "StageGeometry.hpp"
#include "host/signals/WindowWatch.hpp"
#include "host/stage/MacPhoneStage.hpp"

namespace brimlock::host {

using namespace stage;
namespace ax = platform::accessibility;

namespace {
constexpr platform::Duration unminimizeWait = platform::seconds(1);
constexpr platform::Duration unminimizeTick = platform::seconds(0.05);
constexpr double clusterReach = 80;  // points between button centres
constexpr double clusterChange = 0.002;

// The placement failure texts, sent to the phone as they stand.
constexpr const char* stillMinimized = "窗口仍在最小化状态，未切换画面。";
constexpr const char* fullScreenPending = "全屏窗口尚未完成桌面空间切换，请退出全屏后重试。";
constexpr const char* notAccepted = "应用没有接受目标位置或尺寸，窗口无法完整放入手机画面。";
constexpr const char* notConfirmed = "未能在手机画面中确认所选文稿，已取消切换。";

bool sameWindow(const PhoneStage::Placement& a, const PhoneStage::Placement& b) {
  return a.number == b.number && a.pid == b.pid;
}
bool holds(const std::vector<PhoneStage::Placement>& list, const PhoneStage::Placement& p) {
  return std::any_of(list.begin(), list.end(), [&](const PhoneStage::Placement& e) { return sameWindow(e, p); });
}
// The window stands inside `f` (1 point to spare) and centred in it.
bool confirmed(const platform::displays::Rect& w, const platform::displays::Rect& f) {
  const platform::displays::Rect grown{f.x - 1, f.y - 1, f.width + 2, f.height + 2};
  return grown.contains(w) && matches(w, centered(w.size(), f));
}
}  // namespace

const std::set<std::string>& MacPhoneStage::launcherBundleIDs() {
  static const std::set<std::string> ids{"com.apple.apps.launcher", "com.apple.launchpad.launcher",
                                         "com.apple.Spotlight", "com.apple.controlcenter"};
  return ids;
}

MacPhoneStage::Frame MacPhoneStage::shownRect() const {
  const auto b = displayBounds();
  return source.offsetBy(b.x, b.y);
}

bool MacPhoneStage::shownOnStage(const Placement& p) const {
  auto w = lookup(p);
  return w && w->onScreen && contains(shownRect(), centre(w->frame));
}

AXUIElement MacPhoneStage::appElement(std::int32_t pid) const {
  auto& a = platform_.accessibility;
  AXUIElement app(a, a.application(pid));
  a.setMessagingTimeout(app.element(), 0.2f);
  return app;
}

QCoro::Task<bool> MacPhoneStage::place(ax::Element element, MacWindow window, FrontStep front, Token token) {
  auto self = shared_from_this();
  placementFailure_.reset();
  if (!isUsable() || growing_ || token.isCancelled()) co_return false;
  const auto run = beginRevision();
  changing_ = run;
  const auto savedStack = stack_;
  const auto savedMinimum = measuredMinimum;
  measuredMinimum = {};
  // A superseded run may not overwrite the newer run's text.
  auto fail = [&](const char* text, const Placement& p) {
    if (text && revision == run) placementFailure_ = text;
    return rollBack(savedStack, savedMinimum, window, p, run);
  };

  const Placement p = placement(window, element);
  std::erase_if(stack_, [&](const Placement& e) { return sameWindow(e, p); });
  stack_.push_back(p);
  AXUIElement e(platform_.accessibility, element);

  if (e.boolean("AXMinimized") == true) {
    platform_.accessibility.setAttribute(element, "AXMinimized", ax::Value(false));
    co_await waitForWindows(
        platform_.hub, {p.number}, unminimizeWait, unminimizeTick, [&] { return isUnminimized(element, run, token); },
        token, platform_.runtime);
    if (!current(run, token)) co_return fail(nullptr, p);
    if (e.boolean("AXMinimized") != false) co_return fail(stillMinimized, p);
  }

  Placement placed = p;  // P', once the window is out of full screen
  if (e.boolean("AXFullScreen") == true) {
    auto settled = co_await leaveFullScreen(p, run, token);
    if (!settled || !current(run, token)) co_return fail(fullScreenPending, p);
    if (!holds(savedStack, p)) {
      placed.original = shared(settled->frame);
      placed.fullScreen = true;
    }
    stack_.back() = placed;
  }

  auto target = co_await fit(placed, run, token);
  if (!target || !current(run, token)) co_return fail(notAccepted, placed);

  e.perform("AXRaise");
  bool fronted = true;
  if (front) fronted = co_await front(*target);
  auto w = lookup(placed);
  if (!current(run, token) || !fronted || !w || !w->onScreen || !contains(*target, centre(w->frame)))
    co_return fail(notConfirmed, placed);

  std::optional<Frame> shown;
  if (confirmed(w->frame, *target)) {
    shown = target;
  } else {
    // One more fitting; the front step again, without raising.
    auto again = co_await fit(placed, run, token);
    if (!again || !current(run, token)) co_return fail(nullptr, placed);
    fronted = true;
    if (front) fronted = co_await front(*again);
    w = lookup(placed);
    if (!current(run, token) || !fronted || !w || !w->onScreen || !contains(*again, centre(w->frame)) ||
        !confirmed(w->frame, *again))
      co_return fail(nullptr, placed);
    shown = again;
  }

  const auto b = displayBounds();
  source = shown->offsetBy(-b.x, -b.y);
  keepPointerInside();
  std::erase_if(panels, [&](const Placement& x) { return sameWindow(x, placed); });
  watch(placed, run);
  refreshTitleBarButtons();
  endChange(run);
  co_return true;
}

bool MacPhoneStage::rollBack(const std::vector<Placement>& savedStack, Size savedMinimum, const MacWindow& window,
                             const Placement& p, const protocol::Uuid& run) {
  endChange(run);
  if (closing || revision != run) return false;  // a newer change or the close owns the stage
  stack_ = savedStack;
  measuredMinimum = savedMinimum;
  if (holds(savedStack, p)) {
    // It was on the stage before: back to where this run found it.
    setFrame(AXUIElement(platform_.accessibility, p.element), window.frame);
  } else {
    bool leftFullScreen = false;
    restore(p, true, leftFullScreen);
    reapplyWindowState(p);
  }
  if (!savedStack.empty()) {
    const auto& previous = savedStack.back();
    if (shownOnStage(previous)) AXUIElement(platform_.accessibility, previous.element).perform("AXRaise");
    watch(previous, run);
  }
  return false;
}

std::optional<ax::Element> MacPhoneStage::frontElement() {
  if (stack_.empty()) return std::nullopt;
  const auto& top = stack_.back();
  if (!shownOnStage(top)) return std::nullopt;
  if (auto dialog = focusedDialog(top)) return dialog->element();
  return top.element;
}

// --- the title bar ----------------------------------------------------------------------

MacPhoneStage::TitleBar MacPhoneStage::titleBarLayout(const AXUIElement& window) {
  auto frameOf = [&](const char* attribute) -> std::optional<Frame> {
    auto button = window.element(attribute);
    if (!button) return std::nullopt;
    auto f = button->frame();
    if (!f || f->isEmpty()) return std::nullopt;
    return f;
  };
  const auto closeButton = window.element("AXCloseButton");
  const auto close = frameOf("AXCloseButton");
  std::vector<Frame> others;
  for (auto name : {"AXMinimizeButton", "AXZoomButton", "AXFullScreenButton"})
    if (auto f = frameOf(name)) others.push_back(*f);
  bool sheet = false;
  for (const auto& child : window.elements("AXChildren"))
    if (child.string("AXRole") == "AXSheet") {
      sheet = true;
      break;
    }

  TitleBar layout;
  if (closeButton && closeButton->boolean("AXEnabled") == true && !sheet && close) {
    Frame cluster = *close;
    const auto c = centre(*close);
    for (const auto& f : others) {
      const auto o = centre(f);
      if (std::hypot(o.x - c.x, o.y - c.y) >= clusterReach) continue;
      const double left = std::min(cluster.x, f.x), top = std::min(cluster.y, f.y);
      cluster = {left, top, std::max(cluster.maxX(), f.maxX()) - left, std::max(cluster.maxY(), f.maxY()) - top};
    }
    layout.cluster = cluster;
  }
  if (close) layout.buttons.push_back(*close);
  layout.buttons.insert(layout.buttons.end(), others.begin(), others.end());
  return layout;
}

std::optional<AXUIElement> MacPhoneStage::focusedDialog(const Placement& p) const {
  auto focused = appElement(p.pid).element("AXFocusedWindow");
  if (!focused || focused->windowKind() != WindowKind::dialog) return std::nullopt;
  auto number = focused->windowNumber(displays_.queries.windowNumberCall());
  if (!number || *number == p.number) return std::nullopt;
  auto w = MacWindow::lookup(platform_.windows, *number, p.pid);
  if (!w || !w->onScreen || !contains(shownRect(), centre(w->frame))) return std::nullopt;
  return focused;
}

std::optional<PhoneStage::Rect> MacPhoneStage::stageFraction(const Frame& rect) const {
  const auto shown = shownRect();
  if (rect.intersection(shown).isEmpty() || !(shown.width > 0) || !(shown.height > 0)) return std::nullopt;
  return Rect::make((rect.x - shown.x) / shown.width, (rect.y - shown.y) / shown.height, rect.width / shown.width,
                    rect.height / shown.height);
}

void MacPhoneStage::setTitleBarButtons(std::vector<Frame> buttons, std::optional<Rect> cluster) {
  titleBarButtons_.clear();
  for (const auto& b : buttons) titleBarButtons_.push_back(shared(b));
  if (!cluster && !closeCluster) return;
  if (cluster && closeCluster) {
    const auto& a = *cluster;
    const auto& b = *closeCluster;
    if (std::fabs(a.minX() - b.minX()) < clusterChange && std::fabs(a.minY() - b.minY()) < clusterChange &&
        std::fabs(a.width() - b.width()) < clusterChange && std::fabs(a.height() - b.height()) < clusterChange)
      return;
  }
  closeCluster = cluster;
  if (buttonsChanged) buttonsChanged(cluster);
}

void MacPhoneStage::refreshTitleBarButtons() {
  if (!stack_.empty() && shownOnStage(stack_.back())) {
    const auto& top = stack_.back();
    auto layout = titleBarLayout(AXUIElement(platform_.accessibility, top.element));
    std::optional<Rect> cluster;
    if (auto dialog = focusedDialog(top)) {
      auto inner = titleBarLayout(*dialog);
      if (inner.cluster) cluster = stageFraction(*inner.cluster);
      layout.buttons.insert(layout.buttons.end(), inner.buttons.begin(), inner.buttons.end());
    } else if (layout.cluster) {
      cluster = stageFraction(*layout.cluster);
    }
    setTitleBarButtons(std::move(layout.buttons), cluster);
    return;
  }
  titleBarButtons_.clear();
  if (closeCluster) {
    closeCluster.reset();
    if (buttonsChanged) buttonsChanged(std::nullopt);
  }
}

}  // namespace brimlock::host
