#pragma once
// The permission probes of start-up, and the onboarding state the host owns.

#include <string_view>

#include "platform/permissions/Permissions.hpp"
#include "platform/windowserver/WindowServer.hpp"
#include "platform/workspace/Workspace.hpp"

namespace brimlock::host {

enum class ScreenCaptureStatus { granted, needsRelaunch, missing };

// Granted when the preflight says so; otherwise needs-relaunch when some
// on-screen window of another process (not the window server, not the Dock)
// shows its name (the grant is there but not yet in effect), else missing.
ScreenCaptureStatus screenCaptureStatus(const platform::permissions::Permissions& permissions,
                                        const platform::windowserver::WindowServer& windows, int ownPid);

// Opens the Privacy & Security pane of System Settings at `anchor`
// ("Privacy_ScreenCapture", "Privacy_LocalNetwork", ...).
void openSecurityPane(platform::workspace::Workspace& workspace, std::string_view anchor);

// The page of the setup flow that the panel shows.
enum class PermissionPage { onboarding, management };

// The one-shot requests for notifications, local network and audio capture
// (they come with onboarding).
struct OptionalPermissionRequests {
  bool running = false;
  bool attempted = false;
  bool discovery = false;
};

}  // namespace brimlock::host
