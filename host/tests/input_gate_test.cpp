// The input gate through the engine's own admission rule over the bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input/InputSession.hpp"

namespace brimlock::host {
namespace {

using protocol::DesktopAction;
using protocol::DesktopMessage;
using protocol::DesktopPoint;
using protocol::GesturePhase;
using protocol::Uuid;
using A = DesktopAction;

const Uuid session = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const Uuid region = *Uuid::parse("66666666-7777-8888-9999-AAAAAAAAAAAA");
// Written in lower case, while string() gives upper case. Expected states and events therefore use
// string() and not the literal.
const Uuid gestureA = *Uuid::parse("0a0a0a0a-0000-4000-8000-00000000000a");
const Uuid gestureB = *Uuid::parse("0b0b0b0b-0000-4000-8000-00000000000b");
constexpr DesktopPoint mid{0.5, 0.5};

// The real engine rule, counting its calls and keeping the last event.
struct Spy {
  int calls = 0;
  InputEvent last;
  // The callback holds a pointer to this Spy, so the Spy must outlive the gate and stay where it
  // is. The engine's answer is passed on unchanged.
  InputSession gate(bool control = true, bool launcher = true) {
    return InputSession(session, region, control, launcher,
                        [this](const InputState& s, bool c, bool l, const InputEvent& e) {
                          ++calls;
                          // Stored before the engine decides, so last also shows events that the
                          // engine then refuses.
                          last = e;
                          return BrimlockEngine::advanceInput(s, c, l, e);
                        });
  }
};

struct Step {
  DesktopAction action;
  // The lane flag handed to accept() beside the message: true for moves and hovers, false for the
  // other kinds. A step with just an action means the ordinary lane and an admitted message.
  bool moves = false;
  bool admitted = true;
};

// Addresses the action to the gate's own session and region, so a refusal in run() comes from the
// action, the lane flag or the gate's state, never from the ids.
DesktopMessage message(DesktopAction action) {
  return DesktopMessage(session, region, std::move(action));
}

// Runs the steps in order on one gate, checking each answer and that a
// refusal leaves the state as it was.
void run(InputSession& gate, const std::vector<Step>& steps, const std::string& name) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A copy, so that a refused step can be compared with it. Admitted steps are not checked for
    // their state here; the caller compares the final one. A failed check does not stop the loop,
    // so later steps still run.
    const auto before = gate.state;
    EXPECT_EQ(gate.accept(message(steps[i].action), steps[i].moves), steps[i].admitted) << name << " step " << i;
    if (!steps[i].admitted) {
      EXPECT_EQ(gate.state, before) << name << " step " << i;
    }
  }
}

// Each case plays its steps on one gate, so order matters: a step is judged by the gesture and
// move number the earlier ones left.
TEST(InputGate, EdgesThroughTheEngineRule) {
  const std::string text8192(8192, 'a');
  std::string twoByte;
  // Each é takes two bytes, so 4096 of them make 8192 bytes, exactly the limit. Together with the
  // refused text of 8192 letters and one more, this shows that bytes are counted and that the
  // limit itself is allowed.
  for (int i = 0; i < 4096; ++i) twoByte += "é";
  const struct {
    const char* name;
    bool control;
    std::vector<Step> steps;
    // The open gesture's id and the number of its last admitted move. After a down and move 5,
    // repeats of 5 and 4 are refused and the number stays 5; a new down starts again at 0.
    InputState end;
  } cases[] = {
      {"press opens like down; refused while another gesture is open",
       true,
       {{A::Press{gestureA, mid, protocol::MouseButton::right}},
        {A::Down{gestureB, mid}, false, false},
        {A::Press{gestureB, mid, protocol::MouseButton::left}, false, false}},
       {gestureA.string(), 0}},
      {"the lane flag must fit the kind",
       true,
       {{A::Down{gestureA, mid}, true, false},
        {A::Down{gestureA, mid}},
        {A::Move{gestureA, 1, mid}, false, false},
        {A::Move{gestureA, 1, mid}, true}},
       {gestureA.string(), 1}},
      {"a move must be newer than the last",
       true,
       {{A::Down{gestureA, mid}},
        {A::Move{gestureA, 5, mid}, true},
        {A::Move{gestureA, 5, mid}, true, false},
        {A::Move{gestureA, 4, mid}, true, false}},
       {gestureA.string(), 5}},
      {"after up a late move is refused; a new down is admitted",
       true,
       {{A::Down{gestureA, mid}},
        {A::Up{gestureA, mid}},
        {A::Move{gestureA, 1, mid}, true, false},
        {A::Down{gestureB, mid}}},
       {gestureB.string(), 0}},
      {"release closes an open gesture",
       true,
       {{A::Down{gestureA, mid}}, {A::Move{gestureA, 3, mid}, true}, {A::Release{}}},
       {"", 0}},
      {"click counts",
       true,
       {{A::Click{mid, protocol::MouseButton::left, 0}, false, false},
        {A::Click{mid, protocol::MouseButton::left, -2}, false, false},
        {A::Click{mid, protocol::MouseButton::left, 1}},
        {A::Click{mid, protocol::MouseButton::left, 2}},
        {A::Click{mid, protocol::MouseButton::left, 3}},
        {A::Click{mid, protocol::MouseButton::left, 4}, false, false}},
       {"", 0}},
      {"report and bitrate limits",
       true,
       {{A::Report{{-5}}},
        {A::MaxBitrate{{299999}}, false, false},
        {A::MaxBitrate{{300000}}},
        {A::MaxBitrate{{50000000}}},
        {A::MaxBitrate{{-1}}, false, false}},
       {"", 0}},
      {"text length in UTF-8 bytes",
       true,
       {{A::Text{text8192}}, {A::Text{text8192 + "a"}, false, false}, {A::Text{""}, false, false}, {A::Text{twoByte}}},
       {"", 0}},
      {"without control only the session's own kinds pass",
       false,
       {{A::Heartbeat{}},
        {A::Finish{}},
        {A::Audio{{true}}},
        {A::Report{{10}}},
        {A::MaxBitrate{{1000000}}},
        {A::Link{}},
        {A::FitsContent{{true}}},
        {A::VideoPaused{{false}}},
        {A::LocalCursor{{true}}},
        {A::Keyframe{}},
        {A::Down{gestureA, mid}, false, false},
        {A::Hover{mid}, true, false},
        {A::Click{mid, protocol::MouseButton::left, 1}, false, false},
        {A::Key{0, true}, false, false},
        {A::Text{"a"}, false, false},
        {A::Scroll{mid, 1, 1}, false, false},
        {A::Magnify{mid, 0.1, GesturePhase::began}, false, false},
        {A::Release{}, false, false},
        {A::Launcher{}, false, false}},
       {"", 0}},
      {"points outside 0...1 or NaN are refused; key, text, release, launcher carry none",
       true,
       {{A::Down{gestureA, {1.01, 0.5}}, false, false},
        {A::Press{gestureA, {0.5, -0.01}, protocol::MouseButton::left}, false, false},
        {A::Click{{NAN, 0.5}, protocol::MouseButton::left, 1}, false, false},
        {A::Hover{{2, 2}}, true, false},
        {A::Scroll{{-1, 0}, 1, 1}, false, false},
        {A::ScrollGesture{{0.5, 1.5}, 1, 1, GesturePhase::changed}, false, false},
        {A::Magnify{{1.5, 0.5}, 0.1, GesturePhase::began}, false, false},
        {A::Down{gestureA, {0, 1}}},
        {A::Move{gestureA, 1, {NAN, 0}}, true, false},
        {A::Up{gestureA, {1, 1.5}}, false, false},
        {A::Key{12, true}},
        {A::Text{"x"}},
        {A::Release{}},
        {A::Launcher{}}},
       {"", 0}},
      {"magnify phases reach the engine as amounts 0 to 2",
       true,
       {{A::Magnify{mid, 0.1, GesturePhase::began}},
        {A::Magnify{mid, 0.1, GesturePhase::changed}},
        {A::Magnify{mid, 0.1, GesturePhase::ended}},
        {A::Magnify{mid, 5, GesturePhase::changed}, false, false}},
       {"", 0}},
  };
  for (const auto& c : cases) {
    Spy spy;
    // The launcher flag keeps its default of true, so in the case without control the launcher is
    // refused for the missing control and not for that flag.
    auto gate = spy.gate(c.control);
    run(gate, c.steps, c.name);
    EXPECT_EQ(gate.state, c.end) << c.name;
  }
}

// These messages are turned away by the gate itself, before the engine's rule is called: wrong
// ids, kinds the gate does not take from a phone, and the momentum phases of a magnify.
TEST(InputGate, RefusedWithoutAskingTheEngine) {
  Spy spy;
  auto gate = spy.gate();
  const Uuid other = Uuid::random();
  // A heartbeat passes even without control, so here the foreign id is the one thing left to
  // refuse it for.
  EXPECT_FALSE(gate.accept(DesktopMessage(other, region, A::Heartbeat{}), false)) << "another session";
  EXPECT_FALSE(gate.accept(DesktopMessage(session, other, A::Heartbeat{}), false)) << "another region";
  const DesktopAction refused[] = {A::TrackOffer{region, "sdp"},
                                   A::TrackAnswer{region, "sdp"},
                                   A::LauncherReply{},
                                   A::HostDelay{{3}},
                                   A::Quality{},
                                   A::Controller{},
                                   A::MacLocked{{true}},
                                   A::Cursor{},
                                   A::Magnify{mid, 0.1, GesturePhase::momentumBegan},
                                   A::Magnify{mid, 0.1, GesturePhase::momentum},
                                   A::Magnify{mid, 0.1, GesturePhase::momentumEnded}};
  for (const auto& action : refused) EXPECT_FALSE(gate.accept(message(action), false));
  // The count is what sets these apart from the refusals in the test above, where the engine
  // itself may have said no.
  EXPECT_EQ(spy.calls, 0);
  EXPECT_EQ(gate.state, InputState{});
}

// Shows how an action is flattened into the engine's event. A press becomes a down without its
// button. A scroll's deltas fill the last two fields, while its phase is not passed on. A magnify
// that ended has amount 2, with 0.3 in the first of those two. A text is passed as its length in
// bytes, 2 for é, and a click count of -1 arrives as 0.
TEST(InputGate, WhatReachesTheEngine) {
  Spy spy;
  auto gate = spy.gate();
  const struct {
    DesktopAction action;
    bool moves;
    InputEvent event;
  } rows[] = {
      {A::Press{gestureA, {0.25, 0.75}, protocol::MouseButton::middle},
       false,
       {"down", false, gestureA.string(), 0, 0.25, 0.75, 0, 0, 0}},
      {A::Move{gestureA, 7, {0.5, 0.5}}, true, {"move", true, gestureA.string(), 7, 0.5, 0.5, 0, 0, 0}},
      {A::ScrollGesture{mid, 3, -4, GesturePhase::ended}, false, {"scroll", false, "", 0, 0.5, 0.5, 0, 3, -4}},
      {A::Magnify{mid, 0.3, GesturePhase::ended}, false, {"magnify", false, "", 0, 0.5, 0.5, 2, 0.3, 0}},
      {A::Click{mid, protocol::MouseButton::left, -1}, false, {"click", false, "", 0, 0.5, 0.5, 0, 0, 0}},
      {A::Key{49, false}, false, {"key", false, "", 0, 0, 0, 49, 0, 0}},
      {A::Text{"é"}, false, {"text", false, "", 0, 0, 0, 2, 0, 0}},
      {A::Audio{{true}}, false, {"audio", false, "", 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& row : rows) {
    // The answer is ignored because the event is what counts, and a refused one such as the click
    // with count -1 is recorded as well. If the gate stopped a message early, last would still
    // hold the row before and the comparison would fail.
    gate.accept(message(row.action), row.moves);
    EXPECT_EQ(spy.last, row.event) << row.event.kind;
  }
  EXPECT_EQ(gestureA.string(), "0A0A0A0A-0000-4000-8000-00000000000A") << "upper-case text form";
}

}  // namespace
}  // namespace brimlock::host
