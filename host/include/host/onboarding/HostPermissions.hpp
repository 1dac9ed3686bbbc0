#pragma once
// The permission probes and System Settings links the whole host uses:
// Accessibility, Screen Recording (with its window-name test), system-audio
// capture through the privacy database, the Settings panes, and the relaunch
// that puts a new Screen Recording grant into effect.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/onboarding/HostPermission.hpp"
#include "host/onboarding/OptionalPermissionRequests.hpp"
#include "host/onboarding/PermissionPage.hpp"
#include "platform/defaults/Value.hpp"
#include "platform/permissions/Permissions.hpp"
#include "platform/system/Application.hpp"
#include "platform/system/Bundle.hpp"
#include "platform/system/System.hpp"
#include "platform/windowserver/WindowServer.hpp"
#include "platform/workspace/Workspace.hpp"

namespace brimlock::host {

struct HostPlatform;

namespace HostPermissions {

// `needsRelaunch`: Screen Recording is allowed in System Settings but only a
// new process gets it.
enum class Status { granted, missing, needsRelaunch };

// The trusted-accessibility-client test, without a prompt.
Status accessibilityStatus(const platform::permissions::Permissions& permissions);

// Granted when the preflight says so; otherwise needs-relaunch when an
// on-screen window reveals its name to this process (revealsWindowName),
// else missing. One read of the window list.
Status screenCaptureStatus(const platform::permissions::Permissions& permissions,
                           const platform::windowserver::WindowServer& windows,
                           platform::workspace::Workspace& workspace, int ownPid);
Status screenCaptureStatus(const HostPlatform& platform);

// One entry of the window list proves the grant: it has a 32-bit owner pid
// that is not ours, is not the window server's or the Dock's, and carries a
// name. A missing owner name does not exclude it.
bool revealsWindowName(const platform::defaults::Dictionary& window, int ownPid,
                       platform::workspace::Workspace& workspace);

// The system's version as (major, minor) from its text ("Version 14.5
// (Build 23F79)"); (0, 0) when it has none.
std::pair<int, int> systemVersion(std::string_view text);

// macOS 14.2 or later and the privacy preflight resolves: the management
// page lists system-audio capture.
bool audioCaptureAvailable(const platform::system::System& system,
                           const platform::permissions::Permissions& permissions);
// Granted when there is nothing to ask for, else the preflight's 0.
Status audioCaptureStatus(const platform::system::System& system,
                          const platform::permissions::Permissions& permissions);
// Both private functions resolve and the user has not been asked (preflight 2).
bool audioCaptureUndetermined(const platform::permissions::Permissions& permissions);

// "x-apple.systempreferences:com.apple.preference.security?" + anchor.
void openSecurityPane(platform::workspace::Workspace& workspace, std::string_view anchor);
void openSettings(HostPermission permission, platform::workspace::Workspace& workspace,
                  const platform::system::Bundle& bundle);

// The relaunch's shell arguments: the script waits until process `pid` has
// gone, then starts `path` (ours: the executable; the Mac opens the bundle).
// Pid and path are the script's arguments, never part of its text.
std::vector<std::string> relaunchArguments(int pid, const std::string& path);
// Starts that shell (a failure is ignored), then terminates the application.
void relaunchApp(platform::system::System& system, platform::system::Application& application);

}  // namespace HostPermissions

// The required permissions not in effect, accessibility first.
std::vector<HostPermission> missingRequired(HostPermissions::Status control, HostPermissions::Status screen);

}  // namespace brimlock::host
