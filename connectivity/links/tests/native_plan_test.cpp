// NativePlan against the bindings' recording fakes of MediaIce and
// MediaAnswer and the overlay node's stand-in: what each route prepares,
// the failure table of prepare and connect, and the NAT labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrimlockEngine/Fakes.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "connectivity/sim/SimEmbeddedNetwork.hpp"
#include "connectivity/testing/RunTask.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"
#include "protocol/XText.hpp"

namespace {

using brimlock::connectivity::LinkError;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::NativePlan;
using brimlock::connectivity::sim::SimEmbeddedNetwork;
using brimlock::connectivity::testing::runTask;
using brimlock::connectivity::testing::ScriptedMediaSocket;
using brimlock::protocol::Route;
using brimlock::protocol::XText;
using brimlock::session::IdentityError;
using brimlock::session::NativeMedia;

// Checks how a NativePlan is prepared and then connected, either over an existing overlay link or
// through ICE. Rig starts with settings that let prepare succeed, and a test changes just what it
// is about. Its environment hands prepare a recording hook instead of real gathering, so tests can
// see which candidates were asked for. Prepare settles the plan's own description and role;
// connect later takes the peer's description and yields a socket or a failure.
const std::string phonePin(64, 'a');
// The two signals differ so that a mix-up of the phone's and the host's would show in the
// comparisons.
const brimlock::Bytes phoneIce{'{', '}'};
const brimlock::Bytes hostIce{'[', ']'};

// The arguments of one call to the prepareIce hook, kept for comparison.
struct Gathering {
  bool lan;
  std::vector<std::string> stun;
  std::vector<std::string> overlay;
};

struct Rig {
  platform::VirtualRuntime rt;
  SimEmbeddedNetwork network;
  std::shared_ptr<BrimlockEngine::FakeMediaIce> ice = std::make_shared<BrimlockEngine::FakeMediaIce>();
  bool gathers = true;
  std::vector<Gathering> gatherings;
  std::shared_ptr<ScriptedMediaSocket> linkSocket = std::make_shared<ScriptedMediaSocket>();
  // Built from linkSocket, which must therefore be declared before it.
  std::shared_ptr<NativeLink> link = std::make_shared<NativeLink>(linkSocket);

  Rig() {
    network.address = "100.64.0.7";
    linkSocket->remotePinResult = phonePin;
    ice->signalResult = hostIce;
    // An answer without a handle still counts as success; only an empty result means that
    // answering failed.
    ice->answerResult = BrimlockEngine::MediaAnswer::noHandle({});
  }
  // The hooks capture this Rig, so it must outlive whatever is prepared with them. The STUN list
  // and the tail addresses are fixed here and do not follow the network's address.
  NativePlan::Environment environment() {
    return {.runtime = rt,
            .prepareIce = [this](bool lan, std::vector<std::string> stun,
                                 std::vector<std::string> overlay) -> QCoro::Task<std::shared_ptr<NativePlan::Ice>> {
              // Recorded before the outcome is chosen, so a gathering that yields nothing is
              // listed too.
              gatherings.push_back({lan, stun, overlay});
              co_return gathers ? ice : nullptr;
            },
            .stunServers = {"stun:a:1", "stun:b:2", "stun:c:3"},
            .tailAddresses = [] { return std::set<std::string>{"100.64.0.7"}; }};
  }
  // The overlay flag decides whether prepare gets the link or null. An answering description makes
  // the plan the host's side; without one it is the dialing side.
  NativePlan::Result<std::shared_ptr<NativePlan>> prepare(Route route, bool overlay,
                                                          std::optional<NativeMedia> answering,
                                                          platform::CancelToken cancel = {}) {
    return *runTask(
        rt, NativePlan::prepare(route, network, overlay ? link : nullptr, std::move(answering), environment(), cancel));
  }
  // Dereferences the identity unchecked, so it must not be called on a Rig whose identityFailure
  // is set.
  std::string hostPin() { return (*network.mediaIdentity())->pin(); }
};

// The default pin matches the one the link's socket reports, so a case that wants a mismatch has
// to pass its own.
NativeMedia phone(std::optional<brimlock::Bytes> ice = std::nullopt, std::string pin = phonePin) {
  return NativeMedia{std::move(pin), std::move(ice), std::nullopt};
}

TEST(NativePlanPrepare, Failures) {
  struct Case {
    const char* name;
    Route route;
    bool overlay;
    std::optional<NativeMedia> answering;
    NativePlan::Failure failure;
    // The empty default lets a case leave out its set-up when its arguments alone cause the
    // failure.
    std::function<void(Rig&)> setUp = [](Rig&) {};
  };
  // The error tells the causes apart. A direct route given a link is noRoute even though the pins
  // match, while the tailscale route without a link is rejected, as is a pin of 64 c's against the
  // link's 64 a's. The storage status must come back unchanged.
  const std::vector<Case> cases = {
      {"the media identity is unavailable", Route::local, false, std::nullopt, IdentityError::storage(-25300),
       [](Rig& r) { r.network.identityFailure = IdentityError::storage(-25300); }},
      {"the direct route with an overlay link", Route::direct, true, phone(), LinkError::noRoute},
      {"the overlay route without a link", Route::tailscale, false, phone(), IdentityError::rejected()},
      {"the answering pin is not the link's peer", Route::tailscale, true, phone(std::nullopt, std::string(64, 'c')),
       IdentityError::rejected()},
      {"gathering gave nothing", Route::local, false, std::nullopt, LinkError::noRoute,
       [](Rig& r) { r.gathers = false; }},
      {"an answering description without ICE", Route::direct, false, phone(), LinkError::noRoute},
      {"the ICE answer gave nothing", Route::direct, false, phone(phoneIce), LinkError::noRoute,
       [](Rig& r) { r.ice->answerResult = std::nullopt; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setUp(rig);
    const auto result = rig.prepare(c.route, c.overlay, c.answering);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failure);
  }
}

TEST(NativePlanPrepare, CancelledOnEitherWay) {
  for (bool overlay : {true, false}) {
    SCOPED_TRACE(overlay ? "overlay link" : "ICE");
    Rig rig;
    platform::CancelSource cancel;
    // Cancelled before prepare starts, with arguments that would otherwise succeed on either way,
    // so the result can only come from the token.
    cancel.cancel();
    const auto result = rig.prepare(Route::local, overlay, phone(phoneIce), cancel.token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NativePlan::Failure{NativePlan::Cancelled{}});
  }
}

TEST(NativePlanPrepare, AnOverlayOfferRidesTheLinkWithoutIce) {
  for (Route route : {Route::local, Route::tailscale}) {
    SCOPED_TRACE(route.rawValue());
    Rig rig;
    // The description has no ICE, which fails an answering plan that lacks a link; here the link
    // makes ICE unnecessary.
    const auto plan = rig.prepare(route, true, phone());
    ASSERT_TRUE(plan);
    EXPECT_TRUE(rig.gatherings.empty()) << "no ICE at all";
    EXPECT_EQ((*plan)->overlay(), rig.link);
    // The description offers the host's own pin and the network's address, not the phone's data.
    EXPECT_EQ((*plan)->description(), (NativeMedia{rig.hostPin(), std::nullopt, "100.64.0.7"}));
    EXPECT_TRUE((*plan)->host());
    EXPECT_FALSE((*plan)->ice() || (*plan)->listener());
    EXPECT_EQ((*plan)->route(), route);
  }
}

TEST(NativePlanPrepare, IceGatheringPerRoute) {
  struct Case {
    const char* name;
    Route route;
    std::optional<NativeMedia> answering;
    Gathering gathering;
  };
  const std::vector<Case> cases = {
      {"local, dialing: LAN candidates, no STUN", Route::local, std::nullopt, {true, {}, {"100.64.0.7"}}},
      {"direct, answering: the three STUN servers, no LAN",
       Route::direct,
       phone(phoneIce),
       {false, {"stun:a:1", "stun:b:2", "stun:c:3"}, {"100.64.0.7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // With the network's address gone, the overlay address expected below can only come from
    // tailAddresses, and the plan's description carries no address.
    rig.network.address.reset();
    const auto plan = rig.prepare(c.route, false, c.answering);
    ASSERT_TRUE(plan);
    ASSERT_EQ(rig.gatherings.size(), 1u);
    EXPECT_EQ(rig.gatherings[0].lan, c.gathering.lan);
    EXPECT_EQ(rig.gatherings[0].stun, c.gathering.stun);
    EXPECT_EQ(rig.gatherings[0].overlay, c.gathering.overlay);
    EXPECT_EQ((*plan)->description(), (NativeMedia{rig.hostPin(), hostIce, std::nullopt}));
    EXPECT_EQ((*plan)->host(), c.answering.has_value());
    EXPECT_EQ((*plan)->ice(), rig.ice);
    // Only an answering plan has a listener; a dialing one has ICE alone.
    EXPECT_EQ(static_cast<bool>((*plan)->listener()), c.answering.has_value());
    if (c.answering) {
      ASSERT_EQ(rig.ice->answerCalls.size(), 1u);
      const auto& [id, pin, signal] = rig.ice->answerCalls[0];
      // The answer must be tied to this plan's key and use the phone's pin and signal. Passing
      // hostIce, the plan's own signal, would fail the last check.
      EXPECT_EQ(id, (*plan)->key());
      EXPECT_EQ(pin, phonePin);
      EXPECT_EQ(signal, phoneIce);
    }
  }
}

TEST(NativePlanConnect, TheOverlayLinkBecomesTheMediaSocketOfTheRightPeer) {
  struct Case {
    const char* name;
    std::string linkPin;
    bool cancelled;
    bool connected;
  };
  for (const auto& c :
       {Case{"the described peer", phonePin, false, true}, Case{"another peer key", std::string(64, 'd'), false, false},
        Case{"a cancelled task", phonePin, true, false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto plan = *rig.prepare(Route::local, true, std::nullopt);
    // Changed after prepare, which had no answering pin to compare, so connect itself must check
    // the link against the peer it is given.
    rig.linkSocket->remotePinResult = c.linkPin;
    platform::CancelSource cancel;
    if (c.cancelled) cancel.cancel();
    const auto socket = *runTask(rig.rt, plan->connect(phone(), cancel.token()));
    if (c.connected) {
      ASSERT_TRUE(socket);
      // The caller gets the link's own socket, still open, not a new one.
      EXPECT_EQ(*socket, rig.linkSocket);
      EXPECT_EQ(rig.linkSocket->closes(), 0);
    } else {
      ASSERT_FALSE(socket);
      // A cancelled connect also reports rejected, even though the pin matches, unlike prepare,
      // which reports Cancelled. Both failures close the link.
      EXPECT_EQ(socket.error(), NativePlan::Failure{IdentityError::rejected()});
      EXPECT_EQ(rig.linkSocket->closes(), 1);
    }
  }
}

TEST(NativePlanConnect, WithoutAWayOrASocket) {
  platform::VirtualRuntime rt;
  // One ICE fake and one answer fake serve the whole table, so the call counts after the loop are
  // totals over the cases.
  auto ice = std::make_shared<BrimlockEngine::FakeMediaIce>();
  auto answer = std::make_shared<BrimlockEngine::FakeMediaAnswer>();
  const NativeMedia own{std::string(64, 'e'), std::nullopt, std::nullopt};
  // Builds the plan directly, bypassing prepare, so that combinations such as a plan with no ICE
  // at all can be tried. Having an answer is what makes it the host's.
  const auto plan = [&](std::shared_ptr<NativePlan::Ice> i, std::shared_ptr<NativePlan::Answer> a) {
    return std::make_shared<NativePlan>(own, nullptr, Route::direct, a != nullptr, nullptr, i, a, rt);
  };
  struct Case {
    const char* name;
    std::shared_ptr<NativePlan> plan;
    NativeMedia peer;
    LinkError error;
  };
  // Invalid means connect had nothing to try, noRoute that it tried and got no socket. The last
  // peer has no ICE either, yet gives noRoute, because an answered exchange no longer needs the
  // peer's signal.
  const std::vector<Case> cases = {
      {"no ICE state", plan(nullptr, nullptr), phone(phoneIce), LinkError::invalid},
      {"a dialing plan and a peer without ICE", plan(ice, nullptr), phone(), LinkError::invalid},
      {"the dial gave nothing", plan(ice, nullptr), phone(phoneIce), LinkError::noRoute},
      {"the answered exchange gave nothing", plan(ice, answer), phone(), LinkError::noRoute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto socket = *runTask(rt, c.plan->connect(c.peer));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), NativePlan::Failure{c.error});
  }
  // The first case has no ICE to dial with, the second no peer signal, and the fourth accepts
  // instead, which leaves one dial from the third.
  ASSERT_EQ(ice->dialCalls.size(), 1u) << "only the dialing plan with a peer signal dials";
  EXPECT_EQ(std::get<1>(ice->dialCalls[0]), phonePin);
  EXPECT_EQ(std::get<2>(ice->dialCalls[0]), phoneIce);
  EXPECT_EQ(answer->calls, std::vector<std::string>{"accept"});
}

TEST(NativePlan, NatLabels) {
  struct Case {
    const char* name;
    std::string mapping;
    std::optional<std::string> label;
  };
  // Only the two known mappings have a label; an unknown or empty one gives none rather than a
  // fallback text.
  for (const auto& c : {Case{"independent", "independent", XText::text("端口不变型（易打洞）")},
                        Case{"dependent", "dependent", XText::text("对称型（靠生日碰撞打洞）")},
                        Case{"another kind", "unknown", std::nullopt}, Case{"none", "", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.ice->natResult = c.mapping;
    const auto plan = *rig.prepare(Route::local, false, std::nullopt);
    EXPECT_EQ(plan->nat(), c.label);
  }
  // This plan rides on the link and so holds no ICE to ask for a mapping.
  Rig rig;
  EXPECT_EQ((*rig.prepare(Route::local, true, std::nullopt))->nat(), std::nullopt) << "no ICE state";
}

}  // namespace
