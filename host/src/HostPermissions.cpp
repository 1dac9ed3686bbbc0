/*
 * Reports whether screen capture is granted, missing or waiting for a relaunch, and opens a chosen
 * anchor of the system's security settings.
 */
#include "host/onboarding/HostPermissions.hpp"

#include <string>

namespace brimlock::host {

ScreenCaptureStatus screenCaptureStatus(const platform::permissions::Permissions& permissions,
                                        const platform::windowserver::WindowServer& windows, int ownPid) {
  if (permissions.screenCapturePreflight()) return ScreenCaptureStatus::granted;
  for (const auto& w : windows.windowList(true)) {
    if (w.ownerPid == ownPid || w.ownerName == "Window Server" || w.ownerName == "Dock") continue;
    // macOS withholds other processes' window titles until capture is allowed, so one readable
    // title contradicts the failed preflight and points to a relaunch.
    if (w.name && !w.name->empty()) return ScreenCaptureStatus::needsRelaunch;
  }
  return ScreenCaptureStatus::missing;
}

void openSecurityPane(platform::workspace::Workspace& workspace, std::string_view anchor) {
  workspace.open("x-apple.systempreferences:com.apple.preference.security?" + std::string(anchor));
}

}  // namespace brimlock::host
