// Connection loss and takeover, and the hold: a dropped native session held
// for its phone and taken over by its next offer, the losses that end a
// session or only wait for the phone, the hold watch's input margin and
// length, one hold ending another, and the continuation rule of an offer.
// The losses run on the real DesktopPeer: WebRTC on the scripted component,
// native on a scripted media socket.

#include <gtest/gtest.h>

#include "SessionWorld.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"
#include "platform/codecs/testing/FakeCodecs.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::SessionWorld;

// The whole text is compared, so it fixes the phone's name and the 60 s length that a dropped
// session's hold announces.
constexpr auto heldNotice = "“Anna 的 iPhone”的连接断了，保留 60 秒等它回来。";

// A live session of the paired phone whose peer is a native one, its loss
// reported as the peer reports it.
struct NativeSession {
  SessionWorld s;
  platform::codecs::testing::FakeCodecs codecs;
  std::shared_ptr<sim::SimPhoneStage> stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);

  // Brings the session up in the usual way first, because the generation, quality and environment
  // for the native peer are read from the live model. Only then is the model's peer replaced.
  // Without a stage the model keeps whatever phoneStage the live session left.
  explicit NativeSession(bool withStage = true) {
    s.live();
    auto& m = s.m();
    auto plan = std::make_shared<connectivity::NativePlan>(
        session::NativeMedia{std::string(64, 'b'), std::nullopt, std::nullopt},
        std::make_shared<connectivity::NativeLink>(std::make_shared<connectivity::testing::ScriptedMediaSocket>()),
        protocol::Route::local, true, nullptr, nullptr, nullptr, s.w.rt);
    // The end callback is made for the current generation, the same one drop() uses, so that the
    // end counts as this session's.
    m.peer = connectivity::DesktopPeer::makeNative(
        plan, m.quality, std::nullopt, m.onPeerEnd(m.generation), m.peerEnvironment(),
        {.runtime = s.w.rt, .codecs = codecs, .work = std::make_unique<connectivity::testing::VirtualWorkQueue>()});
    if (withStage) {
      stage->display = testing::stageDisplayID;
      m.phoneStage = stage;
    }
  }
  HostModel& m() { return s.m(); }
  // The peer's end, as the native link reports it.
  void drop() {
    // Calls the end handler directly, with no failure scripted on the socket, then settles so that
    // the work it queued is done before a test looks at the model.
    m().onPeerEnd(m().generation)();
    s.w.settle();
  }
};

TEST(ConnectionLost, ANativeDropIsHeldAndTheSamePhonesNextOfferTakesItOver) {
  NativeSession n;
  auto& m = n.m();
  m.relocks = true;  // the phone unlocked the Mac
  n.drop();

  // An ASSERT, because the next lines read through held and would be undefined without a value.
  ASSERT_TRUE(m.held);
  EXPECT_EQ(m.held->key, n.s.phone.publicKey());
  EXPECT_EQ(m.held->stage, n.stage);
  // The duty to relock moves from the model into the hold: true here, false in m.relocks below.
  // That is why the end of the session leaves the Mac unlocked while the phone may still return.
  EXPECT_TRUE(m.held->relocks);
  EXPECT_FALSE(m.sessionID);
  EXPECT_FALSE(m.relocks) << "the end did not lock the Mac";
  EXPECT_FALSE(n.s.w.mac.locked());
  EXPECT_TRUE(n.stage->closes.empty()) << "the stage keeps its windows";
  EXPECT_EQ(n.s.w.neighbours.privacy->shows.back(), std::set<DisplayID>{testing::stageDisplayID});
  EXPECT_TRUE(n.s.w.neighbours.privacy->shown);
  EXPECT_EQ(m.statusMessage.get(), heldNotice);
  ASSERT_TRUE(m.holdActivity);
  const auto& activity = n.s.w.mac.activities.at(*m.holdActivity);
  EXPECT_EQ(activity.options, 0x10000FFFFFFull);
  EXPECT_EQ(activity.reason, "Tovik 保留会话等手机回来");

  // 20 s later the phone offers again, asking for its stage.
  n.s.w.rt.advance(20s);
  ASSERT_TRUE(m.held);
  // Copied now, because the takeover clears m.holdActivity and the id is still needed to see that
  // the Mac's own activity is gone too.
  const auto holdActivity = *m.holdActivity;
  // The offer comes 20 s into a 60 s hold and asks for the aspect ratio the held stage was made
  // with, 390 to 844. The takeover happens on the offer itself: the hold is gone and stage and
  // relock are back in the model before connect() is called.
  n.s.offerSession(SessionWorld::shape([](session::Description::Init& init) {
    init.wantsStage = true;
    init.phoneAspect = 390.0 / 844.0;
    init.viewport = protocol::PhoneViewport{390, 844};
  }));
  EXPECT_FALSE(m.held);
  EXPECT_FALSE(m.holdActivity);
  EXPECT_FALSE(n.s.w.mac.activities.contains(holdActivity));
  EXPECT_EQ(m.phoneStage, n.stage) << "the kept stage is the new session's";
  EXPECT_TRUE(m.relocks) << "and so is the relock";
  EXPECT_TRUE(n.stage->closes.empty());
  ASSERT_TRUE(n.s.connect());
  EXPECT_TRUE(*m.sharing);
}

// Each row takes away one condition of a hold from a session that could otherwise be held, so the
// conditions are shown to be needed one by one. The drop then ends the session at once and closes
// the stage.
TEST(ConnectionLost, ANativeDropThatCannotBeHeldEnds) {
  struct Row {
    const char* name;
    std::function<void(NativeSession&)> change;
  };
  const Row rows[] = {
      {"the Mac is locked", [](NativeSession& n) { n.s.w.mac.setLocked(true); }},
      {"no control", [](NativeSession& n) { n.m().grantedControl = false; }},
      {"not sharing yet", [](NativeSession& n) { n.m().sharing = false; }},
      {"no phone key", [](NativeSession& n) { n.m().attemptKey = std::nullopt; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new session for each row, since the drop uses it up and the changes must not add up.
    NativeSession n;
    row.change(n);
    n.drop();
    EXPECT_FALSE(n.m().held);
    EXPECT_FALSE(n.m().holdActivity);
    EXPECT_FALSE(n.m().sessionID);
    EXPECT_EQ(n.m().statusMessage.get(), "原生连接已断开，已释放输入并还原窗口。");
    EXPECT_EQ(n.stage->closes, std::vector<bool>{true}) << "its windows go back";
  }
}

// Unlike a native drop, a failed WebRTC connection makes no hold: sessionID and sharing stay,
// input and launcher are dropped, and suspendedUntil says how long the phone has to come back.
TEST(ConnectionLost, AWebRtcSessionWaitsForThePhoneUnderTheFirstDeadline) {
  SessionWorld s;
  s.live();
  auto& m = s.m();
  // Read before the failure. The clock is virtual and settling does not move it here, so the
  // deadline can be compared exactly.
  const auto lost = s.now();
  s.pc().changeIceState(platform::webrtc::IceConnectionState::failed);
  s.w.settle();
  EXPECT_TRUE(*m.sharing) << "the session stays up";
  EXPECT_TRUE(m.sessionID);
  EXPECT_EQ(m.input, nullptr) << "input released";
  EXPECT_EQ(m.launcher, nullptr);
  EXPECT_EQ(m.suspendedUntil, lost + 18s);
  EXPECT_EQ(m.statusMessage.get(), "连接中断，已释放按键，等待重新核验。");

  s.w.rt.advance(5s);
  // Cleared so that the text checked below must come from the second loss. That loss is 5 s later,
  // and a deadline counted anew would be 23 s after the first one instead of 18 s.
  m.statusMessage = std::nullopt;
  m.connectionLost();
  EXPECT_EQ(m.suspendedUntil, lost + 18s) << "a later loss keeps the first deadline";
  EXPECT_EQ(m.statusMessage.get(), "连接中断，已释放按键，等待重新核验。");
  EXPECT_FALSE(m.held);
}

// The offer is answered but never connected, so there is no shared session to wait for: the loss
// ends the attempt and sets no deadline.
TEST(ConnectionLost, AWebRtcDropBeforeSharingEndsTheAttempt) {
  SessionWorld s;
  s.offerSession(SessionWorld::shape());
  ASSERT_TRUE(*s.m().preparing);
  s.pc().changeIceState(platform::webrtc::IceConnectionState::failed);
  s.w.settle();
  EXPECT_FALSE(*s.m().preparing);
  EXPECT_FALSE(s.m().suspendedUntil);
  EXPECT_EQ(s.m().statusMessage.get(), "连接已断开。");
}

// The hold is kept under the key of the phone taking over, not of the one being replaced, so the
// new phone's offer is the one that can claim it. A session still being prepared is held in the
// same way as a shared one.
TEST(YieldSession, ATakeoverHoldsForTheNewPhoneWhileSharingOrPreparing) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "sharing" : "preparing");
    SessionWorld s;
    if (live)
      s.live();
    else
      s.offerSession(SessionWorld::shape());
    auto& m = s.m();
    m.yieldSession(s.otherPhone.publicKey(), "已由“Bert”接管。");
    ASSERT_TRUE(m.held);
    EXPECT_EQ(m.held->key, s.otherPhone.publicKey());
    EXPECT_FALSE(*m.preparing);
    EXPECT_FALSE(*m.sharing);
    EXPECT_EQ(m.statusMessage.get(), "已由“Bert”接管。");
    // The new phone's session does not come: the hold ends on its own after 50 s.
    s.w.rt.advance(49s);
    // At 49 s the hold stands and at 50 s it ends, 10 s sooner than the hold after a dropped
    // connection.
    EXPECT_TRUE(m.held);
    s.w.rt.advance(1s);
    EXPECT_FALSE(m.held);
    EXPECT_EQ(m.statusMessage.get(), "手机没有回来，已还原窗口。");
  }
  // With no session there is nothing to keep, so the call sets the status text and makes no hold.
  SessionWorld idle;
  idle.m().yieldSession(idle.otherPhone.publicKey(), "已由“Bert”接管。");
  EXPECT_FALSE(idle.m().held) << "nothing to hold";
  EXPECT_EQ(idle.m().statusMessage.get(), "已由“Bert”接管。");
}

// Local input counts only past a margin after the hold began: 300 ms is ignored and the hold runs
// its 60 s, while 700 ms ends it. relocks changes the notice and whether the Mac is locked
// afterwards, not the time of the end.
TEST(Hold, TheWatchEndsOnLocalInputPastTheMarginOrWhenTheTimeRunsOut) {
  struct Row {
    const char* name;
    std::optional<platform::Duration> inputAt;  // after the hold began
    bool relocks;
    platform::Duration endsBy;  // the first pass that ends it
    const char* notice;
  };
  const Row rows[] = {
      {"no input", std::nullopt, false, 60s, "手机没有回来，已还原窗口。"},
      {"input within the margin", 300ms, false, 60s, "手机没有回来，已还原窗口。"},
      {"input past the margin", 700ms, false, 1s, "Mac 上有人操作，已结束保留。"},
      {"no input, relock", std::nullopt, true, 60s, "手机没有回来，已还原窗口并锁屏。"},
      {"input, relock", 700ms, true, 1s, "Mac 上有人操作，已结束保留并锁屏。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s;
    s.live();
    auto& m = s.m();
    // Set before beginHold, which takes the flag over into the hold.
    m.relocks = row.relocks;
    const auto began = s.w.rt.now();
    m.beginHold(s.phone.publicKey(), "保留中", 60);
    s.w.settle();
    if (row.inputAt) {
      s.w.rt.advance(*row.inputAt);
      s.w.mac.localInput();
    }
    // Input at 700 ms is acted on at the pass at 1 s, not when it happens, so at 999 ms the hold
    // still stands. Times count from began because the input rows have already moved the clock.
    s.w.rt.advanceTo(began + row.endsBy - 1ms);
    EXPECT_TRUE(m.held) << "still held just before the pass";
    EXPECT_TRUE(m.holdActivity);
    s.w.rt.advanceTo(began + row.endsBy);
    EXPECT_FALSE(m.held);
    EXPECT_FALSE(m.holdActivity);
    EXPECT_EQ(m.statusMessage.get(), row.notice);
    // The lock follows the end of the hold with some delay, so the clock runs on before the Mac is
    // asked.
    s.w.rt.advance(3s);
    EXPECT_EQ(s.w.mac.locked(), row.relocks);
    EXPECT_FALSE(s.w.neighbours.privacy->shown) << "idle again, the cover is gone";
  }
}

// Two holds meet here: the first has a stage and a relock to give back, the second has neither.
// Ending the first must settle its debts without handing them to the second.
TEST(Hold, ASecondHoldEndsTheFirstBeforeItsSessionEnd) {
  NativeSession n;
  auto& m = n.m();
  m.relocks = true;
  n.drop();
  ASSERT_TRUE(m.held);
  // Must be set before beginHold, which closes the stage. The close then leaves the stage settling
  // until finishSettling(), and the model keeps it in restoring meanwhile.
  n.stage->settlesOnClose = true;
  m.beginHold(n.s.otherPhone.publicKey(), "已由“Bert”接管。", 50);
  EXPECT_EQ(n.stage->closes, std::vector<bool>{true}) << "the first hold's stage closed, its screen kept";
  EXPECT_EQ(m.restoring, std::vector<std::shared_ptr<PhoneStage>>{n.stage});
  EXPECT_EQ(m.pendingRelocks, 1) << "the first hold's relock is queued";
  ASSERT_TRUE(m.held);
  EXPECT_EQ(m.held->key, n.s.otherPhone.publicKey());
  EXPECT_EQ(m.held->stage, nullptr);
  // The flag went into the first hold when the session dropped, so there was none left for the
  // second to take. The relock is now owed through pendingRelocks.
  EXPECT_FALSE(m.held->relocks);
  EXPECT_EQ(m.statusMessage.get(), "已由“Bert”接管。");
  // The lock waits for the first stage's windows.
  n.s.w.rt.advance(3s);
  EXPECT_FALSE(n.s.w.mac.locked());
  n.stage->finishSettling();
  // Once the stage has settled, the queued relock goes through within a second. The lock then ends
  // the second hold too, although that hold has nothing to do with the relock.
  n.s.w.rt.advance(1s);
  EXPECT_TRUE(n.s.w.mac.locked());
  EXPECT_EQ(m.pendingRelocks, 0);
  EXPECT_FALSE(m.held) << "the lock ends the second hold";
  EXPECT_EQ(m.statusMessage.get(), "Mac 已锁屏，已结束保留。");
}

TEST(Hold, AnEndWhileANewSessionIsPreparedLeavesPointerAndStatus) {
  SessionWorld s;
  s.live();
  s.m().beginHold(s.otherPhone.publicKey(), "保留中", 60);
  // Set after beginHold, so that these values stand for a new session's own state. endHold must
  // then drop the hold but leave the pointer's home and the status text to the session being
  // prepared.
  s.m().preparing = true;
  s.m().pointerHome = QPointF(10, 10);
  s.m().statusMessage = "准备中";
  s.m().endHold("Mac 已锁屏，已结束保留。");
  EXPECT_FALSE(s.m().held);
  EXPECT_TRUE(s.m().pointerHome);
  EXPECT_EQ(s.m().statusMessage.get(), "准备中");
  s.m().preparing = false;
}

// All conditions must hold together: a remembered session, the same phone, the same session id and
// time left. Each later row breaks one of them. With 0 s left the date equals now and already
// counts as past.
TEST(FollowsLastSession, OnlyTheSamePhonesOfferForItsLastSessionInTime) {
  SessionWorld s;
  const auto last = protocol::Uuid::random();
  struct Row {
    const char* name;
    bool remembered;
    bool samePhone;
    bool sameSession;
    platform::Duration left;  // until the last session's date runs out
    bool follows;
  };
  const Row rows[] = {
      {"the continuation", true, true, true, 1s, true},   {"past its date", true, true, true, 0s, false},
      {"another phone", true, false, true, 30s, false},   {"another session", true, true, false, 30s, false},
      {"no last session", false, true, true, 30s, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The world is shared by the rows, so the memory of the row before has to go first.
    s.m().lastSession = std::nullopt;
    if (row.remembered)
      s.m().lastSession = HostModel::LastSession{s.phone.publicKey(), last,
                                                 s.now() + std::chrono::duration_cast<Date::duration>(row.left)};
    testing::OfferShape shape;
    // For the row with another session a random id stands in, which does not match last.
    shape.follows = row.sameSession ? last : protocol::Uuid::random();
    const auto envelope = s.offer(row.samePhone ? s.phone : s.otherPhone, shape);
    // followsLastSession takes the decoded description, so the envelope's body is read as JSON
    // here instead of being delivered to the host.
    const auto offer = protocol::json::decode<session::Description>(
        std::string_view(reinterpret_cast<const char*>(envelope.body.data()), envelope.body.size()));
    ASSERT_TRUE(offer);
    EXPECT_EQ(s.m().followsLastSession(*offer), row.follows);
  }
}

TEST(EntryExpiry, AReplayEntryEndingNowNoLongerBlocksItsOffer) {
  struct Row {
    const char* name;
    platform::Duration left;  // of the replay protection
    const char* outcome;
  };
  const Row rows[] = {{"still protected", 1s, "rejected"}, {"ends now", 0s, "ask"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::AdmissionWorld w;
    w.trust(w.phone, session::DeviceGrant::ask);
    testing::OfferShape shape;
    shape.request = protocol::Uuid::random();
    // Enters the offer's own request id as already seen, so the offer looks like a repeat. With 1
    // s left it is rejected. With 0 s left the entry ends exactly now, no longer counts, and the
    // offer reaches the phone's grant, which gives ask.
    w.m().seen[*shape.request] = w.now() + std::chrono::duration_cast<Date::duration>(row.left);
    EXPECT_EQ(w.deliver(Road::channel, w.offer(w.phone, shape), w.phone), row.outcome);
  }
}

}  // namespace
}  // namespace brimlock::host
