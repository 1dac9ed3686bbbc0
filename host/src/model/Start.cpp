// The start of the host when the panel first appears: the edition guard, the
// software updates, the setup state and the services.

#include "host/HostModel.hpp"
#include "host/MacUpdates.hpp"

namespace brimlock::host {

namespace {
constexpr std::string_view xcTestKey = "XCTestConfigurationFilePath";

bool screenCaptureGranted(const HostPlatform& platform) {
  return HostPermissions::screenCaptureStatus(platform) == HostPermissions::Status::granted;
}
}  // namespace

// didStart_ is set after the edition guard, so a start blocked by the other running edition can be
// tried again once that one has quit. Under XCTest the guard is skipped.
void HostModel::start() {
  if (didStart_) return;
  const auto& system = platform_.system;
  const bool underTest = system.environment(xcTestKey).has_value();
  if (!underTest) {
    if (auto own = platform_.bundle.identifier())
      if (auto edition = session::hostEdition(*own)) {
        const auto other = session::other(*edition);
        for (const auto& app : platform_.workspace.runningApplications(rawValue(other))) {
          if (!app->isTerminated()) {
            blockedByEdition = other;
            return;
          }
        }
      }
  }
  blockedByEdition = std::nullopt;
  didStart_ = true;

  auto& updates = softwareUpdates();
  if (updatesAvailable(platform_.bundle, system) && !updates.controller) {
    auto weakUpdates = updates.weak();
    // The task holds the updater weakly and does nothing if it is gone by the time it runs.
    updatesStart_.start(
        [weakUpdates](platform::CancelToken token) -> QCoro::Task<void> {
          if (auto* u = weakUpdates.lock()) co_await u->begin(token);
        },
        platform_.runtime);
  }

  const bool deferred = !(platform_.permissions.accessibilityTrusted() && screenCaptureGranted(platform_));
  setupDeferred = deferred;
  if (deferred) setupPage = PermissionPage::onboarding;
  // The services start even with setup deferred, so phones can be paired meanwhile. They come
  // before finishSetup because a successful start clears statusMessage, which would wipe a
  // login-item message set there.
  startServices();
  if (!*setupDeferred) finishSetup();
}

// Reads the permissions afresh and changes nothing, unlike recheckPermissions. It stays false
// after both are granted until recheckPermissions has lifted setupDeferred.
bool HostModel::remoteReady() const {
  return !*setupDeferred && platform_.permissions.accessibilityTrusted() && screenCaptureGranted(platform_);
}

bool HostModel::recheckPermissions() {
  if (!platform_.permissions.accessibilityTrusted()) return false;
  if (!screenCaptureGranted(platform_)) return false;
  if (*setupDeferred) {
    setupDeferred = false;
    // The advert carries setupPending, which has just changed.
    refreshAdvert();
    if (listener_ && !*sharing && !*preparing) statusMessage = std::nullopt;
  }
  return true;
}

}  // namespace brimlock::host
