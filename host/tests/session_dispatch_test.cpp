// The dispatch of the phone's control messages in a live session: the
// 31 kinds against the stage-change gate and the control check, the
// title-bar swallow with its 3-point margin, and the resize limits.

#include <gtest/gtest.h>

#include "SessionWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::SessionWorld;
using A = protocol::DesktopAction;
using C = protocol::LauncherRequest::Command;
using protocol::DesktopPoint;
using protocol::Uuid;

struct Kind {
  const char* name;
  // The message, and what must come first (a gesture's down).
  std::function<A(const Uuid& gesture)> action;
  bool needsDown = false;
  bool gate = false;     // passes the stage-change gate
  bool control = false;  // needs the control right
  bool refused = false;  // the input gate refuses it
};

std::vector<Kind> kinds() {
  const DesktopPoint p{0.5, 0.5};
  return {
      {"down", [=](const Uuid& g) { return A::Down{g, p}; }, false, false, true},
      {"move", [=](const Uuid& g) { return A::Move{g, 1, p}; }, true, false, true},
      {"up", [=](const Uuid& g) { return A::Up{g, p}; }, true, true, true},
      {"click", [=](const Uuid&) { return A::Click{p, protocol::MouseButton::left, 1}; }, false, false, true},
      {"hover", [=](const Uuid&) { return A::Hover{p}; }, false, false, true},
      {"scroll", [=](const Uuid&) { return A::Scroll{p, 0, 4}; }, false, false, true},
      {"scrollGesture", [=](const Uuid&) { return A::ScrollGesture{p, 0, 4, protocol::GesturePhase::began}; }, false,
       false, true},
      {"magnify", [=](const Uuid&) { return A::Magnify{p, 0.1, protocol::GesturePhase::began}; }, false, false, true},
      {"key down", [](const Uuid&) { return A::Key{0, true}; }, false, false, true},
      {"key up", [](const Uuid&) { return A::Key{0, false}; }, false, true, true},
      {"text", [](const Uuid&) { return A::Text{"hi"}; }, false, false, true},
      {"trackOffer", [](const Uuid&) { return A::TrackOffer{Uuid::random(), "v=0"}; }, false, false, false, true},
      {"trackAnswer", [](const Uuid&) { return A::TrackAnswer{Uuid::random(), "v=0"}; }, false, false, false, true},
      {"launcher", [](const Uuid&) { return A::Launcher{protocol::LauncherRequest(C::Catalog{}, Uuid::random())}; },
       false, true, true},
      {"launcherReply",
       [](const Uuid&) { return A::LauncherReply{protocol::LauncherReply(protocol::LauncherReply::Completed{})}; },
       false, false, false, true},
      {"audio", [](const Uuid&) { return A::Audio{{true}}; }, false, true},
      {"report", [](const Uuid&) { return A::Report{{3}}; }, false, true},
      {"hostDelay", [](const Uuid&) { return A::HostDelay{{5}}; }, false, false, false, true},
      {"quality", [](const Uuid&) { return A::Quality{}; }, false, false, false, true},
      {"press", [=](const Uuid& g) { return A::Press{g, p, protocol::MouseButton::right}; }, false, false, true},
      {"maxBitrate", [](const Uuid&) { return A::MaxBitrate{{2'000'000}}; }, false, true},
      {"fitsContent", [](const Uuid&) { return A::FitsContent{{true}}; }, false, true},
      {"link", [](const Uuid&) { return A::Link{{.bytes = 1, .capacity = 900}}; }, false, true},
      {"controller", [](const Uuid&) { return A::Controller{}; }, false, false, false, true},
      {"macLocked", [](const Uuid&) { return A::MacLocked{{true}}; }, false, false, false, true},
      {"videoPaused", [](const Uuid&) { return A::VideoPaused{{true}}; }, false, true},
      {"localCursor", [](const Uuid&) { return A::LocalCursor{{false}}; }, false, true},
      {"cursor", [](const Uuid&) { return A::Cursor{}; }, false, false, false, true},
      {"release", [](const Uuid&) { return A::Release{}; }, false, true, true},
      {"heartbeat", [](const Uuid&) { return A::Heartbeat{}; }, false, true},
      {"keyframe", [](const Uuid&) { return A::Keyframe{}; }, false, true},
  };
}

TEST(Dispatch, EveryKindAgainstTheGateAndTheControlCheck) {
  const auto table = kinds();
  ASSERT_EQ(table.size() + 1, 32u) << "31 kinds (key twice) less finish, which has its own test";
  const auto old = Date{} + std::chrono::seconds(1);
  SessionWorld gate;
  gate.live();
  SessionWorld control;
  for (const auto& kind : table) {
    SCOPED_TRACE(kind.name);
    const auto gesture = Uuid::random();
    // The gate: a window selection runs.
    ASSERT_TRUE(*gate.m().sharing);
    const auto action = kind.action(gesture);
    const auto send = [&](SessionWorld& s, const A& a) { s.m().handle(s.message(a), a.isMove()); };
    // A gesture opened here is closed again before the next row.
    const auto close = [&](SessionWorld& s) {
      if (*s.m().sharing) send(s, A::Up{gesture, {0.5, 0.5}});
    };
    if (kind.needsDown) send(gate, A::Down{gesture, {0.5, 0.5}});
    gate.launcher()->selection = Uuid::random();
    gate.m().lastPulse = old;
    send(gate, action);
    gate.launcher()->selection = std::nullopt;
    EXPECT_EQ(gate.m().lastPulse != old, kind.gate) << "passes the gate";
    if (kind.needsDown || std::holds_alternative<A::Down>(action)) close(gate);

    // The control check: the right withdrawn after any first down.
    if (!*control.m().sharing) control.live();
    if (kind.needsDown) send(control, A::Down{gesture, {0.5, 0.5}});
    control.m().grantedControl = false;
    control.m().lastPulse = old;
    send(control, action);
    const bool ended = !*control.m().sharing;
    EXPECT_EQ(ended, kind.control) << "needs control";
    if (ended) {
      EXPECT_EQ(control.m().statusMessage.get(), "控制授权已失效。");
    }
    EXPECT_EQ(!ended && control.m().lastPulse == old, kind.refused) << "refused by the input gate";
    if (!ended) control.m().grantedControl = true;
    if (kind.needsDown) close(control);
  }
}

TEST(Dispatch, FinishEndsTheSessionAlsoThroughTheGate) {
  SessionWorld s;
  s.live();
  s.launcher()->selection = Uuid::random();
  s.m().handle(s.message(A::Finish{}), false);
  EXPECT_FALSE(*s.m().sharing);
  EXPECT_EQ(s.m().statusMessage.get(), "手机已结束连接。");
}

// A live session on the phone stage (display 77 at x 3360, the stage
// rectangle 390 x 844 at its origin).
SessionWorld::Start stageSession(SessionWorld& s) {
  return s.live(SessionWorld::shape([](auto& init) {
    init.wantsStage = true;
    init.phoneAspect = 390.0 / 844;
    init.viewport = protocol::PhoneViewport{390, 844};
  }));
}

TEST(Dispatch, ATouchWithinThreePointsOfATitleBarButtonIsSwallowedWhole) {
  SessionWorld s;
  stageSession(s);
  ASSERT_NE(s.m().phoneStage, nullptr);
  auto& stage = *s.w.neighbours.stages.back();
  stage.buttons = {protocol::Rect::make(3400, 10, 12, 12)};
  // x maps to 3360 + x * 389: 3397.5 is 2.5 points left of the button, 3395 five.
  const DesktopPoint nearButton{37.5 / 389, 15.0 / 843};
  const DesktopPoint clear{35.0 / 389, 15.0 / 843};
  const auto g = Uuid::random();
  const auto before = s.posted().size();
  s.m().handle(s.message(A::Down{g, nearButton}), false);
  s.m().handle(s.message(A::Move{g, 1, {0.5, 0.5}}), false);
  s.m().handle(s.message(A::Up{g, {0.5, 0.5}}), false);
  EXPECT_EQ(s.posted().size(), before) << "down, move and up swallowed";
  EXPECT_FALSE(s.m().blockedGesture);

  s.m().handle(s.message(A::Click{clear, protocol::MouseButton::right, 1}), false);
  ASSERT_GT(s.posted().size(), before) << "a click five points away reaches the Mac";
  EXPECT_NEAR(s.posted().back().location.x, 3395, 1);
  EXPECT_EQ(stage.expects, 1) << "a click expects a new window";
  EXPECT_NE(s.launcher()->calls.back(), "restartFocusWatch") << "only a left click restarts the focus watch";
}

TEST(Dispatch, AResizeIsAcceptedOnlyWithinTheViewportLimits) {
  struct Row {
    std::int64_t width, height;
    bool accepted;
  };
  const Row rows[] = {{119, 800, false}, {800, 4097, false}, {120, 4096, true}};
  SessionWorld s;
  stageSession(s);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    const auto request = protocol::LauncherRequest(C::Resize{{row.width, row.height}}, Uuid::random());
    const auto handled = s.launcher()->requests.size();
    s.m().resizing = std::nullopt;
    s.m().handle(s.message(A::Launcher{request}), false);
    EXPECT_EQ(s.launcher()->requests.size() > handled, row.accepted);
    EXPECT_EQ(s.m().resizing == request.id, row.accepted);
  }
}

TEST(Dispatch, WithAStageTypingNeedsTheFrontWindowOnTheStage) {
  SessionWorld s;
  stageSession(s);
  s.launcher()->frontWindowHere = false;
  const auto before = s.posted().size();
  s.m().handle(s.message(A::Key{4, true}), false);
  s.m().handle(s.message(A::Text{"secret"}), false);
  EXPECT_EQ(s.posted().size(), before) << "nothing typed";
  s.launcher()->frontWindowHere = true;
  s.m().handle(s.message(A::Key{4, true}), false);
  EXPECT_GT(s.posted().size(), before);
  EXPECT_EQ(s.w.neighbours.stages.back()->expects, 1);
}

}  // namespace
}  // namespace brimlock::host
