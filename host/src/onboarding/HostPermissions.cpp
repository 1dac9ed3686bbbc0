#include "host/onboarding/HostPermissions.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "host/HostPlatform.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

std::string_view rawValue(HostPermission permission) {
  switch (permission) {
    case HostPermission::accessibility: return "accessibility";
    case HostPermission::screen: return "screen";
    case HostPermission::network: return "network";
    case HostPermission::audio: return "audio";
    case HostPermission::notices: return "notices";
  }
  return {};
}

std::optional<HostPermission> hostPermission(std::string_view raw) {
  for (auto p : allHostPermissions)
    if (rawValue(p) == raw) return p;
  return std::nullopt;
}

std::string title(HostPermission permission) {
  switch (permission) {
    case HostPermission::accessibility: return XText::text("辅助功能");
    case HostPermission::screen: return XText::text("屏幕录制");
    case HostPermission::network: return XText::text("本地网络");
    case HostPermission::audio: return XText::text("系统录音");
    case HostPermission::notices: return XText::text("通知");
  }
  return {};
}

std::string purpose(HostPermission permission) {
  switch (permission) {
    case HostPermission::accessibility: return XText::text("用手机点按、打字和切换窗口");
    case HostPermission::screen: return XText::text("让手机实时显示这台 Mac 的画面");
    case HostPermission::network: return XText::text("连接同一网络中的手机，授权以系统设置为准");
    case HostPermission::audio: return XText::text("把声音送到手机，Mac 扬声器暂时静音");
    case HostPermission::notices: return XText::text("接收配对和连接请求");
  }
  return {};
}

std::string instructions(HostPermission permission) {
  switch (permission) {
    case HostPermission::accessibility:
    case HostPermission::screen: return XText::text("打开 Tovik 旁的开关，按系统提示确认。");
    case HostPermission::network: return XText::text("打开 Tovik 或 BrimlockHost 旁的开关。");
    case HostPermission::audio: return XText::text("在「录屏与系统录音」中，允许 Tovik 仅录制系统音频。");
    case HostPermission::notices: return XText::text("在「通知」中选择 Tovik，打开「允许通知」。");
  }
  return {};
}

bool isRequired(HostPermission permission) {
  return permission == HostPermission::accessibility || permission == HostPermission::screen;
}

namespace {
constexpr std::string_view securityPane = "x-apple.systempreferences:com.apple.preference.security?";
constexpr std::string_view notificationSettings =
    "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=";
}  // namespace

std::string settingsURL(HostPermission permission, std::string_view bundleIdentifier) {
  switch (permission) {
    case HostPermission::accessibility: return std::string(securityPane) + "Privacy_Accessibility";
    case HostPermission::screen:
    case HostPermission::audio:  // the list the audio instructions name
      return std::string(securityPane) + "Privacy_ScreenCapture";
    case HostPermission::network: return std::string(securityPane) + "Privacy_LocalNetwork";
    case HostPermission::notices: return std::string(notificationSettings) + std::string(bundleIdentifier);
  }
  return {};
}

std::vector<HostPermission> permissionsOf(PermissionPage page, bool audioAvailable) {
  if (page == PermissionPage::onboarding) return {HostPermission::accessibility, HostPermission::screen};
  std::vector<HostPermission> list{HostPermission::accessibility, HostPermission::screen, HostPermission::network};
  if (audioAvailable) list.push_back(HostPermission::audio);
  list.push_back(HostPermission::notices);
  return list;
}

std::vector<HostPermission> missingRequired(HostPermissions::Status control, HostPermissions::Status screen) {
  std::vector<HostPermission> missing;
  if (control != HostPermissions::Status::granted) missing.push_back(HostPermission::accessibility);
  if (screen != HostPermissions::Status::granted) missing.push_back(HostPermission::screen);
  return missing;
}

namespace HostPermissions {

Status accessibilityStatus(const platform::permissions::Permissions& permissions) {
  return permissions.accessibilityTrusted() ? Status::granted : Status::missing;
}

bool revealsWindowName(const platform::defaults::Dictionary& window, int ownPid,
                       platform::workspace::Workspace& workspace) {
  namespace ws = platform::windowserver;
  auto pidEntry = window.find(ws::ownerPidKey);
  if (pidEntry == window.end()) return false;
  auto pid = pidEntry->second.as<std::int64_t>();
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return false;
  if (*pid == ownPid) return false;  // our own windows prove nothing
  if (auto owner = window.find(ws::ownerNameKey); owner != window.end())
    if (auto name = owner->second.as<std::string>(); name && *name == "Window Server") return false;
  if (auto app = workspace.runningApplication(static_cast<int>(*pid)))
    if (app->bundleIdentifier() == "com.apple.dock") return false;
  return window.contains(ws::nameKey);
}

Status screenCaptureStatus(const platform::permissions::Permissions& permissions,
                           const platform::windowserver::WindowServer& windows,
                           platform::workspace::Workspace& workspace, int ownPid) {
  namespace ws = platform::windowserver;
  if (permissions.screenCapturePreflight()) return Status::granted;
  const auto list = windows.copyWindowInfo(ws::listOnScreenOnly + ws::listExcludeDesktopElements, 0);
  if (!list) return Status::missing;
  for (const auto& entry : *list) {
    const auto* window = std::get_if<platform::defaults::Dictionary>(&entry);
    if (!window) return Status::missing;  // not a list of dictionaries: unreadable
    if (revealsWindowName(*window, ownPid, workspace)) return Status::needsRelaunch;
  }
  return Status::missing;
}

Status screenCaptureStatus(const HostPlatform& platform) {
  return screenCaptureStatus(platform.permissions, platform.windows, platform.workspace,
                             platform.system.processIdentifier());
}

std::pair<int, int> systemVersion(std::string_view text) {
  const auto digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos) return {0, 0};
  int major = 0, minor = 0;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data() + digit, end, major);
  if (error != std::errc()) return {0, 0};
  if (next != end && *next == '.') std::from_chars(next + 1, end, minor);
  return {major, minor};
}

bool audioCaptureAvailable(const platform::system::System& system,
                           const platform::permissions::Permissions& permissions) {
  return systemVersion(system.operatingSystemVersion()) >= std::pair{14, 2} &&
         permissions.audioCapturePreflight().has_value();
}

Status audioCaptureStatus(const platform::system::System& system,
                          const platform::permissions::Permissions& permissions) {
  if (!audioCaptureAvailable(system, permissions)) return Status::granted;  // nothing to ask for
  return permissions.audioCapturePreflight() == 0 ? Status::granted : Status::missing;
}

bool audioCaptureUndetermined(const platform::permissions::Permissions& permissions) {
  return permissions.audioCaptureRequestAvailable() && permissions.audioCapturePreflight() == 2;
}

void openSecurityPane(platform::workspace::Workspace& workspace, std::string_view anchor) {
  workspace.open(std::string(securityPane) + std::string(anchor));
}

void openSettings(HostPermission permission, platform::workspace::Workspace& workspace,
                  const platform::system::Bundle& bundle) {
  workspace.open(settingsURL(permission, bundle.identifier().value_or("")));
}

std::vector<std::string> relaunchArguments(int pid, const std::string& path) {
  return {"-c", R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; exec "$2")", "sh", std::to_string(pid), path};
}

void relaunchApp(platform::system::System& system, platform::system::Application& application) {
  if (auto own = system.executable())
    system.spawn("/bin/sh", relaunchArguments(system.processIdentifier(), own->string()));
  application.terminate();
}

}  // namespace HostPermissions

}  // namespace brimlock::host
