#pragma once
// Software updates: the owner of the update framework's controller, its
// delegate, and the state the update settings and the check command show.
// Updates exist only in the distribution edition and never under the test
// environment; no check or install goes ahead while the host is busy (a
// session, a hold, a pending request, an invitation, a relock, a settling
// stage window) or once a relaunch has been announced.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Runtime.hpp"
#include "platform/system/Published.hpp"
#include "platform/updater/Updater.hpp"

namespace platform::system {
class Bundle;
class System;
}  // namespace platform::system

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

class HostModel;
struct HostPlatform;

// True only for the bundle identifier "app.brimlock.host" outside the test environment.
bool updatesAvailable(const platform::system::Bundle& bundle, const platform::system::System& system);

// "Tovik <short version> (<build>)", "—" for an entry that is missing or not text.
std::string versionLabel(const platform::system::Bundle& bundle);

// A text of the strings table "Updates" in the selected language (the key when missing).
std::string updatesText(std::string_view key);

inline constexpr std::string_view updatesErrorDomain = "app.brimlock.host.updates";

class MacUpdates final : public ObservableObject, private platform::updater::UpdaterDelegate {
 public:
  MacUpdates(Weak<HostModel> host, HostPlatform& platform);
  ~MacUpdates() override;

  Weak<MacUpdates> weak() const { return anchor_.weak(); }

  Weak<HostModel> host;
  std::unique_ptr<platform::updater::Updater> controller;
  Published<bool> ready{*this, false};
  Published<bool> checks{*this, false};
  Published<bool> downloads{*this, false};
  Published<bool> relaunching{*this, false};

  // The start task's body: 5 s on the continuous clock (a cancelled sleep
  // ends early and the rest runs all the same), then the controller, unless
  // the host is gone, the other edition runs or a controller exists.
  QCoro::Task<void> begin(platform::CancelToken token);
  void checkNow();
  void setChecks(bool on);
  void setDownloads(bool on);

  // The refusal error, or none when a check or an install may go ahead.
  std::optional<platform::updater::UpdateError> refuseWhenBusy() const;
  bool shouldRelaunch() const;
  // The check command is enabled.
  bool canCheck() const;

 private:
  std::optional<platform::updater::UpdateError> mayPerformUpdateCheck() override { return refuseWhenBusy(); }
  std::optional<platform::updater::UpdateError> mayProceedWithUpdate() override { return refuseWhenBusy(); }
  bool shouldRelaunchApplication() override { return shouldRelaunch(); }
  void willRelaunchApplication() override { relaunching = true; }
  void didAbortWithError(const platform::updater::UpdateError&) override { relaunching = false; }
  void mirror();

  HostPlatform& platform_;
  platform::Subscription binding_;
  WeakAnchor<MacUpdates> anchor_{this};
};

}  // namespace brimlock::host
