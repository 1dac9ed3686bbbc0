// Keeping the phone's view on what the user works with: following an app
// that comes to the front after a click that may open a window, taking a
// new window of the placed app, keeping its dialogs in the shown rectangle,
// and handing over to the window below when the front document closed.

#include <algorithm>
#include <cmath>

#include "StageGeometry.hpp"
#include "host/signals/WindowWatch.hpp"
#include "host/stage/MacPhoneStage.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using namespace stage;
using protocol::XText;
namespace ax = platform::accessibility;

namespace {
constexpr platform::Duration followFor = platform::seconds(10);
constexpr platform::Duration followLaunching = platform::seconds(30);
constexpr platform::Duration followTick = platform::seconds(0.1);
constexpr platform::Duration knownSettle = platform::seconds(0.35);
constexpr platform::Duration dialogHold = platform::seconds(0.25);

std::string whole(double points) {
  return std::to_string(static_cast<long long>(std::trunc(points)));
}
}  // namespace

// --- the follow task --------------------------------------------------------------------

void MacPhoneStage::follow(std::shared_ptr<platform::workspace::RunningApplication> app, std::uint32_t from,
                           std::set<std::uint32_t> known) {
  cancelFollow();
  const int pid = app->processIdentifier();
  auto name = app->localizedName().value_or("");
  if (name.empty()) name = XText::text("应用");
  if (awaiting) awaiting(name);
  const auto serial = ++followSerial_;
  auto task = platform::Task::start(
      [weak = weak_from_this(), p = platform_, app, from, known = std::move(known), name, serial](Token token) {
        return followBody(weak, p, app, from, known, name, serial, std::move(token));
      },
      platform_.runtime);
  following = Follow{pid, std::move(task), serial};
}

QCoro::Task<void> MacPhoneStage::followBody(std::weak_ptr<MacPhoneStage> weak, StagePlatform platform,
                                            std::shared_ptr<platform::workspace::RunningApplication> app,
                                            std::uint32_t from, std::set<std::uint32_t> known, std::string name,
                                            std::uint64_t serial, Token token) {
  auto& runtime = platform.runtime;
  const int pid = app->processIdentifier();
  const auto start = runtime.now();
  std::optional<platform::Instant> firstSeen;

  WindowEventStream stream(runtime.main());
  const auto continuation = stream.continuation();
  int subscription = 0;
  if (platform.hub) {
    std::lock_guard guard(platform.hub->lock);
    subscription = platform.hub->subscribe({}, continuation);
  }
  std::shared_ptr<AppSignals> signals = AppSignals::make(platform.accessibility, pid, continuation);
  auto ticker = startWindowTicker(continuation, followTick, runtime);
  stream.onTermination([ticker, hub = platform.hub, subscription, signals, &runtime] {
    stopWindowWatch(ticker, {}, hub, subscription, signals, runtime.main());
  });

  bool first = true, ended = false;
  for (;;) {
    if (!first) {
      if (!ended) ended = !co_await stream.next(token);
      if (ended) co_await runtime.sleep(followTick, token);  // cut short: the check below ends it
    }
    first = false;

    const auto elapsed = runtime.now() - start;
    const bool launched = app->isFinishedLaunching();
    if (!(elapsed < followFor || (!launched && elapsed < followLaunching))) break;  // giving up

    auto stage = weak.lock();
    if (!stage || token.isCancelled()) co_return;
    if (!stage->following || stage->following->pid != pid) co_return;
    if (!stage->isUsable() || app->isTerminated()) {
      // Nothing will come of it: the phone stops waiting for this app.
      if (stage->following->serial == serial) {
        stage->following.reset();
        if (stage->awaiting) stage->awaiting(std::nullopt);
      }
      co_return;
    }
    if (stage->changing_ || !stage->mayAdjustNow()) {
      firstSeen.reset();
      continue;
    }
    auto focused = stage->appElement(pid).element("AXFocusedWindow");
    std::optional<std::uint32_t> number;
    std::optional<MacWindow> window;
    if (focused && focused->windowKind() == WindowKind::standard && focused->boolean("AXFullScreen") != true)
      number = focused->windowNumber(stage->displays_.queries.windowNumberCall());
    if (number && *number != from) window = MacWindow::lookup(platform.windows, *number, pid);
    if (!window) {
      firstSeen.reset();
      continue;
    }
    const auto now = runtime.now();
    const bool take = !known.contains(*number) || (firstSeen && now - *firstSeen >= knownSettle);
    if (!take) {
      if (launched && !firstSeen) firstSeen = now;
      continue;
    }
    // The task lets go of its own handle; nothing cancels it from here on.
    stage->following.reset();
    if (stage->awaiting) stage->awaiting(std::nullopt);
    const auto remembered = stage->source;
    const auto target = *number;
    const bool placed = co_await stage->place(
        focused->element(), *window,
        [stage, target, app, pid](Frame rect) -> QCoro::Task<bool> {
          co_return stage->isFrontWindow(target, *app, pid, rect);
        },
        token);
    if (placed && stage->source != remembered && stage->changed) stage->changed();
    if (!placed && stage->placementFailure_ && stage->report) stage->report(*stage->placementFailure_);
    co_return;
  }

  auto stage = weak.lock();
  if (!stage || token.isCancelled()) co_return;
  if (stage->following && stage->following->pid == pid) {
    stage->following.reset();
    if (stage->awaiting) stage->awaiting(std::nullopt);
    if (stage->noWindow) stage->noWindow(name);
  }
}

// --- focus changes inside the stage -------------------------------------------------------

QCoro::Task<bool> MacPhoneStage::followFocus(Placement p, protocol::Uuid r, Token token) {
  auto self = shared_from_this();
  if (intent && intent->until < platform_.runtime.now()) intent.reset();
  if (co_await fitDialog(p, r, token)) co_return false;

  auto* workspace = platform_.workspace;
  auto front = workspace ? workspace->frontmostApplication() : nullptr;
  if (!front || front->activationPolicy() != platform::workspace::ActivationPolicy::regular || front->isHidden() ||
      front->processIdentifier() == platform_.ownPid)
    co_return false;
  const int frontPid = front->processIdentifier();

  if (frontPid == p.pid) {
    cancelFollow();
    auto focused = appElement(p.pid).element("AXFocusedWindow");
    if (!focused) co_return false;
    auto number = focused->windowNumber(displays_.queries.windowNumberCall());
    if (!number || *number == p.number) co_return false;
    auto w = MacWindow::lookup(platform_.windows, *number, p.pid);
    if (!w || !w->onScreen) co_return false;
    const bool onStage = contains(displayBounds(), centre(w->frame));
    const bool newSincePlacement = !placedKnown.empty() && !placedKnown.contains(*number);
    const bool fresh = newSincePlacement || (intent && !intent->known.contains(*number));
    if (focused->windowKind() != WindowKind::standard || !(fresh || onStage) || !(intent || newSincePlacement))
      co_return false;
    if (focused->boolean("AXFullScreen") == true || revision != r || !isUsable() || token.isCancelled() ||
        !mayAdjustNow())
      co_return false;
    watchTask = {};  // the caller is that watch: let go of it without cancelling
    const auto remembered = source;
    const auto target = *number;
    const bool placed = co_await place(
        focused->element(), *w,
        [self, target, front, pid = p.pid](Frame rect) -> QCoro::Task<bool> {
          co_return self->isFrontWindow(target, *front, pid, rect);
        },
        token);
    if (placed && source != remembered && changed) changed();
    co_return true;
  }

  if (!intent || (following && following->pid == frontPid)) co_return false;
  if (auto bundle = front->bundleIdentifier(); bundle && launcherBundleIDs().contains(*bundle)) co_return false;
  auto placed = lookup(p);
  if (placed && placed->onScreen && contains(displayBounds(), centre(placed->frame)))
    follow(front, p.number, intent->known);
  co_return false;
}

QCoro::Task<void> MacPhoneStage::documentClosed(Placement p, Token token) {
  auto self = shared_from_this();
  std::erase_if(stack_, [&](const Placement& e) { return e.number == p.number && e.pid == p.pid; });
  const auto b = displayBounds();
  std::optional<Placement> below;
  for (auto it = stack_.rbegin(); it != stack_.rend() && !below; ++it)
    for (const auto& w : MacWindow::list(platform_.windows, MacWindow::oneWindow, it->number))
      if (w.number == it->number && w.pid == it->pid && w.onScreen && contains(b, centre(w.frame))) {
        below = *it;
        break;
      }
  if (below)
    if (auto w = lookup(*below)) {
      watchTask = {};  // the caller is that watch
      const auto remembered = source;
      const bool placed = co_await place(below->element, *w, {}, token);
      if (placed && source != remembered && changed) changed();
      co_return;
    }
  if (report) report(XText::text("当前文稿已关闭。"));
}

bool MacPhoneStage::isFrontWindow(std::uint32_t number, const platform::workspace::RunningApplication& app,
                                  std::int32_t pid, const Frame& rect) const {
  if (!app.isActive()) return false;
  auto focused = appElement(pid).element("AXFocusedWindow");
  if (!focused || focused->windowNumber(displays_.queries.windowNumberCall()) != number) return false;
  auto w = MacWindow::lookup(platform_.windows, number, pid);
  return w && w->onScreen && contains(rect, centre(w->frame));
}

// --- dialogs ----------------------------------------------------------------------------

QCoro::Task<bool> MacPhoneStage::fitDialog(Placement p, protocol::Uuid r, Token token) {
  auto self = shared_from_this();
  auto focused = appElement(p.pid).element("AXFocusedWindow");
  if (!focused || focused->windowKind() != WindowKind::dialog) co_return false;
  auto number = focused->windowNumber(displays_.queries.windowNumberCall());
  if (!number || *number == p.number) co_return false;
  auto dialog = MacWindow::lookup(platform_.windows, *number, p.pid);
  if (!dialog || !dialog->onScreen) co_return false;
  const auto element = *focused;
  const auto n = *number;

  if (adoptPanel(element, *dialog, shownRect()))
    co_await waitForWindows(
        platform_.hub, {n}, dialogHold, dialogHold,
        [&] {
          if (revision != r || !isUsable() || token.isCancelled()) return true;
          // Held in place: an app that moves it back is corrected at once.
          if (auto again = MacWindow::lookup(platform_.windows, n, p.pid); again && again->onScreen)
            adoptPanel(element, *again, shownRect());
          return false;
        },
        token, platform_.runtime);

  if (!(revision == r && isUsable() && !token.isCancelled() && mayAdjustNow())) co_return true;
  dialog = MacWindow::lookup(platform_.windows, n, p.pid);
  if (!dialog) co_return true;
  const auto shown = shownRect();
  if (!dialog->onScreen || (dialog->frame.width <= shown.width + 1 && dialog->frame.height <= shown.height + 1))
    co_return true;

  // Too big for the shown rectangle: the stage grows to keep room for it.
  measuredMinimum = {std::max(measuredMinimum.width, dialog->frame.width),
                     std::max(measuredMinimum.height, dialog->frame.height)};
  const auto remembered = source;
  changing_ = r;
  auto area = co_await fit(p, r, token);
  if (changing_ == r) changing_.reset();
  if (revision == r && isUsable() && !token.isCancelled()) {
    if (area) {
      const auto b = displayBounds();
      source = area->offsetBy(-b.x, -b.y);
      keepPointerInside();
      if (report)
        report(XText::text("对话框需要 %1$@ × %2$@ 点，画面已放大。", whole(dialog->frame.width),
                           whole(dialog->frame.height)));
      if (source != remembered && changed) changed();
    }
    if (auto again = MacWindow::lookup(platform_.windows, n, p.pid); again && again->onScreen)
      adoptPanel(element, *again, shownRect());
  }
  co_return true;
}

bool MacPhoneStage::adoptPanel(const AXUIElement& element, const MacWindow& window, const Frame& target) {
  const Frame room{target.x - 2, target.y - 2, target.width + 4, target.height + 4};
  if (room.contains(window.frame) || element.boolean("AXFullScreen") == true) return false;
  if (std::none_of(panels.begin(), panels.end(),
                   [&](const Placement& e) { return e.number == window.number && e.pid == window.pid; }))
    panels.push_back(placement(window, element.element()));
  auto size = window.frame.size();
  auto settable = platform_.accessibility.isSettable(element.element(), "AXSize");
  if (!settable || *settable) size = {std::min(size.width, target.width), std::min(size.height, target.height)};
  setFrame(element, centered(size, target));
  element.perform("AXRaise");
  return true;
}

}  // namespace brimlock::host
