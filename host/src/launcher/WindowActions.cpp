// Window, menu and Dock actions: closing a chosen window, fitting the stage
// to a new viewport (one resize waits while the launcher is busy), listing
// and pressing the front app's menu-bar entries, and reading and pressing a
// Dock item's menu. Every action task clears actionTask on its way out while
// the slot still holds it, so a session that was briefly not valid does not
// leave the launcher busy.

#include "host/launcher/AppLauncher.hpp"
#include "host/signals/WindowWatch.hpp"

namespace brimlock::host {

using protocol::LauncherReply;

namespace {

constexpr std::string_view closeBusy = "窗口暂时无法关闭，请刷新后重试。";
constexpr std::string_view closeRefused = "无法关闭指定窗口，请刷新后重试。";
constexpr std::string_view stillOpen = "窗口仍打开，请在 Mac 画面中检查保存提示。";
constexpr std::string_view resizeFailed = "窗口暂时无法适配新尺寸。";
constexpr std::string_view menuChanged = "前台应用已变化，请重新打开菜单。";
constexpr std::string_view appSwitched = "应用已切换，请重新打开菜单。";
constexpr std::string_view commandGone = "菜单已变化或命令不可用。";
constexpr std::string_view notDocked = "这个应用不在程序坞里。";
constexpr std::string_view dockUnreadable = "读不到这个应用的程序坞菜单。";
constexpr std::string_view adjusting = "正在调整窗口，请稍后再试。";
constexpr std::string_view dockChanged = "程序坞菜单已变化，请重新打开。";

constexpr auto closeWait = std::chrono::seconds(1);
constexpr auto closeTick = std::chrono::milliseconds(100);
constexpr auto queuedTick = std::chrono::milliseconds(100);
constexpr int queuedTests = 100;
constexpr double dockContextPause = 0.4;

bool inside(const platform::displays::Rect& area, const platform::displays::Rect& frame) {
  const double x = frame.x + frame.width / 2, y = frame.y + frame.height / 2;
  return x >= area.x && x < area.maxX() && y >= area.y && y < area.maxY();
}

}  // namespace

bool AppLauncher::busy() const {
  if (actionTask) return true;
  auto s = stageNow();
  return s && s->changing().has_value();
}

void AppLauncher::fail(const Uuid& request, std::string_view text, const Token& token) {
  reply(LauncherReply::Failed{request, std::string(text)}, token);
}

void AppLauncher::startAction(
    std::function<QCoro::Task<void>(std::shared_ptr<AppLauncher>, Token, std::uint64_t)> body) {
  const auto number = ++actionNumber;
  actionTask = Task::start(
      [weak = weak(), body = std::move(body), number](Token token) -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await body(self, std::move(token), number);
        self->endAction(number);  // whichever way the body ended
      },
      runtime_);
}

void AppLauncher::endAction(std::uint64_t number) {
  if (actionTask && actionNumber == number) actionTask.reset();
}

void AppLauncher::close(const Uuid& request, const Uuid& window) {
  if (busy()) return fail(request, closeBusy);
  const auto live = liveWindow(window);
  if (!live || !live->onScreen || !inside(mirroredBounds(), live->frame)) return fail(request, closeBusy);
  auto& accessibility = platform_.accessibility;
  const AXUIElement app(accessibility, accessibility.application(live->pid));
  accessibility.setMessagingTimeout(app.element(), 0.2f);
  const auto element = live->element(app, stage, platform_.windows, queries_.windowNumberCall());
  const auto button = element ? element->element("AXCloseButton") : std::nullopt;
  if (!button) return fail(request, closeBusy);
  const auto s = stageNow();
  if (s) s->expectNewWindow();
  if (accessibility.performAction(button->element(), "AXPress") != platform::accessibility::Error::success) {
    if (s) s->stopFollowing();
    return fail(request, closeRefused);
  }
  std::set<std::uint32_t> numbers;
  if (auto entry = windows.find(window); entry != windows.end()) numbers.insert(entry->second.number);
  startAction([request, window, numbers](std::shared_ptr<AppLauncher> self, Token token,
                                         std::uint64_t number) -> QCoro::Task<void> {
    const auto gone = [&] {
      if (!self->usable() || token.isCancelled()) return true;
      const auto now = self->liveWindow(window);
      return !now || !now->onScreen;
    };
    co_await waitForWindows(nullptr, numbers, closeWait, closeTick, gone, token, self->runtime_);
    if (!self->usable() || token.isCancelled()) co_return;
    self->endAction(number);
    self->sendContext(false);
    const auto now = self->liveWindow(window);
    if (now && now->onScreen) {
      self->fail(request, stillOpen, token);
    } else {
      self->reply(LauncherReply::Completed{request}, token);
    }
  });
}

void AppLauncher::resize(const protocol::LauncherRequest& request, int width, int height) {
  const auto s = stageNow();
  if (!s) return fail(request.id, resizeFailed);
  if (!busy()) {
    startAction([held = s, request, width, height](std::shared_ptr<AppLauncher> self, Token token,
                                                   std::uint64_t number) -> QCoro::Task<void> {
      if (token.isCancelled()) co_return;
      const bool took = co_await held->resize(width, height);
      if (token.isCancelled() || !self->usable()) co_return;
      self->endAction(number);
      if (!took) {
        self->fail(request.id, resizeFailed, token);
        co_return;
      }
      self->last = self->currentContext();  // counts as sent
      self->reply(LauncherReply::Completed{request.id}, token);
    });
    return;
  }
  // One resize waits; a newer one replaces it unanswered.
  if (queuedResize) queuedResize->cancel();
  queuedResize = Task::start(
      [weak = weak(), request, &runtime = runtime_](Token token) -> QCoro::Task<void> {
        for (int tests = 1;; ++tests) {
          co_await runtime.sleep(queuedTick, token);
          auto self = weak.lock();
          if (!self || token.isCancelled() || !self->usable()) co_return;
          if (!self->busy()) {
            self->queuedResize.reset();
            self->handle(request);
            co_return;
          }
          if (tests == queuedTests) {
            self->queuedResize.reset();
            self->fail(request.id, resizeFailed, token);
            co_return;
          }
        }
      },
      runtime_);
}

void AppLauncher::menu(const Uuid& request, const Uuid& app, const std::optional<Uuid>& parent) {
  if (actionTask) return fail(request, menuChanged);
  const auto context = currentContext();
  const auto entry = apps.find(app);
  if (context.app != std::optional(app) || entry == apps.end() || !entry->second) return fail(request, menuChanged);
  auto entries = menus.list(app, entry->second->processIdentifier(), parent);
  reply(LauncherReply::Menu{request, app, std::move(entries)});
}

void AppLauncher::perform(const Uuid& request, const Uuid& app, const Uuid& command) {
  if (busy() || !frontWindowOnDisplay()) return fail(request, appSwitched);
  const auto entry = apps.find(app);
  if (entry == apps.end() || !entry->second || !entry->second->isActive()) return fail(request, appSwitched);
  if (currentContext().app != std::optional(app)) return fail(request, appSwitched);
  const auto s = stageNow();
  if (s) s->expectNewWindow();
  if (menus.press(command, app)) return (void)reply(LauncherReply::Completed{request});
  if (s) s->stopFollowing();
  fail(request, commandGone);
}

void AppLauncher::dockMenu(const Uuid& request, const Uuid& item) {
  if (busy()) return fail(request, notDocked);
  std::optional<std::string> url;
  if (auto it = docked.find(item); it != docked.end()) {
    url = it->second;
  } else if (auto running = apps.find(item);
             running != apps.end() && running->second && !running->second->isTerminated()) {
    url = running->second->bundlePath();
  }
  if (!url) return fail(request, notDocked);
  startAction([request, item, url = *url](std::shared_ptr<AppLauncher> self, Token token,
                                          std::uint64_t number) -> QCoro::Task<void> {
    auto entries = co_await self->dockMenus.read(url, item, token);
    self->endAction(number);  // before any test
    if (!self->usable() || token.isCancelled()) co_return;
    if (entries) {
      self->reply(LauncherReply::Menu{request, item, std::move(*entries)}, token);
    } else {
      self->fail(request, dockUnreadable, token);
    }
  });
}

void AppLauncher::performDock(const Uuid& request, const Uuid& app, const Uuid& command) {
  if (busy()) return fail(request, adjusting);
  if (auto s = stageNow()) s->expectNewWindow();
  startAction([request, app, command](std::shared_ptr<AppLauncher> self, Token token,
                                      std::uint64_t number) -> QCoro::Task<void> {
    const bool pressed = co_await self->dockMenus.press(command, app, token);
    self->endAction(number);  // before any test
    if (!self->usable() || token.isCancelled()) co_return;
    if (pressed) {
      self->reply(LauncherReply::Completed{request}, token);
    } else {
      if (auto s = self->stageNow()) s->stopFollowing();
      self->fail(request, dockChanged, token);
    }
    co_await self->runtime_.sleep(platform::seconds(dockContextPause), token);
    self->sendContext(false);
  });
}

}  // namespace brimlock::host
