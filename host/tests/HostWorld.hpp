#pragma once
// A host on a virtual Mac, in virtual time: every platform role is a view of
// one sim::Mac, the keychain is in memory, the neighbouring services are the
// stand-ins, and the bundle is the application's own (its texts) with
// information entries the test chooses.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "host/HostModel.hpp"
#include "host/MacUpdates.hpp"
#include "host/sim/SimNeighbours.hpp"
#include "platform/keychain/MemoryKeychain.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimAudio.hpp"
#include "platform/sim/SimDefaults.hpp"
#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimInput.hpp"
#include "platform/sim/SimNotifications.hpp"
#include "platform/sim/SimScreenCapture.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimSystem.hpp"
#include "platform/sim/SimTouchBar.hpp"
#include "platform/sim/SimUpdater.hpp"
#include "platform/sim/SimWorkspace.hpp"
#include "platform/system/ManualApplication.hpp"
#include "platform/webrtc/testing/FakeWebRtc.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/TextBundle.hpp"
#include "session/HostKeychain.hpp"

namespace brimlock::host::testing {

// The assembled bundle of the build (the protocol's tables and the host's).
inline std::filesystem::path hostBundle() {
  return HOST_BUNDLE_DIR;
}

// The application's bundle with information entries the test sets.
class TestBundle final : public platform::system::Bundle {
 public:
  explicit TestBundle(std::filesystem::path root = hostBundle()) : inner_(std::move(root)) {}
  std::map<std::string, std::string> info{
      {"CFBundleIdentifier", "app.brimlock.host"}, {"CFBundleShortVersionString", "0.1.0"}, {"CFBundleVersion", "1"}};
  bool hasInfo() const override { return true; }
  std::optional<std::string> infoText(std::string_view key) const override {
    auto it = info.find(std::string(key));
    if (it == info.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view ext) const override {
    return inner_.resourcePath(name, ext);
  }

 private:
  platform::system::DirectoryBundle inner_;
};

struct HostWorld {
  HostWorld() {
    mac.setClock([this] { return rt.now().sinceOrigin; });
    mac.ownPid = 500;
    mac.computerName = "测试的 Mac";
    mac.launch({.pid = 500, .bundleIdentifier = "app.brimlock.host", .name = "Tovik"});
    protocol::TextBundle::setMainDirectory(hostBundle());
    protocol::TextBundle::setPreferredLanguages({"zh-Hans"});
    protocol::LanguagePreference::shared().select(protocol::AppLanguage::system);
  }
  ~HostWorld() {
    model.reset();
    // Let tasks still waiting (the update delay, for one) run to their end.
    rt.runUntilIdle();
    protocol::LanguagePreference::shared().select(protocol::AppLanguage::system);
  }

  HostModel& make() {
    model = std::make_unique<HostModel>(platform, neighbours.neighbours());
    return *model;
  }
  // A model whose start has run (the panel appeared), with its posted work done.
  HostModel& started() {
    auto& m = make();
    m.start();
    settle();
    return m;
  }
  // Runs what the model posted, without moving time.
  void settle() { rt.runPending(); }

  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimSystem system{mac};
  TestBundle bundle;
  platform::system::ManualApplication application;
  platform::system::ManualSignals signals;
  platform::sim::SimDefaults defaults{mac};
  platform::notifications::NotificationCenter center;
  platform::sim::SimDistributedNotifications distributed{mac};
  platform::sim::SimUserNotifications userNotifications{mac};
  platform::sim::SimWorkspace workspace{mac};
  platform::sim::SimPower power{mac};
  platform::sim::SimPermissions permissions{mac};
  platform::sim::SimWindowServer windows{mac};
  platform::sim::SimScreenLock lock{mac};
  platform::sim::SimUpdaterFactory updaters{mac};
  platform::sim::SimEvents events{mac};
  platform::sim::SimInputSources inputSources{mac};
  platform::sim::SimDock dock{mac};
  // Mac signals and remote unlock
  platform::sim::SimAccessibility accessibility{mac};
  platform::sim::SimDirectory directory{mac};
  // The session peers' WebRTC component.
  platform::webrtc::testing::FakeWebRtc webrtc;
  // Sessions: displays, screens, screen capture and sound.
  platform::sim::SimDisplays displays{mac};
  platform::sim::SimScreens screens{mac};
  platform::sim::SimScreenCaptureKit screenCapture{mac, rt};
  platform::sim::SimAudio audio{mac, rt};
  // Mac windows, menus and the Touch Bar.
  platform::sim::SimTouchBar touchBar{mac};
  // The wall clock reads wallNow plus the virtual time passed: a test moves
  // it alone by changing wallNow.
  Date wallNow = Date{} + std::chrono::seconds(1'750'000'000);
  // This Mac's platform with another runtime or bundle (the windows need a real event loop).
  HostPlatform platformWith(platform::Runtime& runtime, const platform::system::Bundle& withBundle) {
    HostPlatform made{runtime,
                      system,
                      withBundle,
                      application,
                      signals,
                      defaults,
                      center,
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
                      directory,
                      webrtc,
                      displays,
                      screens,
                      screenCapture,
                      audio,
                      touchBar,
                      [this] { return wallNow + std::chrono::duration_cast<Date::duration>(rt.now().sinceOrigin); }};
    // The run loop of a test is the virtual runtime's: time moves on by the slice.
    made.runLoop = [this](platform::Duration d) { rt.advance(d); };
    return made;
  }
  HostPlatform platform = platformWith(rt, bundle);
  std::shared_ptr<platform::keychain::MemoryKeychain> memoryKeychain =
      std::make_shared<platform::keychain::MemoryKeychain>();
  session::HostKeychain keychain{memoryKeychain,
                                 [this] { rt.main().post([this] { center.post(session::HostKeychain::didPause); }); }};
  sim::SimNeighbours neighbours{keychain, defaults};
  std::unique_ptr<HostModel> model;
};

}  // namespace brimlock::host::testing
