// The desktop executor against the events the virtual Mac recorded at the
// HID tap, in virtual time.
#include <gtest/gtest.h>

#include <format>
#include <string>
#include <vector>

#include "host/input/DesktopExecutor.hpp"
#include "host/input/InputSession.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimInput.hpp"

namespace brimlock::host {
namespace {

using protocol::DesktopAction;
using protocol::DesktopPoint;
using protocol::GesturePhase;
using protocol::MouseButton;
using protocol::Rect;
using A = DesktopAction;
namespace ev = platform::events;

// The far corner maps to the last pixel inside: point (1, 1) becomes 100 + 800 - 1 = 899 and 50 +
// 600 - 1 = 649. The origin is not zero, so a mapping that forgets the offset shows up.
const Rect bounds = Rect::make(100, 50, 800, 600);
// One gesture id serves for the down, move and up actions of these tests.
const protocol::Uuid g = protocol::Uuid::random();

// Empty when no flag is set, so that lines for plain events stay short.
std::string flagText(ev::Flags f) {
  return f ? std::format(" f{:#x}", f) : "";
}

// One posted event in a line: what the tables below compare.
std::string describe(const ev::Event& e) {
  const auto at = std::format("({},{})", e.location.x, e.location.y);
  // Gesture events are recognised by their type field and printed apart, since their values sit in
  // fields of their own.
  if (e.integer(ev::field::eventType) == 29) {
    // These must carry neither a source nor flags. If one does, the added text makes the
    // comparison with the expected line fail.
    const std::string src = e.source || e.flags ? " with source or flags!" : "";
    if (e.integer(ev::field::gestureKind) == 6)
      return std::format("gesture scroll p{} ({},{}) {}{}", e.integer(ev::field::gesturePhase),
                         e.real(ev::field::gestureScrollX), e.real(ev::field::gestureScrollY), at, src);
    return std::format("gesture magnify p{} m{} {}{}", e.integer(ev::field::gesturePhase),
                       e.real(ev::field::magnification), at, src);
  }
  // All other events must come from the private event source; a different one is spelled out in
  // the line and fails the comparison.
  const std::string src = e.source == ev::EventSource{ev::privateState} ? "" : " foreign source!";
  switch (e.type) {
    case ev::type::keyDown:
    case ev::type::keyUp: {
      std::string text;
      // Printed by UTF-16 unit, so a character beyond the basic plane shows two: U+1F600 becomes
      // uD83D uDE00.
      for (char16_t u : e.unicode) text += std::format(" u{:04X}", static_cast<unsigned>(u));
      return std::format("key {} {}{}{}{}{}", e.keyCode, e.keyDown ? "down" : "up", text,
                         e.integer(ev::field::keyboardAutorepeat) ? " repeat" : "", flagText(e.flags), src);
    }
    case ev::type::scrollWheel: {
      std::string phases;
      // Phases are shown for continuous scrolling alone, which is how a plain wheel step differs
      // from a gesture with the same distance.
      if (e.integer(ev::field::scrollIsContinuous))
        phases = std::format(" S{} M{}", e.integer(ev::field::scrollPhase), e.integer(ev::field::momentumPhase));
      // wheel2 holds the horizontal distance and wheel1 the vertical one, so this order prints
      // them as (x, y).
      return std::format("wheel ({},{}){} {}{}{}", e.wheel2, e.wheel1, phases, at, flagText(e.flags), src);
    }
    default: {
      // The click state is left out when zero, as it is for pointer moves with no button held.
      const auto cs = e.integer(ev::field::mouseClickState);
      return std::format("mouse {} b{} {}{}{}{}", e.type, e.mouseButton, at, cs ? std::format(" cs{}", cs) : "",
                         flagText(e.flags), src);
    }
  }
}

// An executor that posts into the virtual Mac's log. The members it refers to are declared before
// it, so they are still there when it is destroyed.
struct Fixture {
  // Tasks still running end here, so that their frames go with the runtime.
  ~Fixture() {
    executor.releaseAll();
    rt.runPending();
  }
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimEvents events{mac};
  DesktopExecutor executor{events, [this](const ev::Event& e) { events.postAtHIDTap(e); }, rt};

  // Reads the recorded events without clearing them; take() is the one that empties the log.
  std::vector<ev::Event>& posted() { return mac.state<platform::sim::EventsState>().posted; }
  // The lines posted since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    for (const auto& e : posted()) lines.push_back(describe(e));
    posted().clear();
    return lines;
  }
  // Executes the whole list first and then runs the tasks that are due, without moving the clock.
  // Repeats and glides therefore go on only when a test advances the time.
  void run(const std::vector<DesktopAction>& actions, const Rect& in = bounds) {
    for (const auto& a : actions) executor.execute(a, in);
    rt.runPending();
  }
};

// Each row lists actions and the exact events they must cause, in order. A click with count 2 is
// one press and release at click state 2, not two pairs. Text goes out one scalar at a time and is
// not composed: "e" followed by U+0301 makes two pairs, while "é" makes one.
TEST(DesktopExecutor, ActionsAsPostedEvents) {
  using L = std::vector<std::string>;
  const DesktopPoint p0{0, 0}, p1{1, 1};
  const struct {
    const char* name;
    std::vector<DesktopAction> actions;
    L events;
  } cases[] = {
      {"bounds map corners; up releases",
       {A::Down{g, p0}, A::Up{g, p1}},
       {"mouse 1 b0 (100,50) cs1", "mouse 2 b0 (899,649) cs1"}},
      {"down while right is held releases it first",
       {A::Press{g, p0, MouseButton::right}, A::Down{g, p1}},
       {"mouse 3 b1 (100,50) cs1", "mouse 4 b1 (100,50) cs1", "mouse 1 b0 (899,649) cs1"}},
      {"move drags and moves the held position",
       {A::Down{g, p0}, A::Move{g, 1, p1}, A::Hover{p0}, A::Release{}},
       {"mouse 1 b0 (100,50) cs1", "mouse 6 b0 (899,649) cs1", "mouse 2 b0 (899,649) cs1"}},
      {"move with no button held drags the last button and holds it",
       {A::Press{g, p0, MouseButton::middle}, A::Up{g, p0}, A::Move{g, 2, p1}, A::Hover{p0}, A::Release{}},
       {"mouse 25 b2 (100,50) cs1", "mouse 26 b2 (100,50) cs1", "mouse 27 b2 (899,649) cs1",
        "mouse 26 b2 (899,649) cs1"}},
      {"hover without a held button moves the pointer", {A::Hover{p1}}, {"mouse 5 b0 (899,649)"}},
      {"a click ends an open scroll gesture, releases a held button and keeps heldButton",
       {A::Press{g, p1, MouseButton::right}, A::ScrollGesture{p0, 0, 0, GesturePhase::began},
        A::Click{p0, MouseButton::left, 2}, A::Move{g, 3, p0}},
       {"mouse 3 b1 (899,649) cs1", "wheel (0,0) S128 M0 (100,50)", "gesture scroll p128 (0,0) (100,50)",
        "wheel (0,0) S8 M0 (100,50)", "gesture scroll p8 (0,0) (100,50)", "mouse 4 b1 (899,649) cs1",
        "mouse 5 b0 (100,50)", "mouse 1 b0 (100,50) cs2", "mouse 2 b0 (100,50) cs2", "mouse 7 b1 (100,50) cs1"}},
      {"wheel steps round halves away from zero",
       {A::Scroll{p0, 2.5, -2.5}, A::Scroll{p0, 0.4, -0.5}},
       {"wheel (3,-3) (100,50)", "wheel (0,-1) (100,50)"}},
      {"Shift flags a click until its key-up",
       {A::Key{56, true}, A::Click{p0, MouseButton::left, 1}, A::Key{56, false}, A::Click{p0, MouseButton::left, 1}},
       {"key 56 down f0x20000", "mouse 5 b0 (100,50) f0x20000", "mouse 1 b0 (100,50) cs1 f0x20000",
        "mouse 2 b0 (100,50) cs1 f0x20000", "key 56 up", "mouse 5 b0 (100,50)", "mouse 1 b0 (100,50) cs1",
        "mouse 2 b0 (100,50) cs1"}},
      {"caps lock and fn are ordinary keys; a second down or a stray up posts nothing",
       {A::Key{57, true}, A::Key{57, true}, A::Key{63, true}, A::Key{63, false}, A::Key{63, false}, A::Key{57, false}},
       {"key 57 down", "key 63 down", "key 63 up", "key 57 up"}},
      {"text: one pair per scalar, no flags even with Shift held",
       {A::Key{56, true}, A::Text{"aé"}, A::Text{"e\u0301"}, A::Text{"\U0001F600"}},
       {"key 56 down f0x20000", "key 0 down u0061", "key 0 up u0061", "key 0 down u00E9", "key 0 up u00E9",
        "key 0 down u0065", "key 0 up u0065", "key 0 down u0301", "key 0 up u0301", "key 0 down uD83D uDE00",
        "key 0 up uD83D uDE00"}},
      {"release: gestures ended, then the button, then the keys; twice posts nothing more",
       {A::Down{g, p0}, A::Key{55, true}, A::Key{0, true}, A::Magnify{p1, 0.5, GesturePhase::began}, A::Release{},
        A::Finish{}},
       {"mouse 1 b0 (100,50) cs1", "key 55 down f0x100000", "key 0 down f0x100000", "gesture magnify p1 m0.5 (899,649)",
        "gesture magnify p4 m0 (899,649)", "mouse 2 b0 (100,50) cs1 f0x100000", "key 0 up f0x100000", "key 55 up"}},
      {"magnify at the began point; changed without began does nothing; limited to 4",
       {A::Magnify{p0, 0.2, GesturePhase::changed}, A::Magnify{p0, 0, GesturePhase::began},
        A::Magnify{p1, 4.5, GesturePhase::changed}, A::Magnify{p1, 0.1, GesturePhase::ended},
        A::Magnify{p1, 0.1, GesturePhase::changed}},
       {"mouse 5 b0 (100,50)", "gesture magnify p1 m0 (100,50)", "gesture magnify p2 m4 (100,50)",
        "gesture magnify p4 m0.1 (100,50)"}},
      {"non-input actions post nothing",
       {A::Heartbeat{}, A::Keyframe{}, A::Launcher{}, A::Audio{{true}}, A::LocalCursor{{true}}, A::Report{{4}}},
       {}},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so a button or key left held by one cannot change the events of
    // the next.
    Fixture f;
    f.run(c.actions);
    EXPECT_EQ(f.take(), c.events) << c.name;
  }
}

// A release also clears what the executor remembers, so a second one has nothing left to lift.
TEST(DesktopExecutor, ReleaseAllLeavesNothingHeld) {
  Fixture f;
  f.run({A::Press{g, {0, 0}, MouseButton::right}, A::Key{56, true}, A::Key{0, true}});
  f.executor.releaseAll();
  EXPECT_FALSE(f.executor.buttonPosition);
  EXPECT_TRUE(f.executor.heldKeys.empty());
  // Drops the presses and the first release, so that the check below sees the second release
  // alone.
  f.take();
  f.executor.releaseAll();
  EXPECT_TRUE(f.take().empty());
}

// A press that could not be posted is still remembered as held. Once events can be made again, the
// release lifts the button and then the key, so neither can stay down on the Mac.
TEST(DesktopExecutor, EventsTheSystemDoesNotMakeAreSkippedButHeldStateIsKept) {
  Fixture f;
  f.mac.state<platform::sim::EventsState>().creationFails = true;
  f.run({A::Press{g, {1, 1}, MouseButton::right}, A::Key{56, true}});
  EXPECT_TRUE(f.take().empty());
  EXPECT_EQ(f.executor.buttonPosition, (protocol::Point{899, 649}));
  EXPECT_EQ(f.executor.heldKeys, std::set<std::uint16_t>{56});
  f.mac.state<platform::sim::EventsState>().creationFails = false;
  f.executor.releaseAll();
  // The button goes up while key 56 is still held and so carries its flag; the key's own up comes
  // afterwards without it.
  EXPECT_EQ(f.take(), (std::vector<std::string>{"mouse 4 b1 (899,649) cs1 f0x20000", "key 56 up"}));
}

TEST(DesktopExecutor, ALateMoveAfterTheSilentReleaseDragsAgain) {
  // The release of held input after the phone went silent lifts the button
  // but leaves the gate's gesture open: a late move still passes and drags.
  Fixture f;
  const auto session = protocol::Uuid::random(), region = protocol::Uuid::random();
  InputSession gate(session, region, true, false);
  const DesktopAction down = A::Down{g, {0, 0}}, move = A::Move{g, 1, {1, 1}};
  ASSERT_TRUE(gate.accept({session, region, down}, false));
  f.run({down});
  f.executor.releaseAll();
  ASSERT_TRUE(gate.accept({session, region, move}, true));
  // The drag is posted without a new button-down before it, although the button was lifted in
  // between.
  f.run({move});
  EXPECT_EQ(f.take(), (std::vector<std::string>{"mouse 1 b0 (100,50) cs1", "mouse 2 b0 (100,50) cs1",
                                                "mouse 6 b0 (899,649) cs1"}));
  EXPECT_TRUE(f.executor.buttonPosition) << "the drag marks the button held again";
}

// Scroll distances go out as whole pixels and the fraction is carried to the next step. The
// gesture stays at the point where it began, whatever point later steps name.
TEST(DesktopExecutor, ScrollGestureResidualAndPhases) {
  Fixture f;
  const DesktopPoint p{0, 0}, later{1, 1};
  // The two changed steps show the carry. In x, 10.6 posts 10 and keeps 0.6, then 0.6 + 10.6 =
  // 11.2 posts 11 and keeps 0.2. In y, 0.3 + 0.3 = 0.6 posts nothing yet.
  f.run({A::ScrollGesture{p, 0, 0, GesturePhase::began}, A::ScrollGesture{later, 10.6, 0.3, GesturePhase::changed},
         A::ScrollGesture{later, 10.6, 0.3, GesturePhase::changed}, A::ScrollGesture{later, 0, 0, GesturePhase::ended},
         A::ScrollGesture{later, 0.5, 0.5, GesturePhase::momentumBegan},
         A::ScrollGesture{later, 5000, -5000, GesturePhase::momentum},
         A::ScrollGesture{later, NAN, 1, GesturePhase::momentum},
         A::ScrollGesture{later, 0, 0, GesturePhase::momentumEnded}});
  // The first momentum step gives 0.2 + 0.5 = 0.7 and 0.6 + 0.5 = 1.1, so (0, 1) goes out and
  // (0.7, 0.1) stays. The next is limited to 2000 before the carry is added: 2000.7 posts 2000 and
  // -1999.9 posts -1999. The step with NAN posts nothing.
  EXPECT_EQ(f.take(),
            (std::vector<std::string>{
                "mouse 5 b0 (100,50)", "wheel (0,0) S128 M0 (100,50)", "gesture scroll p128 (0,0) (100,50)",
                "wheel (10,0) S1 M0 (100,50)", "gesture scroll p1 (10,0) (100,50)", "wheel (11,0) S2 M0 (100,50)",
                "gesture scroll p2 (11,0) (100,50)", "wheel (0,0) S4 M0 (100,50)", "gesture scroll p4 (0,0) (100,50)",
                // the residual (0.2, 0.6) of the second changed step adds to the momentum
                "wheel (0,1) S0 M1 (100,50)", "wheel (2000,-1999) S0 M2 (100,50)", "wheel (0,0) S0 M3 (100,50)"}));

  // No movement: ended is cancelled (8) and no momentum can follow; the
  // phone's momentum without an open momentum is ignored.
  f.run({A::ScrollGesture{p, 0, 0, GesturePhase::began}, A::ScrollGesture{p, 0, 0, GesturePhase::ended},
         A::ScrollGesture{p, 20, 0, GesturePhase::momentumBegan}, A::ScrollGesture{p, 20, 0, GesturePhase::momentum},
         A::ScrollGesture{p, 20, 0, GesturePhase::changed}});
  EXPECT_EQ(f.take(), (std::vector<std::string>{"mouse 5 b0 (100,50)", "wheel (0,0) S128 M0 (100,50)",
                                                "gesture scroll p128 (0,0) (100,50)", "wheel (0,0) S8 M0 (100,50)",
                                                "gesture scroll p8 (0,0) (100,50)"}));

  // With a button held, began moves no pointer; a forced end gets no momentum.
  f.run({A::Down{g, p}, A::ScrollGesture{p, 0, 0, GesturePhase::began},
         A::ScrollGesture{p, 3, 0, GesturePhase::changed}});
  // Ended from outside after a real movement, the gesture closes with phase 4 and not with the 8
  // of a cancelled one.
  f.executor.endGestures();
  f.run({A::ScrollGesture{p, 20, 0, GesturePhase::momentumBegan}});
  EXPECT_EQ(f.take(), (std::vector<std::string>{"mouse 1 b0 (100,50) cs1", "wheel (0,0) S128 M0 (100,50)",
                                                "gesture scroll p128 (0,0) (100,50)", "wheel (3,0) S1 M0 (100,50)",
                                                "gesture scroll p1 (3,0) (100,50)", "wheel (0,0) S4 M0 (100,50)",
                                                "gesture scroll p4 (0,0) (100,50)"}));
}

// A held key repeats first after the delay and then at each interval. The repeats depend on the
// phone still being heard from, and they belong to the key pressed last.
TEST(DesktopExecutor, KeyRepeatInVirtualTime) {
  Fixture f;
  f.executor.repeats = true;
  // A fixed timing in place of the system's: the first repeat after 0.5 seconds, then one every
  // 0.05.
  f.executor.repeatTiming = [] { return DesktopExecutor::RepeatTiming{0.5, 0.05}; };
  bool fresh = true;
  f.executor.fresh = [&] { return fresh; };
  // Takes the whole log to count one line, so whatever else was posted since the last look is gone
  // afterwards.
  auto count = [&](const std::string& line) {
    auto lines = f.take();
    return std::count(lines.begin(), lines.end(), line);
  };

  f.run({A::Key{0, true}});
  EXPECT_EQ(f.take(), std::vector<std::string>{"key 0 down"});
  // Just short of the delay; the next 0.01 seconds reach it exactly.
  f.rt.advance(platform::seconds(0.49));
  EXPECT_TRUE(f.take().empty());
  f.rt.advance(platform::seconds(0.01));
  EXPECT_EQ(f.take(), std::vector<std::string>{"key 0 down repeat"});
  f.rt.advance(platform::seconds(0.2));
  // 0.2 seconds at 0.05 each make four repeats.
  EXPECT_EQ(count("key 0 down repeat"), 4);

  fresh = false;  // the phone went quiet: repeats pause
  f.rt.advance(platform::seconds(0.2));
  EXPECT_TRUE(f.take().empty());
  fresh = true;
  // The repeats go on at their interval, without a new delay and without making up for the ones
  // left out: 0.1 seconds give two.
  f.rt.advance(platform::seconds(0.1));
  EXPECT_EQ(count("key 0 down repeat"), 2);

  // A Shift press neither starts nor stops it; its repeats carry the flag.
  f.run({A::Key{56, true}});
  f.rt.advance(platform::seconds(0.05));
  EXPECT_EQ(f.take(), (std::vector<std::string>{"key 56 down f0x20000", "key 0 down repeat f0x20000"}));
  f.run({A::Key{56, false}});
  f.take();

  // Another key takes the repeat over; the first key's up leaves it running.
  f.run({A::Key{1, true}, A::Key{0, false}});
  EXPECT_EQ(f.take(), (std::vector<std::string>{"key 1 down", "key 0 up"}));
  // The new key waits through the full delay of its own and does not continue at the old key's
  // pace.
  f.rt.advance(platform::seconds(0.5));
  EXPECT_EQ(f.take(), std::vector<std::string>{"key 1 down repeat"});
  f.run({A::Key{1, false}});
  f.rt.advance(platform::seconds(1));
  EXPECT_EQ(f.take(), std::vector<std::string>{"key 1 up"});

  // Without host repeat: one down and one up.
  f.executor.repeats = false;
  f.run({A::Key{2, true}});
  // Four times the delay passes, and still no repeat is posted.
  f.rt.advance(platform::seconds(2));
  f.run({A::Key{2, false}});
  EXPECT_EQ(f.take(), (std::vector<std::string>{"key 2 down", "key 2 up"}));
}

// The executor's default timing takes the system's setting but goes no lower than 0.1 seconds for
// the delay and 0.015 for the interval. A setting of 0.02 and 0.001 is raised to both floors,
// while 0.4 and 0.06 pass unchanged.
TEST(DesktopExecutor, SystemRepeatTimingHasFloors) {
  Fixture f;
  f.mac.state<platform::sim::EventsState>().keyRepeat = {0.02, 0.001};
  auto timing = f.executor.repeatTiming();
  EXPECT_EQ(timing.delay, 0.1);
  EXPECT_EQ(timing.interval, 0.015);
  f.mac.state<platform::sim::EventsState>().keyRepeat = {0.4, 0.06};
  timing = f.executor.repeatTiming();
  EXPECT_EQ(timing.delay, 0.4);
  EXPECT_EQ(timing.interval, 0.06);
}

// A host-made glide at 2000 points per second on bounds 1000 wide.
struct Glide : Fixture {
  Rect screen = Rect::make(0, 0, 1000, 500);
  // The bounds the executor sees while gliding. A test changes them or sets them to nothing to
  // play a display that changed or went away.
  std::optional<Rect> now = screen;
  Glide() {
    // The executor now produces the momentum itself, from the speed given with momentumBegan.
    executor.hostGlide = true;
    executor.currentBounds = [this] { return now; };
    // The gesture has to move before it ends, since no momentum can follow one that did not. The
    // speed is given in widths per second: 2 x 1000 pixels makes 2000.
    run({A::ScrollGesture{{0, 0}, 0, 0, GesturePhase::began}, A::ScrollGesture{{0, 0}, 0.01, 0, GesturePhase::changed},
         A::ScrollGesture{{0, 0}, 0, 0, GesturePhase::ended},
         A::ScrollGesture{{0.5, 0.5}, 2, 0, GesturePhase::momentumBegan}},
        screen);
  }
  // Hides the fixture's run(), so that these tests have to name the bounds they use.
  void run(const std::vector<DesktopAction>& actions, const Rect& in) {
    for (const auto& a : actions) executor.execute(a, in);
    rt.runPending();
  }
  std::vector<std::int32_t> momentumSteps() {
    std::vector<std::int32_t> steps;
    for (const auto& e : posted())
      if (e.type == ev::type::scrollWheel && e.integer(ev::field::momentumPhase) == 2) steps.push_back(e.wheel2);
    return steps;
  }
};

// Follows one glide from its opening event to its end. The eight lines at the start are the
// pointer move, two events each for began, changed and ended, and the first momentum event.
TEST(DesktopExecutor, HostGlideDecaysInEightMillisecondSteps) {
  Glide f;
  auto lines = f.take();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "wheel (10,0) S1 M0 (0,0)") << "a changed step of 0.01 is 10 pixels of 1000";
  EXPECT_EQ(lines[7], "wheel (0,0) S0 M1 (0,0)") << "the glide starts at the flick's point with (0, 0)";

  f.run({A::ScrollGesture{{0, 0}, 0.5, 0, GesturePhase::momentum}}, f.screen);
  EXPECT_TRUE(f.take().empty()) << "the phone's own momentum steps are ignored";
  f.rt.advance(platform::seconds(0.008));
  EXPECT_EQ(f.momentumSteps().size(), 1u);
  const auto first = f.momentumSteps().front();
  // After 8 ms the speed is 2000 * 0.998^8, about 1968, and 0.008 seconds of it make 15.7 pixels.
  // Both ways of rounding are accepted.
  EXPECT_TRUE(first == 15 || first == 16) << first;
  f.rt.advance(platform::seconds(5));
  auto steps = f.momentumSteps();
  // 2000 * 0.998^t falls to 20 after about 2.3 s: some 287 steps, shrinking.
  EXPECT_NEAR(static_cast<double>(steps.size()), 287, 3);
  // Near the end a step is worth 20 * 0.008 = 0.16 pixels, so one pixel goes out now and then from
  // the carried fractions.
  EXPECT_LE(steps.back(), 1);
  EXPECT_EQ(describe(f.posted().back()), "wheel (0,0) S0 M3 (0,0)");
  const auto total = f.posted().size();
  f.rt.advance(platform::seconds(1));
  EXPECT_EQ(f.posted().size(), total) << "the glide has ended";
}

// Whatever interrupts a glide, its closing event must come first and no further step may follow.
// Otherwise the app under the pointer would get a click or key in the middle of a scroll.
TEST(DesktopExecutor, GlideStopsForWhatInterruptsIt) {
  const struct {
    const char* name;
    std::function<void(Glide&)> interrupt;
  } cases[] = {
      {"click", [](Glide& f) { f.run({A::Click{{0, 0}, MouseButton::left, 1}}, f.screen); }},
      {"key-down", [](Glide& f) { f.run({A::Key{0, true}}, f.screen); }},
      {"text", [](Glide& f) { f.run({A::Text{"a"}}, f.screen); }},
      {"wheel step", [](Glide& f) { f.run({A::Scroll{{0, 0}, 0, 1}}, f.screen); }},
      {"new gesture", [](Glide& f) { f.run({A::ScrollGesture{{0, 0}, 0, 0, GesturePhase::began}}, f.screen); }},
      {"phone's momentum end",
       [](Glide& f) { f.run({A::ScrollGesture{{0, 0}, 0, 0, GesturePhase::momentumEnded}}, f.screen); }},
      {"bounds changed",
       [](Glide& f) {
         // A change of height alone is enough, though the glide runs sideways. The bounds are
         // looked at on the glide's next step, so the clock has to move 8 ms.
         f.now = Rect::make(0, 0, 1000, 400);
         f.rt.advance(platform::seconds(0.008));
       }},
      {"bounds gone",
       [](Glide& f) {
         f.now = std::nullopt;
         f.rt.advance(platform::seconds(0.008));
       }},
  };
  for (const auto& c : cases) {
    Glide f;
    f.rt.advance(platform::seconds(0.1));
    // Empties the log of the steps so far, so the first line taken after the interruption is the
    // one it caused.
    f.take();
    c.interrupt(f);
    auto lines = f.take();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), "wheel (0,0) S0 M3 (0,0)") << c.name;
    f.rt.advance(platform::seconds(1));
    EXPECT_TRUE(f.momentumSteps().empty()) << c.name;
  }
}

TEST(DesktopExecutor, GlideSpeedIsCapped) {
  Glide f;
  f.take();
  // A second flick while the first glide runs. Its began ends that glide, and the lines from this
  // are dropped before the measured step.
  f.run({A::ScrollGesture{{0, 0}, 0, 0, GesturePhase::began}, A::ScrollGesture{{0, 0}, 0.01, 0, GesturePhase::changed},
         A::ScrollGesture{{0, 0}, 0, 0, GesturePhase::ended},
         A::ScrollGesture{{0, 0}, 50, 0, GesturePhase::momentumBegan}},
        f.screen);
  f.take();
  f.rt.advance(platform::seconds(0.008));
  // 50 x 1000 = 50000 points per second, capped to 20000: 20000 * 0.998^8 * 0.008 = 157.4
  EXPECT_EQ(f.momentumSteps(), std::vector<std::int32_t>{157});
}

}  // namespace
}  // namespace brimlock::host
