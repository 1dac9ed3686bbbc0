// The launcher's object: creation, the reply gate, the request dispatch and
// the reset at the end of a session.

#include "host/launcher/AppLauncher.hpp"

#include <cmath>
#include <type_traits>

#include "brimlock/systemlog.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;
using protocol::LauncherReply;
using protocol::LauncherRequest;

namespace {

constexpr std::string_view noRecording = "Mac 上的 Tovik 没有“录屏与系统录音”权限，窗口没有缩略图。";
constexpr std::size_t maxImageTasks = 4;
constexpr std::string_view touchBarUnavailable = "Touch Bar 暂时不可用。";

}  // namespace

// --- FocusWatch --------------------------------------------------------------------

std::unique_ptr<FocusWatch> FocusWatch::make(ax::Accessibility& accessibility, int pid, std::function<void()> changed) {
  std::unique_ptr<FocusWatch> watch(new FocusWatch(pid, accessibility.application(pid), std::move(changed)));
  auto observer = accessibility.makeObserver(pid, [](ax::Element, const std::string&, void* reference) {
    // The source sits on the main run loop: this is the main actor.
    if (auto* w = static_cast<FocusWatch*>(reference)) w->changed();
  });
  if (!observer || !*observer) return nullptr;
  if ((*observer)->addNotification(watch->element, "AXFocusedUIElementChanged", watch.get()) != ax::Error::success)
    return nullptr;
  (*observer)->attachToMainRunLoop();
  watch->observer = std::move(*observer);
  return watch;
}

void FocusWatch::stop() {
  if (!observer) return;
  observer->removeNotification(element, "AXFocusedUIElementChanged");
  observer->detachFromMainRunLoop();
  observer.reset();
}

// --- creation ------------------------------------------------------------------------

AppLauncher::AppLauncher(HostPlatform& platform, DisplayID display, std::weak_ptr<PhoneStage> stage, Valid valid,
                         Send send)
    : MacLauncher(std::move(valid), std::move(send)),
      display(display),
      stage(std::move(stage)),
      menus(platform.accessibility),
      dockMenus(platform.workspace, platform.accessibility, platform.runtime),
      platform_(platform),
      runtime_(platform.runtime),
      queries_(platform.windows.privateCalls()) {}

AppLauncher::~AppLauncher() = default;

std::shared_ptr<AppLauncher> AppLauncher::make(HostPlatform& platform, DisplayID display,
                                               std::weak_ptr<PhoneStage> stage, Valid valid, Send send, Hub* hub) {
  std::shared_ptr<AppLauncher> launcher(
      new AppLauncher(platform, display, std::move(stage), std::move(valid), std::move(send)));
  launcher->hub = hub;
  if (auto s = launcher->stage.lock()) {
    s->awaiting = [weak = launcher->weak()](std::optional<std::string> app) {
      if (auto self = weak.lock()) self->reply(LauncherReply::Awaiting{std::move(app)});
    };
    s->noWindow = [weak = launcher->weak()](std::string app) {
      if (auto self = weak.lock()) self->reply(LauncherReply::NoWindowOpened{std::move(app)});
    };
  }
  return launcher;
}

LauncherFactory AppLauncher::factory(HostPlatform& platform, Hub* hub) {
  return [&platform, hub](DisplayID display, std::weak_ptr<PhoneStage> stage, Valid valid,
                          Send send) -> std::shared_ptr<MacLauncher> {
    return make(platform, display, std::move(stage), std::move(valid), std::move(send), hub);
  };
}

// --- the gate --------------------------------------------------------------------------

bool AppLauncher::usable() const {
  return isActive && valid && valid() && platform_.permissions.accessibilityTrusted();
}

bool AppLauncher::reply(const LauncherReply& answer, const Token& token) {
  if (!usable() || token.isCancelled()) return false;
  return send(answer);
}

void AppLauncher::restartTask(std::optional<Task>& slot,
                              std::function<QCoro::Task<void>(std::shared_ptr<AppLauncher>, Token)> body) {
  if (slot) slot->cancel();
  slot = Task::start(
      [weak = weak(), body = std::move(body)](Token token) -> QCoro::Task<void> {
        if (auto self = weak.lock()) co_await body(std::move(self), std::move(token));
      },
      runtime_);
}

// --- dispatch ------------------------------------------------------------------------

void AppLauncher::handle(const LauncherRequest& request) {
  if (usable()) return dispatch(request);
  const bool catalogKind = std::holds_alternative<LauncherRequest::Command::Catalog>(request.command) ||
                           std::holds_alternative<LauncherRequest::Command::CatalogIcons>(request.command);
  if (!catalogKind || !isActive) return;  // dropped unanswered
  // A catalog asked for while the session settles is served once it can be.
  Task::start(
      [weak = weak(), request](Token token) -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        if (co_await self->waitUntilReady(token)) self->handle(request);
      },
      runtime_);
}

void AppLauncher::dispatch(const LauncherRequest& request) {
  using C = LauncherRequest::Command;
  std::visit(
      [&](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, C::Catalog>) {
          startCatalog(request.id);
        } else if constexpr (std::is_same_v<T, C::CatalogIcons>) {
          auto& held = phoneIcons ? *phoneIcons : phoneIcons.emplace();
          const auto count = std::min(command.cached.size(), protocol::LauncherIcons::maxCached);
          for (std::size_t i = 0; i < count; ++i)
            if (auto key = protocol::LauncherIcons::valid(command.cached[i])) held.insert(std::move(*key));
          startCatalog(request.id);
        } else if constexpr (std::is_same_v<T, C::Image>) {
          if (imageTasks.size() >= maxImageTasks)
            reply(LauncherReply::Image{request.id, command.item, std::nullopt});
          else
            startImage(request.id, command.item);
        } else if constexpr (std::is_same_v<T, C::CancelSelection>) {
          if (selection && *selection == command.request && actionTask) actionTask->cancel();
        } else if constexpr (std::is_same_v<T, C::LeaveText>) {
          leaveText();
        } else if constexpr (std::is_same_v<T, C::Select>) {
          startSelection(request.id, command.item);
        } else if constexpr (std::is_same_v<T, C::CloseActive>) {
          closeActive(request.id);
        } else if constexpr (std::is_same_v<T, C::Close>) {
          close(request.id, command.window);
        } else if constexpr (std::is_same_v<T, C::Resize>) {
          resize(request, static_cast<int>(command.viewport.width), static_cast<int>(command.viewport.height));
        } else if constexpr (std::is_same_v<T, C::Menu>) {
          menu(request.id, command.app, command.parent);
        } else if constexpr (std::is_same_v<T, C::Perform>) {
          perform(request.id, command.app, command.command);
        } else if constexpr (std::is_same_v<T, C::DockMenu>) {
          dockMenu(request.id, command.app);
        } else if constexpr (std::is_same_v<T, C::PerformDock>) {
          performDock(request.id, command.app, command.command);
        } else if constexpr (std::is_same_v<T, C::TouchBar>) {
          followTouchBar(command.follow);
        } else if constexpr (std::is_same_v<T, C::PressTouchBar>) {
          const auto s = stageNow();
          if (!touchBarReader || (s && s->changing())) return fail(request.id, touchBarUnavailable);
          if (s) s->expectNewWindow();
          runTouchBarAction(
              request.id, touchBarReader,
              [reader = touchBarReader, path = command.path, pid = command.pid] { return reader->press(path, pid); });
        } else if constexpr (std::is_same_v<T, C::SetTouchBar>) {
          if (!touchBarReader || !std::isfinite(command.value)) return fail(request.id, touchBarUnavailable);
          runTouchBarAction(request.id, touchBarReader,
                            [reader = touchBarReader, path = command.path, pid = command.pid, value = command.value] {
                              return reader->setValue(value, path, pid);
                            });
        }
        // Unlock, displays and the display choice are the host's; supplemental
        // data is nobody's.
      },
      static_cast<const C::Cases&>(request.command));
}

void AppLauncher::startCatalog(const Uuid& request) {
  if (!platform_.permissions.screenCapturePreflight()) reply(LauncherReply::Notice{std::string(noRecording)});
  restartTask(catalogTask, [request](std::shared_ptr<AppLauncher> self, Token token) -> QCoro::Task<void> {
    co_await self->pushCatalog(request, std::move(token));
  });
}

void AppLauncher::startImage(const Uuid& request, const Uuid& target) {
  imageTasks[request] = Task::start(
      [weak = weak(), request, target](Token token) -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto bytes = co_await self->imageData(target, token);
        self->reply(LauncherReply::Image{request, target, std::move(bytes)}, token);
        self->imageTasks.erase(request);
      },
      runtime_);
}

// --- reset ------------------------------------------------------------------------

void AppLauncher::reset() {
  isActive = false;
  auto& workspace = platform_.workspace;
  if (!workspace.isVoiceOverEnabled() && !workspace.isSwitchControlEnabled())
    for (auto pid : treesOn) {
      auto& accessibility = platform_.accessibility;
      const auto element = accessibility.application(pid);
      accessibility.setMessagingTimeout(element, 0.2f);
      accessibility.setAttribute(element, "AXManualAccessibility", false);
    }
  treesOn.clear();
  pointerField.reset();
  if (auto s = stageNow()) s->stopFollowing();
  for (auto* slot : {&focusTask, &catalogTask, &actionTask, &caretTask, &lockWatch})
    if (*slot) (*slot)->cancel();
  if (focusWatch) focusWatch->stop();
  focusWatch.reset();
  if (queuedResize) queuedResize->cancel();
  // Following the Touch Bar ends with the session.
  followTouchBar(false);
  for (auto& [id, task] : imageTasks) task.cancel();
  imageTasks.clear();
  thumbnails.clear();
  menus.clear();
  dockMenus.clear();
}

}  // namespace brimlock::host
