#pragma once
// The platform roles over the virtual Mac and the host's neighbours, as the
// running host composes them; the host application and the phone's
// whole-host harness share this one composition. What differs comes from
// outside: the login directory (PAM for the running host) and the network
// the local listener serves on.

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "StartUp.hpp"
#include "connectivity/cloud/CloudKitMailbox.hpp"
#include "connectivity/overlay/MeshNetwork.hpp"
#include "connectivity/signalling/NetworkListenerFactory.hpp"
#include "host/HostPlatform.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "host/sim/SimNeighbours.hpp"
#include "host/stage/MacPhoneStage.hpp"
#include "host/stage/MacPrivacyScreen.hpp"
#include "host/stage/MacStageDisplays.hpp"
#include "platform/cloudkit/SimCloudKit.hpp"
#include "platform/directory/Directory.hpp"
#include "platform/loginitems/LoginItems.hpp"
#include "platform/network/Network.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimAudio.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimNotifications.hpp"
#include "platform/sim/SimScreenCapture.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimTouchBar.hpp"
#include "platform/sim/SimUpdater.hpp"
#include "platform/sim/SimWorkspace.hpp"
#include "platform/system/QtApplication.hpp"
#include "platform/system/System.hpp"
#include "platform/webrtc/GstWebRtc.hpp"
#include "platform/workspace/Workspace.hpp"

namespace brimlock::host {

// The virtual Mac's Touch Bar side, its symbols and tables read from the
// bundle's "VirtualMacTouchBar.json" when there is one.
inline platform::sim::SimTouchBar scriptedTouchBar(platform::sim::Mac& mac, const platform::system::Bundle& bundle) {
  if (auto file = bundle.resourcePath("VirtualMacTouchBar", "json"))
    platform::sim::loadTouchBarFile(mac.state<platform::sim::TouchBarState>(), *file);
  return platform::sim::SimTouchBar(mac);
}

struct VirtualMacRoles {
  using DirectoryFor = std::function<std::unique_ptr<platform::directory::Directory>(platform::sim::Mac&)>;

  // A QApplication must exist first; all of these outlive the roles.
  VirtualMacRoles(platform::system::LinuxSystem& system, platform::Runtime& runtime, StartUp& startUp,
                  const DirectoryFor& directoryFor, platform::network::Network& network)
      : runtime(runtime),
        startUp(startUp),
        mac(platform::sim::scriptedMac(system.processIdentifier(), startUp.identifier(), virtualMacRoot(startUp))),
        directory(directoryFor(*mac)),
        loginItems(platform::loginitems::AutostartLoginItems::userFolder(), startUp.identifier(),
                   system.executable().value_or("tovik-host")),
        hostPlatform{runtime,
                     system,
                     startUp.bundle(),
                     app,
                     signals,
                     startUp.defaults(),
                     startUp.center(),
                     distributed,
                     userNotifications,
                     workspace,
                     power,
                     permissions,
                     windows,
                     lock,
                     updaters,
                     events,
                     inputSources,
                     dock,
                     accessibility,
                     *directory,
                     webrtc,
                     displays,
                     screens,
                     screenCapture,
                     audio,
                     touchBar},
        listeners(network, runtime) {
    hostPlatform.runLoop = runMainLoop;
    // The phone stage and the privacy cover are the real ones.
    auto& made = neighbours.neighbours();
    made.makeStage = [this](double aspect,
                            std::optional<protocol::PhoneViewport> viewport) -> std::shared_ptr<PhoneStage> {
      return MacPhoneStage::make(stageDisplays, aspect, std::move(viewport));
    };
    made.makePrivacy = [this](std::function<void()> endSession) -> std::unique_ptr<PrivacyScreen> {
      return std::make_unique<MacPrivacyScreen>(screens, std::move(endSession), this->runtime);
    };
    hostPlatform.loginItems = &loginItems;
    // The installed apps are the bundles laid out with the build, under the
    // same root as the scripted Mac's running apps and Dock.
    system.macRoot = virtualMacRoot(startUp);
    // Sessions get the real launcher.
    neighbours.neighbours().makeLauncher = AppLauncher::factory(hostPlatform, hub.get());
    // The overlay node over the engine, its records in the host's keychain.
    made.makeMesh = [this]() -> std::unique_ptr<connectivity::EmbeddedNetwork> {
      return std::make_unique<connectivity::MeshNetwork>(connectivity::MeshNetwork::Environment{
          .runtime = this->runtime, .keychain = this->startUp.keychain(), .defaults = &this->startUp.defaults()});
    };
  }
  // Where the virtual Mac's folders lie: "VirtualMac" in the bundle.
  static std::filesystem::path virtualMacRoot(const StartUp& startUp) { return startUp.bundleRoot() / "VirtualMac"; }
  // The Qt main loop for about `d`, its sources served.
  static void runMainLoop(platform::Duration d) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(d), &loop, &QEventLoop::quit);
    loop.exec();
  }
  VirtualMacRoles(const VirtualMacRoles&) = delete;
  VirtualMacRoles& operator=(const VirtualMacRoles&) = delete;

  platform::Runtime& runtime;
  StartUp& startUp;
  std::unique_ptr<platform::sim::Mac> mac;
  platform::system::QtApplication app;
  platform::system::SignalSources signals;
  platform::sim::SimDistributedNotifications distributed{*mac};
  platform::sim::SimUserNotifications userNotifications{*mac};
  platform::sim::SimWorkspace simWorkspace{*mac};
  platform::workspace::OwnCopiesWorkspace workspace{simWorkspace, startUp.identifier()};
  platform::sim::SimPower power{*mac};
  platform::sim::SimPermissions permissions{*mac};
  platform::sim::SimWindowServer windows{*mac};
  // The window server's notifications of this virtual Mac, for the stage and
  // the launcher: a hub of its own, since a process may make several Macs
  // one after another (the process-wide hub would outlive the first).
  std::unique_ptr<Hub> hub = Hub::make(windows.privateCalls());
  platform::sim::SimScreenLock lock{*mac};
  platform::sim::SimUpdaterFactory updaters{*mac};
  platform::sim::SimEvents events{*mac};
  platform::sim::SimInputSources inputSources{*mac};
  platform::sim::SimDock dock{*mac};
  platform::sim::SimAccessibility accessibility{*mac};
  std::unique_ptr<platform::directory::Directory> directory;
  // The session peers run on GStreamer's webrtcbin.
  platform::webrtc::GstWebRtc webrtc;
  platform::sim::SimDisplays displays{*mac};
  platform::sim::SimScreens screens{*mac};
  platform::sim::SimScreenCaptureKit screenCapture{*mac, runtime};
  platform::sim::SimAudio audio{*mac, runtime};
  // The Touch Bar's side, its symbols and AppKit's tables from the bundle's file.
  platform::sim::SimTouchBar touchBar = scriptedTouchBar(*mac, startUp.bundle());
  // The login item is the desktop's autostart entry for this executable.
  platform::loginitems::AutostartLoginItems loginItems;
  HostPlatform hostPlatform;
  // The local listener is real: TCP 49541 with its Bonjour advert.
  connectivity::NetworkListenerFactory listeners;
  // The shared display is the real one, over the virtual Mac's displays.
  MacDisplays sharedDisplay{displays, screens, screenCapture, startUp.defaults(), runtime};
  // The phone stage's displays over the virtual Mac's.
  MacStageDisplays stageDisplays{StagePlatform{displays, screens, windows, accessibility, events, power, runtime,
                                               hub.get(), &workspace, mac->ownPid}};
  // The iCloud mailbox is the real one, on the virtual Mac's CloudKit; its
  // silent pushes go to whatever the application hands them (`cloudKit.silentPush`).
  platform::sim::SimCloudKit cloudKit{runtime};
  connectivity::CloudKitMailboxFactory mailboxes{
      connectivity::CloudKitMailbox::Environment{.cloudKit = cloudKit, .bundle = startUp.bundle(), .runtime = runtime}};
  sim::SimNeighbours neighbours{startUp.keychain(), startUp.defaults(), &listeners,
                                &sharedDisplay,     &stageDisplays,     &mailboxes};
};

}  // namespace brimlock::host
