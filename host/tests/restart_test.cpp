// A phone restarting the WebRTC connection of its running session, on the
// scripted WebRTC component in virtual time: the preconditions, the signed
// restart answer, the wait for the connection and what a session end
// midway leaves behind.

#include <gtest/gtest.h>

#include "AdmissionWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::Route;
using session::DeviceGrant;
using session::Envelope;
using testing::AdmissionWorld;
using testing::OfferShape;

// A running, controlled WebRTC session of `phone` on the local route.
struct Running : AdmissionWorld {
  protocol::Uuid session = protocol::Uuid::random();
  protocol::Uuid region = protocol::Uuid::random();

  Running() {
    // The script goes in before the peer is made below, because it is meant for the connection
    // that this peer gets from the factory.
    w.webrtc.factory->script = [](platform::webrtc::testing::FakePeerConnection& pc) { pc.completeAfterPolls = 0; };
    trust(phone, DeviceGrant::control);
    // The model is put into the running state by hand, without an admission. Each of the seven
    // fields set from here on is a precondition of a restart, and the refusal test breaks them one
    // at a time.
    auto& model = m();
    model.peer = *connectivity::DesktopPeer::make(Route::local, protocol::VideoQuality::smooth, [] {},
                                                  {.webrtc = w.webrtc, .runtime = w.rt});
    model.sharing = true;
    model.grantedControl = true;
    model.sessionID = session;
    model.activeRegion = region;
    model.attemptKey = phone.publicKey();
    model.activeRoute = Route::local;
  }
  platform::webrtc::testing::FakePeerConnection& pc() { return *w.webrtc.factory->last(); }

  // Both results are shared because the two tasks outlive restart(): it returns when the channel
  // closes, while the admission is still waiting for the connection. In result, an empty optional
  // means the admission has not returned yet; a filled one holds its success or error. So
  // **run.result is the outcome itself and may be read only after has_value().
  struct Run {
    std::shared_ptr<std::optional<Admitted<void>>> result = std::make_shared<std::optional<Admitted<void>>>();
    std::shared_ptr<std::optional<Envelope>> answer = std::make_shared<std::optional<Envelope>>();
  };
  // The restart offer on a channel, run until the phone has its answer and
  // has seen the channel close: the host closes it just before it starts
  // waiting for the connection, so virtual time may move from then on.
  Run restart(const Envelope& offer) {
    Run run;
    auto closed = std::make_shared<bool>(false);
    auto [dialed, host] = channelPair();
    host->start(std::nullopt);
    // Raised before the reading task starts and lowered as its last step, so the count stays
    // balanced however the reads end.
    ++waitingReads;
    platform::Task::start(
        [this, dialed, answer = run.answer, closed](platform::CancelToken) -> QCoro::Task<void> {
          // The first read takes the answer, the second returns only once the channel closes. If
          // the first read already fails, the answer stays empty, which the tests assert on before
          // they look into it.
          if (auto got = co_await dialed->receive()) {
            *answer = *got;
            (void)co_await dialed->receive();
          }
          *closed = true;
          --waitingReads;
        },
        w.rt);
    // The offer and the channel are captured by value, since this coroutine goes on after
    // restart() has returned and its reference parameter may be gone.
    platform::Task::start(
        [this, host, offer, result = run.result](platform::CancelToken) -> QCoro::Task<void> {
          *result = co_await m().admitOffer(offer, host);
        },
        w.rt);
    // The result is the second way out: an admission that ends early would otherwise be waited for
    // in vain if the channel stayed open.
    EXPECT_TRUE(w.rt.runUntil([&] { return *closed || run.result->has_value(); }));
    return run;
  }
  Envelope restartOffer(OfferShape shape = {}) {
    // Overwrites whatever the caller put there, so the offer names the session the fixture started
    // with, even after a test has changed the model's sessionID.
    shape.resumes = session;
    return offer(phone, shape);
  }
};

// Each row starts from a fresh session that could be restarted and spoils one condition on the
// model; the offer itself stays the same. For "another session" the model gets a new id while the
// offer still resumes the old one.
TEST(Restart, RefusedUnlessTheRunningSessionCanBeRestartedByThisPhone) {
  struct Row {
    const char* name;
    std::function<void(Running&, OfferShape&)> change;
  };
  const Row rows[] = {
      {"no session running", [](Running& r, OfferShape&) { r.m().sharing = false; }},
      {"control not granted", [](Running& r, OfferShape&) { r.m().grantedControl = false; }},
      {"another restart in flight", [](Running& r, OfferShape&) { r.m().restarting = true; }},
      {"a display switch in progress", [](Running& r, OfferShape&) { r.m().switching = protocol::Uuid::random(); }},
      {"another session", [](Running& r, OfferShape&) { r.m().sessionID = protocol::Uuid::random(); }},
      {"another phone's attempt", [](Running& r, OfferShape&) { r.m().attemptKey = r.otherPhone.publicKey(); }},
      {"another route",
       [](Running& r, OfferShape&) {
         r.m().tailEnabled = true;
         r.m().activeRoute = Route::tailscale;
       }},
      {"no region", [](Running& r, OfferShape&) { r.m().activeRegion = std::nullopt; }},
      {"no peer", [](Running& r, OfferShape&) { r.m().peer = nullptr; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Running r;
    OfferShape shape;
    row.change(r, shape);
    EXPECT_EQ(r.deliver(Road::channel, r.restartOffer(shape), r.phone), "rejected");
    EXPECT_FALSE(r.m().suspendedUntil) << "the running session lost nothing";
  }
}

TEST(Restart, APeerThatNeverConnectsTimesOutAfterSixSeconds) {
  Running r;
  auto run = r.restart(r.restartOffer({.launcher = true}));
  ASSERT_TRUE(run.answer->has_value());
  // The scripted component's SDP has no fingerprint, so the body is read as
  // it is rather than verified as a session answer.
  const auto& body = (*run.answer)->body;
  auto answer = protocol::json::decode<session::Description>(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->resumes, r.session);
  EXPECT_EQ(answer->region, r.region);
  EXPECT_EQ(answer->control, true);
  EXPECT_EQ(answer->launcher, true);
  EXPECT_EQ(answer->hostGlide, false);
  ASSERT_TRUE(answer->features);
  // The count and the last entry together pin the list: a feature appended to it breaks both
  // expectations.
  EXPECT_EQ(answer->features->size(), 12u);
  EXPECT_EQ(answer->features->back(), "viewModes");
  EXPECT_FALSE(answer->sdp.empty()) << "the peer's new local answer";
  EXPECT_TRUE(r.m().restarting);
  EXPECT_EQ(r.m().statusMessage.get(), "连接中断，已释放按键，等待重新核验。");
  EXPECT_TRUE(r.m().suspendedUntil);

  // No test step reports a connection here, so only the timer can end the wait. 5900 ms leave it
  // open and 100 ms more make the full 6000 ms.
  r.w.rt.advance(5900ms);
  EXPECT_FALSE(run.result->has_value());
  r.w.rt.advance(100ms);
  ASSERT_TRUE(run.result->has_value());
  ASSERT_FALSE(**run.result);
  EXPECT_EQ(connectivity::LinkError::timeout, linkError((*run.result)->error()));
  EXPECT_FALSE(r.m().restarting);
  // A later restart offer has to name this id, so a failed attempt must not change it.
  EXPECT_EQ(r.m().sessionID, r.session) << "the session keeps its id";
}

TEST(Restart, AConnectedPeerMovesTheSessionToTheNewRequest) {
  Running r;
  const auto offer = r.restartOffer({.launcher = true});
  auto run = r.restart(offer);
  ASSERT_TRUE(run.answer->has_value());
  // The connection comes 300 ms into the wait, far below the six seconds, so the success is not a
  // matter of the timer.
  r.w.rt.advance(300ms);
  r.pc().changeIceState(platform::webrtc::IceConnectionState::connected);
  r.w.rt.advance(100ms);
  ASSERT_TRUE(r.w.rt.runUntil([&] { return run.result->has_value(); }));
  EXPECT_TRUE(**run.result);
  const auto request = AdmissionWorld::requestOf(offer);
  // The session id is now the offer's own request id, no longer the one it resumed.
  EXPECT_EQ(r.m().sessionID, request);
  ASSERT_TRUE(r.m().input) << "input starts again for the new request";
  EXPECT_EQ(r.m().input->id, request);
  EXPECT_FALSE(r.m().suspendedUntil);
  EXPECT_TRUE(r.m().launcherEnabled);
  EXPECT_FALSE(r.m().restarting);
  EXPECT_EQ(r.m().statusMessage.get(), "网络已恢复 · 局域网");
}

TEST(Restart, ASessionEndMidwayStopsQuietlyAndLeavesLaterRestartsPossible) {
  Running r;
  auto run = r.restart(r.restartOffer());
  ASSERT_TRUE(run.answer->has_value());
  r.w.rt.advance(1s);
  r.m().endSession(std::nullopt, false);
  r.w.rt.advance(100ms);
  ASSERT_TRUE(r.w.rt.runUntil([&] { return run.result->has_value(); }));
  // Success also tells this ending apart from the timeout, which returns an error.
  EXPECT_TRUE(**run.result) << "no error once the session has gone";
  EXPECT_EQ(r.m().input, nullptr) << "no input starts for the ended session";
  EXPECT_FALSE(r.m().restarting) << "the session's end clears the flag";
}

}  // namespace
}  // namespace brimlock::host
