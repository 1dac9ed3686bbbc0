#pragma once
// The model behind the two permission pages (one per shown page): it probes
// the permissions every 0.65 s while its page is shown, remembers the two
// start-up choices of the onboarding page (open at login, keep the Mac
// awake), sends the user to System Settings with the guide beside it or
// raises the system's prompt where there is one, notices when the guided
// permission took effect, and ends onboarding through
// HostModel::finishSetup() once both required permissions are in effect.
//
// Guidance is idle, in System Settings (guide shown) or prompting; every way
// out goes through stopGuiding(), which also replaces the token, so that a
// prompt's late answer changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QCoro/QCoroTask>

#include "connectivity/signalling/LocalDiscovery.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "host/onboarding/PermissionGuide.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/loginitems/LoginItems.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Published.hpp"

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

class HostModel;
struct HostPlatform;

class SetupFlow final : public ObservableObject {
 public:
  using Status = HostPermissions::Status;
  using AuthorizationStatus = platform::notifications::AuthorizationStatus;
  // Makes the guide's panel for a permission; `skip` is its back button.
  using PanelMaker = std::function<std::unique_ptr<GuidePanel>(HostPermission, std::function<void()> skip)>;

  static constexpr std::string_view setupRemainingKey = "brimlock.host.setupRemaining";
  static constexpr std::string_view loginConfiguredKey = "brimlock.host.loginConfigured";
  static constexpr std::string_view setupCompletedKey = "brimlock.host.setupCompleted";
  static constexpr platform::Duration pace = std::chrono::milliseconds(650);

  // Probes Screen Recording, Accessibility and audio at once, so the first
  // frame shows the current states.
  explicit SetupFlow(HostPlatform& platform, PanelMaker makePanel = {});
  ~SetupFlow();

  Weak<SetupFlow> weak() const { return anchor_.weak(); }

  Published<bool> login{*this, true};
  Published<bool> awake{*this, true};
  Published<std::optional<std::string>> issue{*this};
  Published<std::optional<HostPermission>> current{*this};
  Published<AuthorizationStatus> notification{*this, AuthorizationStatus::notDetermined};
  Published<Status> screen{*this, Status::missing};
  Published<Status> control{*this, Status::missing};
  Published<Status> audio{*this, Status::missing};
  PermissionGuide permissionGuide;
  std::unique_ptr<connectivity::LocalDiscovery> discovery;
  bool guidingInSettings = false;
  std::uint64_t token = 0;
  platform::TaskSlot request;

  // The page's task: returns when cancelled, when the host no longer shows
  // `page`, or when onboarding finished.
  QCoro::Task<void> monitor(Weak<HostModel> host, PermissionPage page, platform::CancelToken cancel);
  QCoro::Task<void> refresh(bool includeOptional, platform::CancelToken cancel = {});
  void saveChoices();
  // (login, awake): a stored choice wins; else login when never configured
  // or enabled now, awake from "keepAwake" (true when absent).
  static std::pair<bool, bool> storedChoices(platform::loginitems::Status status,
                                             const platform::defaults::UserDefaults& defaults);
  void stopGuiding();
  // A row's action: relaunch for a Screen Recording grant not yet in effect,
  // else the prompt or System Settings with the guide.
  void guide(HostPermission permission);
  bool isGranted(HostPermission permission) const;
  bool isReady() const { return missingRequired(*control, *screen).empty(); }
  std::string subtitle(PermissionPage page) const;

 private:
  void guideInSettings(HostPermission permission);

  HostPlatform& platform_;
  PanelMaker makePanel_;
  WeakAnchor<SetupFlow> anchor_{this};
};

}  // namespace brimlock::host
