// Window switching: bringing the chosen app or window forward, onto the
// phone stage or on the mirrored screen, waiting for the window to be
// reachable through Accessibility; then keeping it in front for a moment
// while the app settles. Also closing the stage's front window.
//
// A flow waits on a watch that wakes it on the window server's events for
// the window, on the app's accessibility notifications and on a ticker; it
// looks at the Mac again after each wake and never acts on the event's kind.

#include "host/launcher/AppLauncher.hpp"
#include "host/signals/WindowWatch.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::LauncherReply;
using protocol::XText;
namespace ax = platform::accessibility;

namespace {

constexpr std::string_view windowClosed = "这扇窗口已关闭，请刷新启动台。";
constexpr std::string_view mirrorOnly = "当前仅镜像指定屏幕。请在 Mac 开启“控制时自动适配手机窗口”后重新连接。";
constexpr std::string_view cannotReopen = "无法重新打开这个应用，请刷新启动台。";
constexpr std::string_view appQuit = "应用已退出，请刷新启动台。";
constexpr std::string_view noWindowAnswer = "应用暂时没有响应窗口查询，请稍后重试。";
constexpr std::string_view otherSpace = "窗口仍在其他桌面空间，Mac 暂时无法移入手机画面。";
constexpr std::string_view noStandardWindow = "应用没有打开标准文稿窗口。";
constexpr std::string_view notPlaced = "未能完整放置并确认所选窗口，已取消切换。";
constexpr std::string_view otherDisplay = "应用位于其他显示器。当前连接仅镜像指定屏幕。";
constexpr std::string_view notConfirmed = "未在镜像屏幕中确认这个窗口，请刷新重试。";
constexpr std::string_view adjusting = "正在调整窗口，请稍后再试。";
constexpr std::string_view cannotClose = "这个窗口现在不能关闭。";
constexpr std::string_view noCloseAnswer = "Mac 没有响应关闭操作。";

constexpr auto runningWait = platform::seconds(2);
constexpr auto launchingWait = platform::seconds(30);
constexpr auto selectTick = platform::seconds(0.08);
constexpr auto previousPoll = platform::seconds(0.01);
constexpr auto settleFor = platform::seconds(1.92);
constexpr auto firstRaise = platform::seconds(0.48);
constexpr auto secondRaise = platform::seconds(1.12);
constexpr auto settleTickHub = platform::seconds(0.12);
constexpr auto settleTick = platform::seconds(0.04);
constexpr auto closeRefresh = platform::seconds(0.3);

bool inside(const platform::displays::Rect& area, const platform::displays::Rect& frame) {
  const double x = frame.x + frame.width / 2, y = frame.y + frame.height / 2;
  return x >= area.x && x < area.maxX() && y >= area.y && y < area.maxY();
}

// Feeds `stream` from the hub (for `windows`), the app's notifications and a
// ticker; all of it ends when the stream does.
void watchWindows(WindowEventStream& stream, Hub* hub, std::set<std::uint32_t> windows, int pid,
                  platform::Duration every, ax::Accessibility& accessibility, platform::Runtime& runtime) {
  const auto continuation = stream.continuation();
  int subscription = 0;
  if (hub) {
    std::lock_guard guard(hub->lock);
    subscription = hub->subscribe(std::move(windows), continuation);
  }
  std::shared_ptr<AppSignals> signals = AppSignals::make(accessibility, pid, continuation);
  auto ticker = startWindowTicker(continuation, every, runtime);
  stream.onTermination([ticker, hub, subscription, signals, &runtime] {
    stopWindowWatch(ticker, {}, hub, subscription, signals, runtime.main());
  });
}

// Activates the app and raises its window; the accessibility errors are not
// looked at (a refused step shows in the window server's answer later).
void raise(const RunningApp& app, const AXUIElement& appElement, const AXUIElement& window) {
  app->activate();
  auto& accessibility = appElement.accessibility();
  accessibility.setAttribute(appElement.element(), "AXFrontmost", ax::Value(true));
  accessibility.setAttribute(appElement.element(), "AXFocusedWindow", ax::Value(window.element()));
  accessibility.performAction(window.element(), "AXRaise");
}

bool sameApp(const RunningApp& a, const RunningApp& b) {
  if (!a || !b) return false;
  return a == b || (a->processIdentifier() == b->processIdentifier() && !a->isTerminated() && !b->isTerminated());
}

}  // namespace

// --- taking a select ---------------------------------------------------------------

void AppLauncher::startSelection(const Uuid& request, const Uuid& target) {
  // Another selection may be replaced; any other action may not.
  if (!selection && busy()) return fail(request, adjusting);
  platform::Task previous;
  if (actionTask) {
    previous = *actionTask;
    previous.cancel();
  }
  if (focusTask) focusTask->cancel();
  if (focusSettle) focusSettle->cancel();
  focusSettle.reset();
  if (auto s = stageNow()) s->stopFollowing();
  selection = request;
  ++actionNumber;  // an older action's end no longer clears the slot
  actionTask = Task::start(
      [weak = weak(), previous, request, target, &runtime = runtime_](Token token) -> QCoro::Task<void> {
        // One selection at a time: the cancelled one ends first.
        while (previous && !previous.isFinished()) co_await runtime.sleep(previousPoll);
        auto self = weak.lock();
        if (!self || self->selection != request) co_return;
        if (!token.isCancelled()) co_await self->select(target, request, token);
        if (self->selection != request) co_return;  // a newer selection owns the fields
        self->actionTask.reset();
        self->selection.reset();
        if (token.isCancelled()) self->last.reset();
      },
      runtime_);
}

// --- the selection ------------------------------------------------------------------

QCoro::Task<void> AppLauncher::select(Uuid target, Uuid request, Token token) {
  const auto live = [this, &token] { return usable() && !token.isCancelled(); };
  const auto failed = [this, &request, &token](std::string_view text) { fail(request, text, token); };
  if (!live()) co_return;
  const auto before = contextFor(mirroredBounds());
  auto& accessibility = platform_.accessibility;
  const auto call = queries_.windowNumberCall();

  RunningApp app;
  std::optional<MacWindow> targetWindow;
  if (auto listed = windows.find(target); listed != windows.end()) {
    const MacWindow record = listed->second;
    const auto owner = owners.find(target);
    const auto entry = owner == owners.end() ? apps.end() : apps.find(owner->second);
    const RunningApp owning = entry == apps.end() ? nullptr : entry->second;
    if (!owning || owning->isTerminated() || owning->processIdentifier() != record.pid || !liveWindow(target)) {
      failed(windowClosed);
      co_return;
    }
    const auto now = *liveWindow(target);
    // On the mirrored screen nothing is moved: the window must be there.
    if (!stageNow() && !(now.onScreen && inside(mirroredBounds(), now.frame))) {
      failed(mirrorOnly);
      co_return;
    }
    if (!live()) co_return;
    app = owning;
    targetWindow = record;
  } else {
    app = co_await openApp(target, token);
    if (!app) {
      if (live()) failed(cannotReopen);
      co_return;
    }
    if (!live()) co_return;
  }

  const int pid = app->processIdentifier();
  const AXUIElement appElement(accessibility, accessibility.application(pid));
  accessibility.setMessagingTimeout(appElement.element(), 0.2f);
  const bool launching = installed.contains(target) || docked.contains(target);
  const auto deadline = runtime_.now() + (launching ? launchingWait : runningWait);
  if (app->isHidden()) app->unhide();

  WindowEventStream stream(runtime_.main());
  std::set<std::uint32_t> numbers;
  if (targetWindow) numbers.insert(targetWindow->number);
  watchWindows(stream, hub, numbers, pid, selectTick, accessibility, runtime_);

  std::optional<std::pair<MacWindow, AXUIElement>> found;
  for (bool first = true;; first = false) {
    if (!live()) co_return;
    if (app->isTerminated()) {
      failed(appQuit);
      co_return;
    }
    std::optional<MacWindow> candidate;
    if (targetWindow) {
      for (const auto& w : MacWindow::list(platform_.windows, MacWindow::oneWindow, targetWindow->number))
        if (w.number == targetWindow->number && w.pid == pid) {
          candidate = w;
          break;
        }
    } else if (app->isActive()) {
      candidate = MacWindow::frontWindow(pid, appElement, platform_.windows, call);
    }
    if (candidate) {
      auto element = candidate->element(appElement, stage, platform_.windows, call);
      if (element && element->matches(candidate->number, pid, platform_.windows, call)) {
        if (!live()) co_return;
        found.emplace(*candidate, *element);
        break;
      }
    }
    if (first) {
      // One nudge: an app that was not asked to come forward may never offer its window.
      app->activate();
      accessibility.setAttribute(appElement.element(), "AXFrontmost", ax::Value(true));
    }
    if (!co_await stream.next(token)) co_await runtime_.sleep(selectTick, token);
    if (!(runtime_.now() < deadline)) {
      if (!live()) co_return;
      break;
    }
  }

  if (!found) {
    if (targetWindow && !MacWindow::lookup(platform_.windows, targetWindow->number, pid)) {
      failed(windowClosed);
      co_return;
    }
    if (!accessibility.attribute(appElement.element(), "AXWindows")) {
      failed(noWindowAnswer);
      co_return;
    }
    failed(targetWindow ? otherSpace : noStandardWindow);
    co_return;
  }

  const auto [window, element] = *found;
  const auto appItem = appID(app);
  const auto windowItem = windowID(window, appItem);
  if (auto s = stageNow()) {
    const bool placed = co_await s->place(
        element.element(), window,
        [weak = weak(), app, appElement, element, window, token](Rect into) -> QCoro::Task<bool> {
          auto self = weak.lock();
          co_return self && self->raiseWindow(app, appElement, element, window, into, token);
        },
        token);
    if (!placed) {
      failed(s->placementFailure().value_or(std::string(notPlaced)));
      co_return;
    }
    if (!live()) co_return;
  } else {
    if (!(window.onScreen && inside(mirroredBounds(), window.frame))) {
      failed(otherDisplay);
      co_return;
    }
    if (!raiseWindow(app, appElement, element, window, mirroredBounds(), token)) {
      failed(notConfirmed);
      co_return;
    }
    if (!live()) co_return;
  }

  if (before.app) {
    const auto kept = apps.find(*before.app);
    if (kept == apps.end() || !sameApp(kept->second, app)) previousID = before.app;
  }
  menus.clear();
  auto name = app->localizedName();
  protocol::AppContext context(appItem, name ? *name : XText::text("应用"), windowItem,
                               previousID == std::optional(appItem) ? std::nullopt : previousID, false, std::nullopt,
                               std::nullopt);
  last = context;
  reply(LauncherReply::Selected{request, target, context}, token);
  // The settle run starts even when the reply could not be sent.
  if (focusSettle) focusSettle->cancel();
  focusSettle = Task::start([weak = weak(), chosen = Chosen{window, element, app, appElement, request, appItem}](
                                Token t) -> QCoro::Task<void> { co_await settleSelection(weak, chosen, std::move(t)); },
                            runtime_);
}

bool AppLauncher::raiseWindow(const RunningApp& app, const AXUIElement& appElement, const AXUIElement& window,
                              const MacWindow& record, const Rect& into, const Token& token) {
  if (!usable() || token.isCancelled() || app->isTerminated()) return false;
  raise(app, appElement, window);
  const auto now = MacWindow::lookup(platform_.windows, record.number, app->processIdentifier());
  return now && now->onScreen && inside(into, now->frame);
}

// --- settling ---------------------------------------------------------------------------

QCoro::Task<void> AppLauncher::settleSelection(std::weak_ptr<AppLauncher> weak, Chosen chosen, Token token) {
  auto self = weak.lock();
  if (!self) co_return;
  auto& runtime = self->runtime_;
  const auto start = runtime.now();
  int raises = 0;
  WindowEventStream stream(runtime.main());
  watchWindows(stream, self->hub, {chosen.window.number}, chosen.app->processIdentifier(),
               self->hub ? settleTickHub : settleTick, self->platform_.accessibility, runtime);
  self.reset();  // held weakly between passes

  for (;;) {
    if (!(runtime.now() - start < settleFor)) break;
    self = weak.lock();
    if (!self) co_return;
    if (!self->usable() || token.isCancelled() || chosen.app->isTerminated()) co_return;
    // A newer selection, or another window action, has begun.
    if (!(self->selection == chosen.request || (!self->selection && !self->actionTask))) co_return;
    if (chosen.app->isActive()) {
      const auto context = self->contextFor(self->mirroredBounds());
      if (context.app && *context.app == chosen.appItem) break;
    }
    const auto elapsed = runtime.now() - start;
    if ((raises == 0 && elapsed >= firstRaise) || (raises == 1 && elapsed >= secondRaise)) {
      raise(chosen.app, chosen.appElement, chosen.element);
      ++raises;
    }
    self.reset();
    if (!co_await stream.next(token)) co_await runtime.sleep(settleTick, token);
  }
  self = weak.lock();
  if (self && !token.isCancelled()) self->sendContext(false);
}

// --- closing the stage's front window ----------------------------------------------------

void AppLauncher::closeActive(const Uuid& request) {
  const auto s = stageNow();
  if (busy() || !s) return fail(request, cannotClose);
  const auto front = s->frontElement();
  std::optional<AXUIElement> button;
  if (front) button = AXUIElement(platform_.accessibility, *front).element("AXCloseButton");
  if (!button || button->boolean("AXEnabled") != true) return fail(request, cannotClose);
  s->expectNewWindow();
  if (button->perform("AXPress") != ax::Error::success) {
    s->stopFollowing();
    return fail(request, noCloseAnswer);
  }
  reply(LauncherReply::Completed{request});
  // The title bar and the front app change once the window has gone.
  Task::start(
      [s, weak = weak(), &runtime = runtime_](Token) -> QCoro::Task<void> {
        co_await runtime.sleep(closeRefresh);
        auto self = weak.lock();
        if (!self || !self->usable()) co_return;
        s->refreshTitleBarButtons();
        self->sendContext(false);
      },
      runtime_);
}

}  // namespace brimlock::host
