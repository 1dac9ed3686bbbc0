#include "host/onboarding/OptionalPermissionRequests.hpp"

#include "host/HostModel.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "host/onboarding/OneAnswer.hpp"

namespace brimlock::host {

namespace {
constexpr std::string_view xcTestKey = "XCTestConfigurationFilePath";
constexpr auto quietStep = platform::seconds(0.45);
constexpr auto browseTime = platform::seconds(1);
using platform::notifications::AuthorizationStatus;

QCoro::Task<std::optional<AuthorizationStatus>> notificationStatus(HostPlatform& platform,
                                                                   platform::CancelToken token) {
  OneAnswer<AuthorizationStatus> answer(platform.runtime.main());
  platform.userNotifications.getAuthorizationStatus(answer.callback());
  co_return co_await answer.wait(token);
}
}  // namespace

std::vector<HostPermission> OptionalPermissionRequests::pending(AuthorizationStatus notificationStatus,
                                                                bool audioUndetermined, bool hasListener,
                                                                const std::set<HostPermission>& attempted) {
  std::vector<HostPermission> list;
  if (!hasListener) list.push_back(HostPermission::network);
  if (notificationStatus == AuthorizationStatus::notDetermined) list.push_back(HostPermission::notices);
  if (audioUndetermined) list.push_back(HostPermission::audio);
  std::erase_if(list, [&](HostPermission p) { return attempted.contains(p); });
  return list;
}

QCoro::Task<bool> OptionalPermissionRequests::awaitQuietMoment(Weak<HostModel> host, platform::CancelToken token) {
  if (token.isCancelled()) co_return false;
  for (;;) {
    auto* model = host.lock();
    if (!model) co_return false;
    if (!co_await model->platform().runtime.sleep(quietStep, token)) co_return false;
    model = host.lock();
    if (!model) co_return false;
    if (*model->setupPage == PermissionPage::management || *model->setupDeferred || *model->sharing ||
        *model->preparing)
      co_return false;
    if (model->platform().application.isActiveWithKeyWindow()) co_return true;
    if (token.isCancelled()) co_return false;
  }
}

QCoro::Task<void> OptionalPermissionRequests::requestIfNeeded(Weak<HostModel> host, platform::CancelToken token) {
  auto* model = host.lock();
  if (!model || running) co_return;
  auto& platform = model->platform();
  if (platform.system.environment(xcTestKey)) co_return;  // nothing is asked under the test environment
  running = true;
  // Whatever ends the run, it ends here: not running, the browse stopped.
  // (The requests live in the model: once it is gone there is nothing to reset.)
  struct End {
    Weak<HostModel> host;
    ~End() {
      if (auto* m = host.lock()) {
        m->optionalRequests.running = false;
        m->optionalRequests.discovery.reset();
      }
    }
  } end{host};

  const auto status = co_await notificationStatus(platform, token);
  if (!status || !host.lock()) co_return;
  const bool audioPossible =
      HostPermissions::systemVersion(platform.system.operatingSystemVersion()) >= std::pair{14, 2} &&
      HostPermissions::audioCaptureUndetermined(platform.permissions);
  const auto list = pending(*status, audioPossible, model->listener != nullptr, attempted);
  for (auto permission : list) {
    if (!co_await awaitQuietMoment(host, token)) co_return;
    model = host.lock();
    if (!model) co_return;
    attempted.insert(permission);
    switch (permission) {
      case HostPermission::notices: {
        auto again = co_await notificationStatus(platform, token);
        if (!again) co_return;
        if (*again == AuthorizationStatus::notDetermined) {
          OneAnswer<bool> answer(platform.runtime.main());
          platform.userNotifications.requestAuthorization(answer.callback());
          if (!co_await answer.wait(token)) co_return;
        }
        break;
      }
      case HostPermission::audio:
        if (HostPermissions::audioCaptureUndetermined(platform.permissions)) {
          OneAnswer<bool> answer(platform.runtime.main());
          if (platform.permissions.requestAudioCapture(answer.callback()))
            if (!co_await answer.wait(token)) co_return;
        }
        break;
      case HostPermission::network:
        if (!model->listener) {
          discovery = std::make_unique<connectivity::LocalDiscovery>([](auto) {}, [](auto) {}, [](auto) {});
          if (!co_await platform.runtime.sleep(browseTime, token)) co_return;
        }
        break;
      case HostPermission::accessibility:
      case HostPermission::screen: break;
    }
    if (!host.lock()) co_return;
  }
}

}  // namespace brimlock::host
