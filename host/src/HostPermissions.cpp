#include "host/onboarding/HostPermissions.hpp"

namespace brimlock::host {

ScreenCaptureStatus screenCaptureStatus(const platform::permissions::Permissions& permissions,
                                        const platform::windowserver::WindowServer& windows, int ownPid) {
  if (permissions.screenCapturePreflight()) return ScreenCaptureStatus::granted;
  for (const auto& w : windows.windowList(true)) {
    if (w.ownerPid == ownPid || w.ownerName == "Window Server" || w.ownerName == "Dock") continue;
    if (w.name && !w.name->empty()) return ScreenCaptureStatus::needsRelaunch;
  }
  return ScreenCaptureStatus::missing;
}

}  // namespace brimlock::host
