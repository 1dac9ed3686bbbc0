#pragma once
// Everything the host reaches the Mac through (the platform roles), and the
// services of other subsystems that HostModel owns or uses. The application's
// composition root fills both; on the virtual Mac and in tests the services
// are the stand-ins of host/sim.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectivity/cloud/CloudMailbox.hpp"
#include "connectivity/overlay/EmbeddedNetwork.hpp"
#include "connectivity/signalling/LocalListener.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "host/capture/SharedDisplay.hpp"
#include "host/launcher/MacLauncher.hpp"
#include "host/pairing/CodePairing.hpp"
#include "host/stage/PhoneStage.hpp"
#include "platform/accessibility/Accessibility.hpp"
#include "platform/audio/AudioHardware.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/directory/Directory.hpp"
#include "platform/displays/Displays.hpp"
#include "platform/dock/Dock.hpp"
#include "platform/events/Events.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/lock/ScreenLock.hpp"
#include "platform/loginitems/LoginItems.hpp"
#include "platform/notifications/NotificationCenter.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/permissions/Permissions.hpp"
#include "platform/power/Power.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/screens/Screens.hpp"
#include "platform/system/Application.hpp"
#include "platform/system/Bundle.hpp"
#include "platform/system/System.hpp"
#include "platform/touchbar/TouchBar.hpp"
#include "platform/updater/Updater.hpp"
#include "platform/webrtc/WebRtc.hpp"
#include "platform/windowserver/WindowServer.hpp"
#include "platform/workspace/Workspace.hpp"
#include "session/HostKeychain.hpp"

namespace brimlock::host {

using Date = std::chrono::system_clock::time_point;

struct HostPlatform {
  platform::Runtime& runtime;
  platform::system::System& system;
  const platform::system::Bundle& bundle;  // the main bundle
  platform::system::Application& application;
  platform::system::ProcessSignals& signals;
  platform::defaults::UserDefaults& defaults;
  platform::notifications::NotificationCenter& center;  // the default, in-process centre
  platform::notifications::DistributedNotificationCenter& distributed;
  platform::notifications::UserNotificationCenter& userNotifications;
  platform::workspace::Workspace& workspace;
  platform::power::Power& power;
  platform::permissions::Permissions& permissions;
  platform::windowserver::WindowServer& windows;
  platform::lock::ScreenLock& lock;
  platform::updater::UpdaterFactory& updaters;
  platform::events::Events& events;
  platform::inputsources::InputSources& inputSources;
  platform::dock::Dock& dock;
  // Mac signals and remote unlock: other apps' elements, the login-password check.
  platform::accessibility::Accessibility& accessibility;
  platform::directory::Directory& directory;
  // The WebRTC component the session peers run on.
  platform::webrtc::WebRtc& webrtc;
  // Sessions: the displays, their screens, the screen capture and the sound a session sends.
  platform::displays::Displays& displays;
  platform::screens::Screens& screens;
  platform::capture::ScreenCaptureKit& screenCapture;
  platform::audio::AudioHardware& audio;
  // Mac windows, menus and the Touch Bar: the function-row simulator and the symbol descriptions.
  platform::touchbar::TouchBar& touchBar;
  // The wall clock, for the dates the host stores.
  std::function<Date()> wallClock = [] { return std::chrono::system_clock::now(); };
  // This Mac's overlay-interface addresses, in ascending text order.
  std::function<std::set<std::string>()> tailAddresses = [] { return connectivity::NetworkPaths::tailAddresses(); };
  // The STUN servers sessions gather against, in order.
  std::vector<std::string> stunServers = connectivity::NetworkPaths::stunList();
  // Runs the main run loop for about this long, serving its sources (the
  // quit's wait for windows that are still being put back).
  std::function<void(platform::Duration)> runLoop = [](platform::Duration) {};
  // The main application's login item; none where there is no such service.
  platform::loginitems::LoginItems* loginItems = nullptr;
};

struct HostNeighbours {
  session::HostKeychain& keychain;  // identity, paired phones and grants are read through it
  connectivity::LocalListenerFactory& listeners;
  connectivity::CloudMailboxFactory& mailboxes;
  SharedDisplay& displays;
  StageDisplays& stageDisplays;
  std::function<std::unique_ptr<connectivity::EmbeddedNetwork>()> makeMesh;
  // The privacy cover, with the action of its end button.
  std::function<std::unique_ptr<PrivacyScreen>(std::function<void()> endSession)> makePrivacy;
  // Sessions: the phone stage (none when it cannot be made) and the launcher.
  std::function<std::shared_ptr<PhoneStage>(double aspect, std::optional<protocol::PhoneViewport> viewport)> makeStage;
  LauncherFactory makeLauncher;
};

}  // namespace brimlock::host
