// The control carrier over an in-memory "control" channel and a scripted
// engine pipe, in virtual time: accepting, the markers, cutover, the 8 s
// deadline, quiet fallback and recovery, routing after the cutover, reset
// and replacement.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connectivity/links/ControlCarrier.hpp"
#include "connectivity/testing/ScriptedControlPipe.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/webrtc/testing/FakeWebRtc.hpp"
#include "protocol/XText.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::ControlCarrier;
using brimlock::connectivity::testing::ScriptedControlPipe;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::XText;
using brimlock::session::ControlUpgrade;
using Phase = ControlCarrier::Marker::Phase;
namespace rtc = platform::webrtc;

const Uuid session = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const Uuid other = *Uuid::parse("99999999-2222-3333-4444-555555555555");
const Uuid region = *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const ControlUpgrade proposal{{1, 2, 3}, std::nullopt};

DesktopMessage message(DesktopAction action, Uuid id = session) {
  return DesktopMessage(id, region, std::move(action));
}
const DesktopAction click = DesktopAction::Click{};
const DesktopAction move = DesktopAction::Move{.gesture = {}, .sequence = 1, .point = {0.5, 0.5}};
const DesktopAction finish = DesktopAction::Finish{};

std::vector<std::uint8_t> bytesOf(const DesktopMessage& m) {
  const auto json = *m.encoded();
  return {json.begin(), json.end()};
}

struct Rig {
  platform::VirtualRuntime rt;
  std::vector<std::shared_ptr<ScriptedControlPipe>> pipes;
  bool enginePipes = true;
  std::optional<std::uint16_t> listenPort = 50123;
  ControlCarrier carrier{{.runtime = rt, .createPipe = [this]() -> std::shared_ptr<ControlCarrier::Pipe> {
                            if (!enginePipes) return nullptr;
                            pipes.push_back(std::make_shared<ScriptedControlPipe>());
                            pipes.back()->listenResult = listenPort;
                            return pipes.back();
                          }}};
  std::shared_ptr<rtc::testing::FakeDataChannel> channel =
      std::make_shared<rtc::testing::FakeDataChannel>("control", rtc::DataChannelConfiguration{true, 0});
  int ends = 0;
  std::vector<std::pair<std::string, bool>> delivered;
  std::function<void()> onEnd = [this] { ++ends; };

  ~Rig() {
    carrier.reset();
    rt.runUntilIdle();
  }
  ScriptedControlPipe& pipe() { return *pipes.back(); }
  void begin(Route route = Route::local) {
    ASSERT_TRUE(carrier.accept(proposal, session, route));
    carrier.startTasks(
        channel, [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(*m.encoded(), motion); }, onEnd);
    rt.runPending();
  }
  void up() {
    pipe().up();
    rt.runPending();
  }
  void marker(Phase phase, Uuid id = session) {
    carrier.receiveMarker(ControlCarrier::Marker{id, phase}.encoded(), *channel, onEnd);
    rt.runPending();
  }
  // The phases this side sent on "control", in order.
  std::vector<std::string> markers() const {
    std::vector<std::string> out;
    for (const auto& b : channel->sent) {
      const auto m = ControlCarrier::Marker::decode(b.data);
      if (!m) continue;
      EXPECT_EQ(m->session, session);
      out.push_back(m->phase == Phase::ready ? "ready" : m->phase == Phase::cutover ? "cutover" : "recover");
    }
    return out;
  }
  bool send(const DesktopMessage& m) {
    std::lock_guard hold(carrier.lock());
    return carrier.send(m, bytesOf(m), *channel);
  }
  bool admit(const DesktopMessage& m) {
    std::lock_guard hold(carrier.lock());
    return carrier.admit(m);
  }
  std::string status() {
    std::lock_guard hold(carrier.lock());
    return carrier.statusText();
  }
  bool failed() {
    std::lock_guard hold(carrier.lock());
    return carrier.failed();
  }
  // Both sides ready and cut over.
  void cutOver() {
    begin();
    up();
    marker(Phase::ready);
    marker(Phase::cutover);
  }
};

TEST(ControlCarrierMarker, WireFormAndLimits) {
  const auto bytes = ControlCarrier::Marker{session, Phase::cutover}.encoded();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"session":"11111111-2222-3333-4444-555555555555","brimlockControlV1":"cutover"})");
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
  };
  const std::string padded = R"({"session":"11111111-2222-3333-4444-555555555555","brimlockControlV1":"ready",)";
  for (const auto& c : {
           Case{"ready", R"({"brimlockControlV1":"ready","session":"11111111-2222-3333-4444-555555555555"})", true},
           Case{"lower-case session",
                R"({"session":"11111111-2222-3333-4444-555555555555","brimlockControlV1":"recover"})", true},
           Case{"an unknown phase", R"({"session":"11111111-2222-3333-4444-555555555555","brimlockControlV1":"go"})",
                false},
           Case{"256 bytes", padded + R"("x":")" + std::string(256 - padded.size() - 7, 'x') + R"("})", true},
           Case{"257 bytes", padded + R"("x":")" + std::string(257 - padded.size() - 7, 'x') + R"("})", false},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> raw(c.text.begin(), c.text.end());
    EXPECT_EQ(ControlCarrier::Marker::decode(raw).has_value(), c.decodes);
  }
}

TEST(ControlCarrierAccept, WhenThereIsNoPipe) {
  struct Case {
    const char* name;
    Route route;
    ControlUpgrade upgrade;
    bool engine;
    std::optional<std::uint16_t> port;
    std::size_t pipes;
  };
  for (const auto& c : {Case{"the direct route", Route::direct, proposal, true, 50123, 0},
                        Case{"a proposal with a port", Route::local, ControlUpgrade{{1}, 9}, true, 50123, 0},
                        Case{"no pipe from the engine", Route::local, proposal, false, 50123, 0},
                        Case{"no port from listen", Route::local, proposal, true, std::nullopt, 1}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.enginePipes = c.engine;
    rig.listenPort = c.port;
    EXPECT_FALSE(rig.carrier.accept(c.upgrade, session, c.route));
    EXPECT_EQ(rig.pipes.size(), c.pipes);
    EXPECT_EQ(rig.status(), "WebRTC DataChannel");
  }
}

TEST(ControlCarrierAccept, ListensWithThePhonesCertificateAndAnswersWithItsPort) {
  for (Route route : {Route::local, Route::tailscale}) {
    SCOPED_TRACE(route.rawValue());
    Rig rig;
    const auto upgrade = rig.carrier.accept(proposal, session, route);
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(*upgrade, (ControlUpgrade{{0x30, 0x82}, 50123}));
    ASSERT_EQ(rig.pipe().listenCalls.size(), 1u);
    EXPECT_EQ(std::get<0>(rig.pipe().listenCalls[0]), proposal.certificate);
    EXPECT_EQ(std::get<1>(rig.pipe().listenCalls[0]), route.code());
    EXPECT_EQ(rig.status(), XText::text("WebRTC · 正在协商 QUIC"));
  }
}

TEST(ControlCarrierAttempt, EndingsBeforeAndAfterItBegan) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    std::vector<std::string> markers;
    bool failed;  // and the end callback ran once
  };
  const std::vector<Case> cases = {
      {"the phone never connects the pipe: quiet after 8 s", [](Rig& r) { r.rt.advance(8s); }, {}, false},
      {"ready unanswered: recover after 8 s",
       [](Rig& r) {
         r.up();
         r.rt.advance(7900ms);
         EXPECT_FALSE(r.failed());
         r.rt.advance(100ms);
       },
       {"ready", "recover"},
       true},
      {"cutover before any ready: quiet", [](Rig& r) { r.marker(Phase::cutover); }, {}, false},
      {"cutover after the phone's ready but before ours: recover",
       [](Rig& r) {
         r.marker(Phase::ready);
         r.marker(Phase::cutover);
       },
       {"recover"},
       true},
      {"the pipe ends before it is up: quiet",
       [](Rig& r) { r.pipe().push(std::nullopt), r.rt.runPending(); },
       {},
       false},
      {"the pipe ends after the cutover: recover",
       [](Rig& r) {
         r.up();
         r.marker(Phase::ready);
         r.marker(Phase::cutover);
         r.pipe().push(std::nullopt);
         r.rt.advance(ControlCarrier::cutoverCheck);
       },
       {"ready", "cutover", "recover"},
       true},
      {"ready cannot be sent: quiet",
       [](Rig& r) {
         r.channel->acceptsSends = false;
         r.up();
         r.channel->acceptsSends = true;
       },
       {},
       false},
      {"cutover cannot be sent on the phone's ready: ended, not left half cut over",
       [](Rig& r) {
         r.up();
         r.channel->acceptsSends = false;
         r.marker(Phase::ready);
         r.channel->acceptsSends = true;
         r.marker(Phase::cutover);
       },
       {"ready"},
       true},
      {"the phone's recover: nothing sent back",
       [](Rig& r) {
         r.up();
         r.marker(Phase::recover);
       },
       {"ready"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.begin();
    c.script(rig);
    EXPECT_EQ(rig.markers(), c.markers);
    EXPECT_EQ(rig.failed(), c.failed);
    EXPECT_EQ(rig.ends, c.failed ? 1 : 0);
    EXPECT_TRUE(rig.pipe().closed());
    EXPECT_EQ(rig.status(), c.failed ? XText::text("控制通道恢复中") : "WebRTC DataChannel");
    // While recovering nothing goes anywhere; after a quiet end the channel carries it.
    EXPECT_EQ(rig.send(message(click)), !c.failed);
    EXPECT_EQ(rig.admit(message(click)), !c.failed);
    rig.carrier.reset();
    EXPECT_TRUE(rig.send(message(click))) << "reset clears failed";
    rig.rt.advance(10s);
    EXPECT_EQ(rig.ends, c.failed ? 1 : 0) << "the end callback runs once";
  }
}

TEST(ControlCarrierAttempt, ReadyWaitsForTheChannelToOpen) {
  Rig rig;
  rig.channel->state = rtc::ChannelState::connecting;
  rig.begin();
  rig.up();
  rig.rt.advance(90ms);
  EXPECT_TRUE(rig.markers().empty());
  rig.channel->state = rtc::ChannelState::open;
  rig.rt.advance(30ms);
  EXPECT_EQ(rig.markers(), std::vector<std::string>{"ready"});
}

TEST(ControlCarrierAttempt, AForeignSessionsMarkersAreIgnored) {
  Rig rig;
  rig.begin();
  rig.marker(Phase::ready, other);
  rig.marker(Phase::recover, other);
  rig.up();
  EXPECT_EQ(rig.markers(), std::vector<std::string>{"ready"}) << "no cutover: the phone is not ready";
  EXPECT_FALSE(rig.failed());
}

TEST(ControlCarrierCutover, EitherSideFirstThenThePipeCarriesAllButFinish) {
  for (bool phoneFirst : {true, false}) {
    SCOPED_TRACE(phoneFirst ? "the phone's ready first" : "the pipe up first");
    Rig rig;
    rig.begin();
    if (phoneFirst) rig.marker(Phase::ready);
    rig.up();
    if (!phoneFirst) rig.marker(Phase::ready);
    EXPECT_EQ(rig.markers(), (std::vector<std::string>{"ready", "cutover"}));
    EXPECT_EQ(rig.status(), XText::text("WebRTC · 正在协商 QUIC"));
    EXPECT_TRUE(rig.admit(message(move))) << "the phone has not cut over yet";
    rig.marker(Phase::cutover);
    EXPECT_EQ(rig.status(), "Brimlock QUIC");

    const auto before = rig.channel->sent.size();
    EXPECT_TRUE(rig.send(message(click)));
    EXPECT_TRUE(rig.send(message(move)));
    EXPECT_FALSE(rig.send(message(click, other))) << "another session's message goes nowhere";
    EXPECT_TRUE(rig.send(message(finish)));
    ASSERT_EQ(rig.pipe().sendCalls.size(), 2u);
    EXPECT_EQ(rig.pipe().sendCalls[0], std::tuple(bytesOf(message(click)), false));
    EXPECT_EQ(rig.pipe().sendCalls[1], std::tuple(bytesOf(message(move)), true));
    EXPECT_EQ(rig.channel->sent.size(), before + 1) << "finish still goes on control";

    EXPECT_FALSE(rig.admit(message(move))) << "after the phone's cutover only finish passes the channels";
    EXPECT_TRUE(rig.admit(message(finish)));

    rig.pipe().message(*message(click).encoded(), false);
    rig.pipe().message(*message(move).encoded(), true);
    rig.pipe().message(*message(click, other).encoded(), false);
    rig.pipe().message(*message(move).encoded(), false);
    rig.pipe().message(*message(click).encoded(), true);
    rig.pipe().message("{", false);
    rig.rt.advance(ControlCarrier::cutoverCheck);
    ASSERT_EQ(rig.delivered.size(), 2u);
    EXPECT_EQ(rig.delivered[0], std::pair(*message(click).encoded(), false));
    EXPECT_EQ(rig.delivered[1], std::pair(*message(move).encoded(), true));

    rig.rt.advance(10s);
    EXPECT_EQ(rig.ends, 0) << "the deadline was cancelled";
    EXPECT_EQ(rig.status(), "Brimlock QUIC");
  }
}

TEST(ControlCarrierReset, EndsAnAttemptSilently) {
  Rig rig;
  rig.begin();
  rig.up();
  rig.marker(Phase::ready);
  rig.carrier.reset();
  rig.rt.advance(10s);
  EXPECT_EQ(rig.markers(), (std::vector<std::string>{"ready", "cutover"})) << "no recover";
  EXPECT_EQ(rig.ends, 0);
  EXPECT_FALSE(rig.failed());
  EXPECT_TRUE(rig.pipe().closed());
  EXPECT_EQ(rig.status(), "WebRTC DataChannel");
}

TEST(ControlCarrierReset, AReplacedAttemptsPipeIsClosedAtOnce) {
  Rig rig;
  rig.begin();
  rig.up();
  ASSERT_TRUE(rig.carrier.accept(proposal, other, Route::local));
  rig.rt.runPending();
  ASSERT_EQ(rig.pipes.size(), 2u);
  EXPECT_TRUE(rig.pipes[0]->closed());
  EXPECT_FALSE(rig.pipes[1]->closed());
  rig.rt.advance(10s);
  EXPECT_EQ(rig.markers(), std::vector<std::string>{"ready"}) << "nothing more for the replaced attempt";
  EXPECT_EQ(rig.ends, 0);
  EXPECT_FALSE(rig.failed());
}

TEST(ControlCarrierDial, TheDialingSideProposesAndConnects) {
  Rig rig;
  EXPECT_FALSE(rig.carrier.propose(session, Route::direct));
  const auto proposed = rig.carrier.propose(session, Route::tailscale);
  ASSERT_TRUE(proposed);
  EXPECT_EQ(*proposed, (ControlUpgrade{{0x30, 0x82}, std::nullopt}));
  EXPECT_FALSE(rig.carrier.connect(ControlUpgrade{{7}, std::nullopt}, {"100.64.0.1"}, Route::tailscale)) << "no port";
  EXPECT_TRUE(rig.carrier.connect(ControlUpgrade{{7}, 4242}, {"100.64.0.1"}, Route::tailscale));
  ASSERT_EQ(rig.pipe().connectCalls.size(), 1u);
  EXPECT_EQ(rig.pipe().connectCalls[0], std::tuple(std::vector<std::uint8_t>{7}, std::vector<std::string>{"100.64.0.1"},
                                                   std::uint16_t{4242}, std::uint8_t{3}));
}

}  // namespace
