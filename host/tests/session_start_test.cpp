// A session from the admitted offer to its end, on the scripted WebRTC
// component and the virtual Mac: the signed answer, the wait for the
// connection, capture, input reaching the Mac, the silence rule; and the
// start's failures, each ending the attempt with its own notice.

#include <gtest/gtest.h>
#include <sodium.h>

#include "SessionWorld.hpp"
#include "host/stage/MacPhoneStage.hpp"
#include "host/stage/MacStageDisplays.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::SessionWorld;
using A = protocol::DesktopAction;

// Walks one session through its states in order: answered but not connected, connected and
// capturing, controlled by a click, and ended by silence. Each stage builds on the one before, so
// steps cannot be moved without changing what the later checks mean.
TEST(SessionStart, FromOfferToEndOnTheScriptedComponent) {
  SessionWorld s;
  // The glide option is set in the offer so that its return in the answer can be checked below.
  auto offer = SessionWorld::shape([](auto& init) { init.hostGlide = true; });
  const auto start = s.offerSession(offer);
  ASSERT_TRUE(start.answer->has_value());
  EXPECT_TRUE(*s.m().preparing);
  EXPECT_FALSE(*s.m().sharing);

  // The answer is signed by the Mac's key over the bytes as they came.
  const auto& envelope = **start.answer;
  // The size is asserted first because the verification reads a full signature's length from the
  // pointer and has no way to notice a shorter buffer.
  ASSERT_EQ(envelope.signature.size(), crypto_sign_BYTES);
  // The library reports 0 on the first initialisation and 1 when it was already initialised; a
  // negative result alone means failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  EXPECT_EQ(crypto_sign_verify_detached(envelope.signature.data(), envelope.body.data(), envelope.body.size(),
                                        s.macKey().data()),
            0);
  // The body is decoded from the same bytes that were verified. Encoding a decoded answer again
  // could order or space it differently, and the signature would no longer match.
  auto answer = protocol::json::decode<session::Description>(
      std::string_view(reinterpret_cast<const char*>(envelope.body.data()), envelope.body.size()));
  ASSERT_TRUE(answer);
  // The comparison is by order as well as content: the supported features as listed, then the view
  // modes at the very end.
  std::vector<std::string> features(session::SessionFeature::supported.begin(),
                                    session::SessionFeature::supported.end());
  features.emplace_back("viewModes");
  struct Field {
    const char* name;
    bool holds;
  };
  const Field fields[] = {
      {"kind answer", answer->kind == session::Description::Kind::answer},
      {"request", answer->request == start.request},
      {"recipient is the phone", answer->recipient == s.phone.publicKey()},
      {"sender is the Mac", answer->sender == s.macKey()},
      {"name", answer->name == "测试的 Mac"},
      {"sdp from the peer", !answer->sdp.empty()},
      {"route", answer->route == protocol::Route::local},
      {"control", answer->control == true},
      {"a new region", answer->region.has_value()},
      {"no overlay address with the overlay off", !answer->tailAddress},
      {"launcher", answer->launcher == true},
      {"no stage field without presentations", !answer->adaptiveStage},
      {"no control upgrade asked", !answer->quic},
      {"no media on WebRTC", !answer->media},
      {"hostGlide as offered", answer->hostGlide == true},
      {"features then viewModes", answer->features == features},
      {"not paired-only", !answer->pairedOnly},
  };
  // Each field is a separate expectation, so one run names every field that is wrong and does not
  // stop at the first.
  for (const auto& field : fields) EXPECT_TRUE(field.holds) << field.name;

  // Not connected for a while: the start keeps polling.
  s.w.rt.advance(700ms);
  EXPECT_TRUE(*s.m().preparing);
  ASSERT_TRUE(s.connect());
  EXPECT_FALSE(*s.m().preparing);
  EXPECT_EQ(s.m().activeRegion, answer->region);
  EXPECT_EQ(s.m().sessionID, start.request);
  EXPECT_TRUE(s.m().grantedControl);
  EXPECT_EQ(s.m().capturedDisplay, 1u);
  // The captured size is in points and the pixel size is twice that each way: 640 × 400 against
  // 1280 × 800. Input is mapped with the point size, as the click below shows.
  EXPECT_EQ(s.m().capturedSize, QSizeF(640, 400));
  EXPECT_EQ(s.m().capturedPixels, QSizeF(1280, 800));
  EXPECT_EQ(s.m().viewer.get(), "Anna 的 iPhone");
  EXPECT_EQ(s.m().statusMessage.get(), "Anna 的 iPhone · 局域网 · 流畅 · 可控制 · 镜像指定屏幕 · WebRTC");
  // The virtual Mac holds its streams weakly, so a successful lock means the session still owns
  // the stream.
  ASSERT_FALSE(s.w.screenCapture.streams.empty());
  EXPECT_TRUE(s.w.screenCapture.streams.back().lock()) << "capturing";
  ASSERT_NE(s.m().input, nullptr);
  ASSERT_NE(s.m().launcher, nullptr);
  EXPECT_EQ(s.launcher()->calls, std::vector<std::string>{"watchLock"});
  EXPECT_TRUE(s.m().sessionActivity);
  EXPECT_EQ(s.w.mac.activities.at(*s.m().sessionActivity).reason, "Tovik 正在共享桌面");

  // A click reaches the Mac's event log through the control channel.
  const auto before = s.posted().size();
  s.pc().channel("control")->inject(
      *s.message(A::Click{.point = {0.5, 0.5}, .button = protocol::MouseButton::left, .count = 1}).encoded());
  s.w.settle();
  const auto down = std::find_if(s.posted().begin() + static_cast<std::ptrdiff_t>(before), s.posted().end(),
                                 [](const auto& e) { return e.type == platform::events::type::leftMouseDown; });
  ASSERT_NE(down, s.posted().end());
  // The click is sent in fractions of the display: 0.5 × 640 is 320 and 0.5 × 400 is 200. The
  // tolerance of 1 leaves room for rounding.
  EXPECT_NEAR(down->location.x, 320, 1);
  EXPECT_NEAR(down->location.y, 200, 1);
  EXPECT_EQ(s.launcher()->calls.back(), "restartFocusWatch");

  // More than 9 s of silence ends it; the phone hears "finish".
  s.w.rt.advance(9s);
  EXPECT_TRUE(*s.m().sharing);
  s.w.rt.advance(1s);
  EXPECT_FALSE(*s.m().sharing);
  EXPECT_EQ(s.m().statusMessage.get(), "连接超时，已释放输入。");
  EXPECT_TRUE(s.sentFinish());
  EXPECT_EQ(s.m().peer, nullptr);
  EXPECT_EQ(s.m().capture, nullptr);
  EXPECT_EQ(s.m().lastSession->id, start.request) << "a controlled session may be followed";
}

// The phone learns the Mac's overlay address from the answer: the first of
// its overlay-interface addresses in text order, and only with the overlay on.
TEST(SessionStart, TheAnswerNamesTheFirstOverlayAddressOnlyWithTheOverlayOn) {
  for (const bool tail : {false, true}) {
    SCOPED_TRACE(tail ? "overlay on" : "overlay off");
    SessionWorld s;
    // A set of strings is sorted as text, so the address ending in 10 comes before the one ending
    // in 9, because the character 1 sorts before 9. A numeric comparison would pick the other one,
    // which is why this pair is used.
    s.w.platform.tailAddresses = [] { return std::set<std::string>{"100.64.0.9", "100.64.0.10"}; };
    s.m().tailEnabled = tail;
    const auto start = s.offerSession(SessionWorld::shape());
    ASSERT_TRUE(start.answer->has_value());
    auto answer = protocol::json::decode<session::Description>(
        std::string_view(reinterpret_cast<const char*>((*start.answer)->body.data()), (*start.answer)->body.size()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tailAddress, tail ? std::optional<std::string>("100.64.0.10") : std::nullopt);
  }
}

// Each row breaks the start at a different point, yet all must leave the same state: not sharing,
// not preparing, no peer, no stage, and the row's own notice.
TEST(SessionStart, FailuresEndTheAttemptWithTheirNotice) {
  struct Row {
    const char* name;
    std::function<void(testing::OfferShape&, SessionWorld&)> before;  // before the offer
    std::function<void(SessionWorld&)> after;                         // once the phone has its answer
    const char* notice;
  };
  const auto stage = [](testing::OfferShape& o, SessionWorld&) {
    // The earlier edit of the offer is copied into the new function before the member is replaced.
    // The new one can therefore run the old edit first and add the stage fields to it without
    // calling itself.
    o.more = [more = o.more](session::Description::Init& init) {
      more(init);
      init.wantsStage = true;
      init.phoneAspect = 0.46;
      init.viewport = protocol::PhoneViewport{390, 844};
    };
  };
  const Row rows[] = {
      {"the phone never connects",
       {},
       [](SessionWorld& s) { s.w.rt.advance(31s); },
       "等待会话应答或桌面首帧超时。请检查 Mac 是否在线，以及所选网络路径和主机授权。"},
      {"a stage without launcher rights",
       [&](testing::OfferShape& o, SessionWorld& s) {
         stage(o, s);
         o.launcher = false;
       },
       {},
       "手机专属屏需要新版控制会话和可用的虚拟显示器。"},
      {"a stage that cannot be made",
       [&](testing::OfferShape& o, SessionWorld& s) {
         stage(o, s);
         // Two different stage failures are scripted. This one prevents the stage from being made
         // at all; the next row lets it be made but never become ready, which shows up once the
         // phone has connected.
         s.w.neighbours.stageFails = true;
       },
       {},
       "手机专属屏需要新版控制会话和可用的虚拟显示器。"},
      {"a stage that does not settle",
       [&](testing::OfferShape& o, SessionWorld& s) {
         stage(o, s);
         s.w.neighbours.stagesPrepare = false;
       },
       [](SessionWorld& s) { (void)s.connect(); }, "手机专属屏不可用，已停止共享。"},
      {"Accessibility withdrawn before the capture starts",
       {},
       [](SessionWorld& s) {
         // The permission goes after the offer was answered and before the connection, so the
         // start must check it again and cannot rely on what held at admission.
         s.w.mac.accessibilityTrusted = false;
         (void)s.connect();
       },
       "控制授权已失效。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s;
    auto offer = SessionWorld::shape();
    // Rows leave a hook empty when they need none, and calling an empty function object would
    // throw.
    if (row.before) row.before(offer, s);
    (void)s.offerSession(offer);
    if (row.after) row.after(s);
    // The run ends as soon as the start has given up; the second is an upper bound. Rows that have
    // failed by now pass straight through.
    s.runFor(1s, [&] { return !*s.m().preparing; });
    EXPECT_FALSE(*s.m().sharing);
    EXPECT_FALSE(*s.m().preparing);
    EXPECT_EQ(s.m().statusMessage.get(), row.notice);
    EXPECT_EQ(s.m().peer, nullptr);
    EXPECT_EQ(s.m().phoneStage, nullptr);
  }
}

// Ends the session from outside while the start is suspended. When the start resumes it has to
// notice this, and it must neither go on to capture nor write a notice of its own over the one
// already shown.
TEST(SessionStart, AnEndAtASuspensionStopsTheStartSilently) {
  struct Row {
    const char* name;
    std::function<void(SessionWorld&)> reach;  // runs the start to the suspension
  };
  const Row rows[] = {
      {"waiting for the connection", [](SessionWorld& s) { s.w.rt.advance(300ms); }},
      {"confirming the path or starting the capture",
       [](SessionWorld& s) { s.pc().changeIceState(platform::webrtc::IceConnectionState::connected); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s;
    (void)s.offerSession(SessionWorld::shape());
    row.reach(s);
    // Without this check a row could pass because the start had already finished before the end
    // was requested.
    ASSERT_TRUE(*s.m().preparing) << "the start waits there";
    const auto generation = s.m().generation;
    s.m().endSession("面板结束", false);
    // The end must move the generation on, so that work begun under the old number can be told
    // apart from the current state.
    EXPECT_NE(s.m().generation, generation);
    // The same 31 s make an unconnected start time out in the failures test. A start still polling
    // here would replace the status with its timeout notice.
    s.w.rt.advance(31s);
    EXPECT_FALSE(*s.m().sharing);
    EXPECT_EQ(s.m().statusMessage.get(), "面板结束") << "the start ends nothing again";
    EXPECT_EQ(s.m().capture, nullptr);
    EXPECT_EQ(s.m().input, nullptr);
  }
}

TEST(SessionStart, AStageSessionCapturesTheDisplayTheStageMade) {
  SessionWorld s;
  // The real stage over the world's roles, as the running host composes it.
  MacStageDisplays displays{
      StagePlatform{s.w.displays, s.w.screens, s.w.windows, s.w.accessibility, s.w.events, s.w.power, s.w.rt, nullptr}};
  // The factory keeps a reference to the local displays object, which is declared after the world
  // and is therefore destroyed before it. That is why the session is ended by hand at the bottom
  // of the test.
  s.w.neighbours.neighbours().makeStage =
      [&displays](double aspect, std::optional<protocol::PhoneViewport> viewport) -> std::shared_ptr<PhoneStage> {
    return MacPhoneStage::make(displays, aspect, std::move(viewport));
  };
  s.live(SessionWorld::shape([](auto& init) {
    init.wantsStage = true;
    // The decimal point matters: 390 / 844 in whole numbers would be 0, not about 0.46.
    init.phoneAspect = 390.0 / 844;
    init.viewport = protocol::PhoneViewport{390, 844};
  }));
  ASSERT_NE(s.m().phoneStage, nullptr);
  const auto made = s.m().phoneStage->screen();
  // The scripted stage has a fixed display number. A different one shows that the real stage made
  // this display, and the capture must then follow it.
  EXPECT_NE(made, testing::stageDisplayID);
  ASSERT_NE(s.w.mac.display(made), nullptr);
  EXPECT_EQ(s.w.mac.display(made)->vendor, 0x5156u);
  EXPECT_EQ(s.m().capturedDisplay, made);
  // The source rectangle is filled in some time after the session is live, so the test waits up to
  // 2 s for a width before it compares the whole rectangle.
  EXPECT_TRUE(s.runFor(2s, [&] { return s.m().phoneStage->sourceRect().width() > 0; }));
  EXPECT_EQ(s.m().phoneStage->sourceRect(), protocol::Rect::make(0, 25, 390, 844));
  // The stage goes before its displays.
  s.m().endSession(std::nullopt, false);
  s.w.rt.runUntilIdle();
  displays.releaseKeptScreen();
}

}  // namespace
}  // namespace brimlock::host
