#pragma once
// A host in the middle of a sharing session on the virtual Mac, in virtual
// time: a WebRTC peer on the scripted component, the screen capture running
// on the shared display, the input gate and the launcher stand-in, all as a
// session start leaves them. What the host sends the phone is read back from
// the peer's control channel.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostWorld.hpp"
#include "Running.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"
#include "host/HostModel.hpp"
#include "platform/codecs/testing/FakeCodecs.hpp"
#include "protocol/DesktopMessage.hpp"

namespace brimlock::host::testing {

struct SharingRig {
  // Two displays: the built-in main one (Retina) and an external one.
  static constexpr DisplayID mainDisplay = 1;
  static constexpr DisplayID external = 2;
  static constexpr DisplayID stageDisplay = 7;
  static constexpr const char* externalUUID = "5A1E7C2B-0D4F-4E3A-9B8C-1F2E3D4C5B6A";

  SharingRig() {
    world.mac.displays = {
        {.id = mainDisplay,
         .name = "内建显示器",
         .bounds = {0, 0, 1440, 900},
         .mode = platform::sim::DisplayMode{2880, 1800},
         .builtIn = true,
         .uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
        {.id = external,
         .name = "DELL U2720Q",
         .bounds = {1440, 0, 1920, 1080},
         .mode = platform::sim::DisplayMode{1920, 1080},
         .uuid = externalUUID},
    };
    world.mac.mainDisplay = mainDisplay;
    world.neighbours.displays.shareable[external] = externalUUID;
    world.mac.windows = {{.number = 40, .ownerPid = 500, .name = "Tovik", .frame = {10, 10, 200, 100}}};
  }
  ~SharingRig() {
    if (world.model) {
      if (auto capture = world.model->capture) {
        (void)startTask<std::optional<platform::capture::Error>>(world.rt, [capture] { return capture->stop(); });
        world.rt.runPending();
      }
    }
  }

  // A sharing session on `display` (or on a phone stage when `withStage`),
  // with control and the launcher. With `native` the peer is a native one
  // whose stream is never activated: it sends nothing, but takes the
  // native road's decisions.
  HostModel& share(DisplayID display = mainDisplay, bool withStage = false, bool native = false) {
    auto& m = world.make();
    m.displayID = display;
    m.sharing = true;
    m.sessionID = session;
    m.activeRegion = region;
    m.grantedControl = true;
    m.launcherEnabled = true;
    m.attemptKey = Bytes{1, 2, 3, 4};
    m.lastPulse = world.platform.wallClock();
    auto made = connectivity::DesktopPeer::make(protocol::Route::local, m.quality, [] {}, m.peerEnvironment());
    EXPECT_TRUE(made.has_value());
    m.peer = *made;
    // The phone's offer answered, as the session start does.
    connection()->completeAfterPolls = 0;
    auto answered = startTask<connectivity::DesktopPeer::Result<std::string>>(world.rt, [p = m.peer, r = region] {
      return p->answer("v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", r);
    });
    EXPECT_TRUE(world.rt.runUntil([&] { return answered->has_value(); }));
    EXPECT_TRUE(answered->has_value() && answered->value().has_value()) << "the session's answer";
    if (native) {
      auto plan = std::make_shared<connectivity::NativePlan>(
          session::NativeMedia{std::string(64, 'b'), std::nullopt, std::nullopt},
          std::make_shared<connectivity::NativeLink>(std::make_shared<connectivity::testing::ScriptedMediaSocket>()),
          protocol::Route::local, true, nullptr, nullptr, nullptr, world.rt);
      m.peer = connectivity::DesktopPeer::makeNative(
          plan, m.quality, std::nullopt, [] {}, m.peerEnvironment(),
          {.runtime = world.rt, .codecs = codecs, .work = std::make_unique<connectivity::testing::VirtualWorkQueue>()});
    }
    if (withStage) {
      world.mac.displays.push_back({.id = stageDisplay,
                                    .name = "Tovik 手机屏",
                                    .bounds = {3360, 0, 390, 844},
                                    .mode = platform::sim::DisplayMode{1170, 2532},
                                    .vendor = 0x5156});
      world.neighbours.stageDisplay = stageDisplay;
      auto stage = world.neighbours.neighbours().makeStage(390.0 / 844.0, std::nullopt);
      stage_ = world.neighbours.stages.back().get();
      m.phoneStage = stage;
      display = stageDisplay;
    }
    m.capturedDisplay = display;
    m.capturedSize = m.boundsSize(display);
    m.capturedPixels = m.modePixels(display);
    if (withStage) m.capturedCrop = QRectF(0, 0, 390, 844);
    m.capture = m.startCapture(m.peer, m.quality);
    // The scripted component keeps every frame it gets: the session's stream
    // renders only when a test asks (`renders`).
    world.screenCapture.onMake = [renders = renders](platform::sim::SimStream& s) { s.rendersFrames = renders; };
    std::optional<platform::displays::Rect> crop;
    if (withStage) crop = platform::displays::Rect{0, 0, 390, 844};
    auto started = startTask<std::optional<ScreenCapture::Failure>>(
        world.rt, [c = m.capture, display, crop] { return c->start(display, crop, false); });
    EXPECT_TRUE(world.rt.runUntil([&] { return started->has_value(); }));
    EXPECT_FALSE(started->value_or(std::nullopt).has_value()) << "the capture started";
    world.screenCapture.onMake = {};
    m.input = std::make_shared<InputSession>(session, region, true, true);
    makeLauncher(display);
    return m;
  }

  // Runs the host until `done` holds, waiting briefly for work of other
  // threads and moving virtual time on 10 ms at a time, for at most `within`.
  bool until(const std::function<bool()>& done, platform::Duration within = std::chrono::seconds(30)) {
    const auto end = world.rt.now() + within;
    while (true) {
      if (world.rt.runUntil(done, std::chrono::milliseconds(1))) return true;
      if (world.rt.now() >= end) return false;
      world.rt.advance(std::chrono::milliseconds(10));
    }
  }

  // The launcher as the session start makes it: its replies go through the model.
  void makeLauncher(DisplayID display) {
    auto& m = *world.model;
    const auto self = m.weak();
    const Uuid id = session;
    m.launcher = world.neighbours.neighbours().makeLauncher(
        display, m.phoneStage,
        [self, id] {
          auto* model = self.lock();
          return model && model->launcherMayAct(id);
        },
        [self, id](const protocol::LauncherReply& reply) {
          auto* model = self.lock();
          return model && model->forwardLauncherReply(reply, id);
        });
  }
  sim::SimMacLauncher& launcher() { return *world.neighbours.launchers.back(); }
  sim::SimPhoneStage& stage() { return *stage_; }

  std::shared_ptr<platform::webrtc::testing::FakePeerConnection> connection() const {
    return world.webrtc.factory->last();
  }
  // Every message the host sent the phone, in order.
  std::vector<protocol::DesktopMessage> sent() const {
    std::vector<protocol::DesktopMessage> out;
    for (const auto& text : connection()->channel("control")->sentTexts())
      if (auto message = protocol::DesktopMessage::decode(text)) out.push_back(*message);
    return out;
  }
  // The launcher replies among them.
  std::vector<protocol::LauncherReply> replies() const {
    std::vector<protocol::LauncherReply> out;
    for (const auto& message : sent())
      if (const auto* r = std::get_if<protocol::DesktopAction::LauncherReply>(&message.action)) out.push_back(r->reply);
    return out;
  }
  template <class Case>
  std::vector<Case> replies() const {
    std::vector<Case> out;
    for (const auto& reply : replies())
      if (const auto* r = std::get_if<Case>(&reply)) out.push_back(*r);
    return out;
  }

  platform::codecs::testing::FakeCodecs codecs;
  HostWorld world;
  bool renders = false;
  Uuid session = Uuid::random();
  Uuid region = Uuid::random();

 private:
  sim::SimPhoneStage* stage_ = nullptr;
};

}  // namespace brimlock::host::testing
