#pragma once
// The application shell's logic, apart from its views: the single-instance
// guard, the application-menu group, the menu-bar label and the delegate that
// relays a silent push.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.hpp"

namespace platform::notifications {
class NotificationCenter;
}
namespace platform::system {
class Bundle;
class System;
}  // namespace platform::system
namespace platform::updater {
class UpdaterFactory;
}
namespace platform::workspace {
class Workspace;
}

namespace brimlock::host {

class HostModel;

// Exactly "--touch-bar-symbol-index" among the arguments (at any position).
bool wantsTouchBarSymbolIndex(const std::vector<std::string>& arguments);

// Asks every other running copy of this application (same bundle identifier,
// another process) to terminate, waits in 0.1 s steps (running `runLoop` for
// each step, so the main thread's event sources stay served) until all have
// gone or 15 s have passed, then forces the survivors. Does nothing under the
// test environment or without a bundle identifier.
void singleInstanceGuard(const platform::system::System& system, const platform::system::Bundle& bundle,
                         platform::workspace::Workspace& workspace, platform::Runtime& runtime,
                         const std::function<void(platform::Duration)>& runLoop);

// The application delegate: a silent push wakes the iCloud loop.
class CloudDelegate {
 public:
  explicit CloudDelegate(platform::notifications::NotificationCenter& center) : center_(center) {}
  // Posts "BrimlockCloudWake" on the default centre; the payload is not looked at.
  void didReceiveRemoteNotification();

 private:
  platform::notifications::NotificationCenter& center_;
};

// One item of the application-menu group, in menu order.
struct MenuItem {
  enum class Kind {
    checkForUpdates,
    divider,
    website,
    privacyPolicy,
    onlinePolicy,
    support,
    thirdPartyNotices,
    updaterLicence
  };
  Kind kind;
  std::string title;
  std::string target;  // the URL or file it opens; empty for the others
};

// Builds the group (reading softwareUpdates first, which creates it).
std::vector<MenuItem> applicationMenu(HostModel& model);
// Performs an item other than the update command: opens its URL or file
// with the workspace; the privacy policy item calls `openPrivacyWindow`.
void activate(const MenuItem& item, HostModel& model, const std::function<void()>& openPrivacyWindow);

// The menu-bar extra's label.
struct MenuBarLabel {
  std::string image;  // a symbol name, or "TovikMenu"
  bool templateImage = false;
  std::string accessibilityLabel;
  friend bool operator==(const MenuBarLabel&, const MenuBarLabel&) = default;
};
MenuBarLabel menuBarLabel(const HostModel& model);

// The product name: the key "Tovik" of the main bundle in the system's language.
std::string productName();
// A text of the strings table "Privacy" in the selected language (the key when missing).
std::string privacyText(std::string_view key);

}  // namespace brimlock::host
