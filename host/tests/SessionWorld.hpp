#pragma once
// A started host on a virtual Mac with two displays and a stage display, and
// a paired phone with the control grant whose offers come over a real signal
// channel; the peer runs on the scripted WebRTC component, the capture on
// the virtual Mac's screen capture, all in virtual time.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "AdmissionWorld.hpp"
#include "platform/sim/SimInput.hpp"

namespace brimlock::host::testing {

using namespace std::chrono_literals;

inline constexpr DisplayID stageDisplayID = 77;

struct SessionWorld : AdmissionWorld {
  SessionWorld()
      : AdmissionWorld([](AdmissionWorld& a) {
          auto& mac = a.w.mac;
          // Small displays: the capture renders every frame.
          mac.displays = {{.id = 1,
                           .bounds = {0, 0, 640, 400},
                           .mode = platform::sim::DisplayMode{1280, 800},
                           .uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                          {.id = 2, .bounds = {640, 0, 800, 600}, .mode = platform::sim::DisplayMode{800, 600}},
                          {.id = stageDisplayID,
                           .bounds = {3360, 0, 390, 844},
                           .mode = platform::sim::DisplayMode{390, 844},
                           .vendor = 0x5156}};
          mac.mainDisplay = 1;
          mac.windows = {{.number = 5, .ownerPid = 500, .name = "Notes", .frame = {100, 100, 400, 300}}};
          a.w.neighbours.stageDisplay = stageDisplayID;
        }) {
    w.webrtc.factory->script = [](platform::webrtc::testing::FakePeerConnection& pc) { pc.completeAfterPolls = 0; };
    trust(phone, session::DeviceGrant::control);
  }
  ~SessionWorld() {
    // The session's capture and peer go before the world.
    if (model) m().endSession(std::nullopt, false);
    w.rt.runUntilIdle();
  }

  // An offer with a region (the phone sends heartbeats) and the launcher.
  static OfferShape shape(std::function<void(Description::Init&)> more = {}) {
    OfferShape s;
    s.launcher = true;
    s.features = std::vector<std::string>{"pairingOnly", "cursor", "keyRepeat"};
    s.more = [more](Description::Init& init) {
      init.region = protocol::Uuid::random();
      init.wantsStage = false;
      if (more) more(init);
    };
    return s;
  }

  struct Start {
    protocol::Uuid request;
    std::shared_ptr<std::optional<Envelope>> answer = std::make_shared<std::optional<Envelope>>();
  };
  // Delivers the offer; returns once the phone has its answer (or the channel closed).
  Start offerSession(const OfferShape& s) {
    const auto envelope = offer(phone, s);
    Start start{requestOf(envelope)};
    auto [dialed, host] = channelPair();
    host->start(std::nullopt);
    ++waitingReads;
    auto closed = std::make_shared<bool>(false);
    platform::Task::start(
        [this, dialed, answer = start.answer, closed](platform::CancelToken) -> QCoro::Task<void> {
          if (auto got = co_await dialed->receive()) *answer = *got;
          *closed = true;
          --waitingReads;
        },
        w.rt);
    platform::Task::start(
        [this, host, envelope](platform::CancelToken) -> QCoro::Task<void> {
          (void)co_await m().admitOffer(envelope, host);
        },
        w.rt);
    EXPECT_TRUE(w.rt.runUntil([&] { return *closed; }));
    return start;
  }
  platform::webrtc::testing::FakePeerConnection& pc() { return *w.webrtc.factory->last(); }
  // The phone's side connects; runs until the session is live.
  bool connect() {
    pc().changeIceState(platform::webrtc::IceConnectionState::connected);
    return runFor(5s, [&] { return *m().sharing || !*m().preparing; }) && *m().sharing;
  }
  // Moves virtual time in 100 ms steps, letting the capture's queues hand
  // back their work after each, until `done` holds or `d` has passed.
  bool runFor(platform::Duration d, const std::function<bool()>& done) {
    for (platform::Duration passed{0}; passed < d; passed += 100ms) {
      w.rt.advance(100ms);
      if (w.rt.runUntil(done, 20ms)) return true;
    }
    return done();
  }
  // A live mirrored session of the paired phone.
  Start live(const OfferShape& s = shape()) {
    auto start = offerSession(s);
    EXPECT_TRUE(connect());
    return start;
  }
  // The virtual Mac's stream stops rendering frames, unknown to the capture
  // (tests that let much virtual time pass).
  void stillPicture() {
    for (auto& stream : w.screenCapture.streams)
      if (auto running = stream.lock()) running->stopCapture([](auto&&...) {});
    w.rt.runUntil([] { return false; }, 20ms);
  }
  protocol::DesktopMessage message(protocol::DesktopAction action) {
    return protocol::DesktopMessage(*m().sessionID, *m().activeRegion, std::move(action));
  }
  // The texts the host sent on the control channel.
  std::vector<std::string> sentOnControl() { return pc().channel("control")->sentTexts(); }
  bool sentFinish() {
    return std::ranges::any_of(sentOnControl(), [](const std::string& t) { return t.contains("\"finish\""); });
  }
  std::vector<platform::events::Event>& posted() { return w.mac.state<platform::sim::EventsState>().posted; }
  std::shared_ptr<sim::SimMacLauncher> launcher() { return w.neighbours.launchers.back(); }
};

}  // namespace brimlock::host::testing
