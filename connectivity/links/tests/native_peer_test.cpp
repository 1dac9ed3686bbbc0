// DesktopPeer in native mode: every operation forwards to the native stream
// or answers with its fixed native result; activation connects the plan.
#include <gtest/gtest.h>

#include <chrono>

#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "connectivity/testing/RunTask.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"
#include "platform/codecs/testing/FakeCodecs.hpp"
#include "platform/webrtc/testing/FakeWebRtc.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::DesktopPeer;
using brimlock::connectivity::LinkError;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::NativePlan;
using brimlock::connectivity::testing::runTask;
using brimlock::connectivity::testing::ScriptedMediaSocket;
using brimlock::connectivity::testing::VirtualWorkQueue;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::VideoQuality;
using brimlock::session::NativeMedia;

// Drives a native DesktopPeer over a scripted socket, with a virtual runtime in place of real
// threads and timers. Rig puts the socket in a link, the link in a plan and the plan in the peer;
// activate then compares the pin it is given with the one the socket reports. Until activation
// succeeds the peer counts as unconnected. Afterwards, messages sent show up in the socket's
// recorded calls, and pushed frames come back through onMessage once the runtime has run.
const std::string phonePin(64, 'a');
const Uuid region = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
const Uuid session = *Uuid::parse("11111111-2222-3333-4444-555555555555");

// Members are destroyed in reverse order, so the runtime declared first outlives the socket and
// the peer that work with it.
struct Rig {
  platform::VirtualRuntime rt;
  platform::webrtc::testing::FakeWebRtc webrtc;
  platform::codecs::testing::FakeCodecs codecs;
  std::shared_ptr<ScriptedMediaSocket> socket = std::make_shared<ScriptedMediaSocket>();
  std::shared_ptr<DesktopPeer> peer;
  int ends = 0;
  std::vector<std::pair<std::string, bool>> delivered;

  explicit Rig(Route route = Route::tailscale) {
    socket->remotePinResult = phonePin;
    // The plan is given no ICE, so the link is its only way to connect, and its host flag is true.
    auto plan =
        std::make_shared<NativePlan>(NativeMedia{std::string(64, 'b'), std::nullopt, "100.64.0.2"},
                                     std::make_shared<NativeLink>(socket), route, true, nullptr, nullptr, nullptr, rt);
    peer = DesktopPeer::makeNative(plan, VideoQuality::smooth, std::nullopt, [this] { ++ends; },
                                   {.webrtc = webrtc, .runtime = rt},
                                   {.runtime = rt, .codecs = codecs, .work = std::make_unique<VirtualWorkQueue>()});
    // Messages are stored as encoded text beside the motion flag, so a test can compare them
    // directly with what it pushed.
    peer->onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(*m.encoded(), motion); };
  }
  // The callbacks capture this Rig. Closing the peer and draining the runtime here lets leftover
  // work run while the counters and the list still exist.
  ~Rig() {
    peer->close();
    rt.runUntilIdle();
  }
  // The default pin equals the one the socket reports, so a plain call succeeds; passing another
  // pin plays a peer with the wrong key. Dereferencing the result requires the task to have
  // finished.
  std::expected<void, NativePlan::Failure> activate(std::string pin = phonePin) {
    return *runTask(rt, peer->activate(NativeMedia{std::move(pin), std::nullopt, std::nullopt}, region));
  }
};

TEST(NativePeer, FixedAnswersBeforeAndAfterActivation) {
  Rig rig;
  EXPECT_TRUE(rig.peer->isNative());
  EXPECT_FALSE(rig.peer->isConnected() || rig.peer->controlReady());
  EXPECT_EQ(rig.peer->mediaPath(), "HEVC · QUIC");
  EXPECT_EQ(rig.peer->controlPath(), "Brimlock QUIC");
  EXPECT_EQ(*runTask(rig.rt, rig.peer->answer("v=0", region)), DesktopPeer::Result<std::string>(""));
  EXPECT_EQ(*runTask(rig.rt, rig.peer->offer()), DesktopPeer::Result<std::string>(""));
  // Offer and answer succeed on a native peer, but both restart calls fail. The error is a
  // variant, and std::get throws if it holds anything other than a LinkError.
  for (auto* name : {"restartAnswer", "restartOffer"}) {
    SCOPED_TRACE(name);
    const auto result = *runTask(
        rig.rt, std::string(name) == "restartAnswer" ? rig.peer->restartAnswer("v=0") : rig.peer->restartOffer());
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<LinkError>(result.error()), LinkError::incompatible);
  }
  EXPECT_FALSE(rig.peer->acceptControl({{1}, std::nullopt}, session)) << "the stream carries the control messages";
  // The route already matches the plan's, so the missing activation alone causes this noRoute.
  const auto early = *runTask(rig.rt, rig.peer->confirmPath(Route::tailscale));
  ASSERT_FALSE(early) << "not active yet";
  EXPECT_EQ(early.error(), LinkError::noRoute);

  ASSERT_TRUE(rig.activate());
  EXPECT_TRUE(rig.peer->isConnected() && rig.peer->controlReady());
  EXPECT_TRUE(*runTask(rig.rt, rig.peer->confirmPath(Route::tailscale)));
  EXPECT_FALSE(*runTask(rig.rt, rig.peer->confirmPath(Route::local))) << "another route";
  // The labels follow the socket's present state: flipping this flag after activation changes both
  // from QUIC to TCP.
  rig.socket->onTcpResult = true;
  EXPECT_EQ(rig.peer->mediaPath(), "HEVC · TCP");
  EXPECT_EQ(rig.peer->controlPath(), "Brimlock TCP");
  const auto report = *runTask(rig.rt, rig.peer->selectedPath());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->native);
}

TEST(NativePeer, ActivationFailures) {
  {
    SCOPED_TRACE("another peer key");
    Rig rig;
    const auto result = rig.activate(std::string(64, 'c'));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NativePlan::Failure{brimlock::session::IdentityError::rejected()});
    // Counted before Rig's destructor closes the peer, so this one close comes from the failed
    // activation itself.
    EXPECT_EQ(rig.socket->closes(), 1);
  }
  {
    SCOPED_TRACE("a closed peer");
    Rig rig;
    // Rig's destructor closes this peer again, so close has to accept a second call.
    rig.peer->close();
    EXPECT_EQ(rig.socket->closes(), 1) << "closing before activation closes the link";
    const auto result = rig.activate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NativePlan::Failure{LinkError::closed});
  }
  {
    SCOPED_TRACE("a WebRTC peer");
    platform::VirtualRuntime rt;
    platform::webrtc::testing::FakeWebRtc webrtc;
    // This peer is made without a native plan, so activate has nothing to connect and answers
    // invalid, even with a well-formed description.
    auto peer = *DesktopPeer::make(Route::local, VideoQuality::smooth, [] {}, {.webrtc = webrtc, .runtime = rt});
    const auto result = *runTask(rt, peer->activate(NativeMedia{phonePin, std::nullopt, std::nullopt}, region));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NativePlan::Failure{LinkError::invalid});
  }
}

TEST(NativePeer, MessagesTracksAndTheEnd) {
  Rig rig;
  ASSERT_TRUE(rig.activate());
  const DesktopMessage click(session, region, DesktopAction::Click{});
  EXPECT_TRUE(rig.peer->send(click));
  ASSERT_EQ(rig.socket->sendCalls.size(), 1u);
  // The second element is the frame kind; a click goes out as kind 1. The runtime is not run in
  // between, so send must reach the socket before it returns.
  EXPECT_EQ(std::get<1>(rig.socket->sendCalls[0]), 1);

  rig.socket->push(1, *click.encoded());
  // The peer's reader resumes only when the runtime runs, so a pushed frame stays undelivered
  // until this call.
  rig.rt.runPending();
  ASSERT_EQ(rig.delivered.size(), 1u);
  EXPECT_EQ(rig.delivered[0], std::pair(*click.encoded(), false));

  const auto next = *Uuid::parse("99999999-8888-7777-6666-555555555555");
  EXPECT_EQ(*runTask(rig.rt, rig.peer->replaceTrack(next)),
            DesktopPeer::Result<std::string>("hevc/2/99999999-8888-7777-6666-555555555555"));
  EXPECT_TRUE(*runTask(rig.rt, rig.peer->accept("hevc/2/99999999-8888-7777-6666-555555555555")));
  // The last group has eleven digits instead of twelve, so the id does not parse although the
  // prefix is right.
  EXPECT_FALSE(*runTask(rig.rt, rig.peer->accept("hevc/2/99999999-8888-7777-6666-55555555555")));
  EXPECT_FALSE(*runTask(rig.rt, rig.peer->receiveTrackOffer("hevc/2/not-a-uuid")));
  // Here the id is valid and the prefix is wrong; the offer before it has the right prefix and a
  // bad id. Both parts must hold, and a good offer is answered with the same text.
  EXPECT_FALSE(*runTask(rig.rt, rig.peer->receiveTrackOffer("desktop/" + region.string())));
  EXPECT_EQ(*runTask(rig.rt, rig.peer->receiveTrackOffer("hevc/2/" + region.string())),
            DesktopPeer::Result<std::string>("hevc/2/" + region.string()));

  // An empty frame is how the scripted socket reports the end of the stream.
  rig.socket->push(std::nullopt);
  rig.rt.runUntilIdle();
  EXPECT_EQ(rig.ends, 1) << "the media session's end reaches the peer's end callback";
  EXPECT_FALSE(rig.peer->isConnected());
}

}  // namespace
