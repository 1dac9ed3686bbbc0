#include "host/onboarding/SetupFlow.hpp"

#include "host/HostModel.hpp"
#include "host/onboarding/OneAnswer.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

namespace {
platform::loginitems::Status loginStatus(const HostPlatform& platform) {
  return platform.loginItems ? platform.loginItems->status() : platform::loginitems::Status::notFound;
}
}  // namespace

SetupFlow::SetupFlow(HostPlatform& platform, PanelMaker makePanel)
    : permissionGuide(platform), platform_(platform), makePanel_(std::move(makePanel)) {
  screen.initialize(HostPermissions::screenCaptureStatus(platform));
  control.initialize(HostPermissions::accessibilityStatus(platform.permissions));
  audio.initialize(HostPermissions::audioCaptureStatus(platform.system, platform.permissions));
}

SetupFlow::~SetupFlow() {
  request.cancel();
}

std::pair<bool, bool> SetupFlow::storedChoices(platform::loginitems::Status status,
                                               const platform::defaults::UserDefaults& defaults) {
  const auto configured = defaults.object(loginConfiguredKey);
  const bool loginConfigured = configured && configured->as<bool>().value_or(false);
  const bool loginDefault = !loginConfigured || status == platform::loginitems::Status::enabled;
  const auto keep = defaults.object("keepAwake");
  const bool awakeDefault = keep && keep->is<bool>() ? *keep->as<bool>() : true;
  bool login = loginDefault, awake = awakeDefault;
  if (auto stored = defaults.object(setupRemainingKey))
    if (const auto* d = std::get_if<platform::defaults::Dictionary>(&*stored)) {
      if (auto it = d->find("login"); it != d->end() && it->second.is<bool>()) login = *it->second.as<bool>();
      if (auto it = d->find("awake"); it != d->end() && it->second.is<bool>()) awake = *it->second.as<bool>();
    }
  return {login, awake};
}

void SetupFlow::saveChoices() {
  platform_.defaults.set(setupRemainingKey, platform::defaults::Dictionary{{"login", *login}, {"awake", *awake}});
}

bool SetupFlow::isGranted(HostPermission permission) const {
  switch (permission) {
    case HostPermission::accessibility: return *control == Status::granted;
    case HostPermission::screen: return *screen == Status::granted;
    case HostPermission::audio: return *audio == Status::granted;
    case HostPermission::notices:
      return *notification == AuthorizationStatus::authorized || *notification == AuthorizationStatus::provisional;
    case HostPermission::network: return false;  // no probe: its row stays actionable
  }
  return false;
}

std::string SetupFlow::subtitle(PermissionPage page) const {
  if (*current) return instructions(**current);
  if (*screen == Status::needsRelaunch) return XText::text("录屏已允许，重新打开 Tovik 后生效。其他设置会保留。");
  if (page == PermissionPage::management) return XText::text("管理远程连接、声音和通知。可选权限不影响启动主机。");
  const auto missing = missingRequired(*control, *screen);
  if (missing.empty()) return XText::text("已准备好，正在进入连接概览…");
  if (missing.size() == 1) return XText::text("还需开启「%1$@」即可开始。", title(missing.front()));
  return XText::text("两项权限生效后，将自动进入连接概览。");
}

void SetupFlow::stopGuiding() {
  guidingInSettings = false;
  discovery.reset();
  request.cancel();
  request.clear();
  ++token;
  permissionGuide.close();
  if (*current) current = std::nullopt;
}

void SetupFlow::guide(HostPermission permission) {
  stopGuiding();
  if (permission == HostPermission::screen && *screen == Status::needsRelaunch) {
    HostPermissions::relaunchApp(platform_.system, platform_.application);
    return;
  }
  current = permission;
  const auto kept = token;
  switch (permission) {
    case HostPermission::accessibility:
    case HostPermission::screen: break;
    case HostPermission::network:
      // Browsing for our own service is how the Local Network prompt is raised.
      discovery = std::make_unique<connectivity::LocalDiscovery>([](auto) {}, [](auto) {}, [](auto) {});
      break;
    case HostPermission::audio:
      if (HostPermissions::audioCaptureUndetermined(platform_.permissions)) {
        auto self = weak();
        auto& main = platform_.runtime.main();
        const bool asked = platform_.permissions.requestAudioCapture([self, kept, &main](bool) {
          main.post([self, kept] {
            auto* flow = self.lock();
            if (!flow || flow->token != kept) return;
            flow->audio = HostPermissions::audioCaptureStatus(flow->platform_.system, flow->platform_.permissions);
            flow->stopGuiding();
          });
        });
        if (asked) return;
      }
      break;
    case HostPermission::notices:
      if (*notification == AuthorizationStatus::notDetermined) {
        auto self = weak();
        auto& platform = platform_;
        request.start(
            [self, kept, &platform](platform::CancelToken cancel) -> QCoro::Task<void> {
              OneAnswer<AuthorizationStatus> first(platform.runtime.main());
              platform.userNotifications.getAuthorizationStatus(first.callback());
              auto status = co_await first.wait(cancel);
              if (!status) co_return;
              if (*status == AuthorizationStatus::notDetermined) {
                OneAnswer<bool> asked(platform.runtime.main());
                platform.userNotifications.requestAuthorization(asked.callback());
                if (!co_await asked.wait(cancel)) co_return;
                OneAnswer<AuthorizationStatus> again(platform.runtime.main());
                platform.userNotifications.getAuthorizationStatus(again.callback());
                status = co_await again.wait(cancel);
                if (!status) co_return;
              }
              auto* flow = self.lock();
              if (!flow || flow->token != kept) co_return;
              flow->notification = *status;
              flow->stopGuiding();
            },
            platform_.runtime);
        return;
      }
      break;
  }
  guideInSettings(permission);
}

void SetupFlow::guideInSettings(HostPermission permission) {
  guidingInSettings = true;
  HostPermissions::openSettings(permission, platform_.workspace, platform_.bundle);
  if (!makePanel_) return;
  auto self = weak();
  auto& workspace = platform_.workspace;
  permissionGuide.setPanel(makePanel_(permission, [self, &workspace] {
    if (auto* flow = self.lock()) flow->stopGuiding();
    workspace.activateSelf();
  }));
  permissionGuide.update();
}

QCoro::Task<void> SetupFlow::refresh(bool includeOptional, platform::CancelToken cancel) {
  screen = HostPermissions::screenCaptureStatus(platform_);
  control = HostPermissions::accessibilityStatus(platform_.permissions);
  if (!includeOptional) co_return;
  audio = HostPermissions::audioCaptureStatus(platform_.system, platform_.permissions);
  auto self = weak();
  OneAnswer<AuthorizationStatus> answer(platform_.runtime.main());
  platform_.userNotifications.getAuthorizationStatus(answer.callback());
  auto status = co_await answer.wait(cancel);
  if (auto* flow = self.lock(); flow && status) flow->notification = *status;
}

QCoro::Task<void> SetupFlow::monitor(Weak<HostModel> host, PermissionPage page, platform::CancelToken cancel) {
  auto self = weak();
  {
    const auto [storedLogin, storedAwake] = storedChoices(loginStatus(platform_), platform_.defaults);
    login = storedLogin;
    awake = storedAwake;
  }
  auto& runtime = platform_.runtime;
  for (;;) {
    if (cancel.isCancelled()) co_return;
    co_await refresh(page == PermissionPage::management, cancel);
    auto* flow = self.lock();
    auto* model = host.lock();
    if (!flow || !model || cancel.isCancelled() || *model->setupPage != page) co_return;
    if (page == PermissionPage::onboarding && isReady()) {
      const auto guided = *current;
      saveChoices();
      if (model->finishSetup()) {
        stopGuiding();
        if (guided) platform_.workspace.activateSelf();  // back in front of System Settings
        co_return;
      }
    }
    if (auto guided = *current) {
      if (!isGranted(*guided) && !(*guided == HostPermission::screen && *screen == Status::needsRelaunch)) {
        permissionGuide.update();
      } else {
        stopGuiding();
        platform_.workspace.activateSelf();
      }
    }
    if (!co_await runtime.sleep(pace, cancel)) co_return;
    if (!self.lock()) co_return;
  }
}

}  // namespace brimlock::host
