// The session pulse in virtual time: held input released after 2.5 s of
// silence, the 9 s silence rule, the recovery and switch deadlines (also for
// a phone whose offer names no region), and the phone-drawn cursor.

#include <gtest/gtest.h>

#include "SessionWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::SessionWorld;
using A = protocol::DesktopAction;

TEST(Pulse, AHeldKeyIsReleasedWithinAboutThreeAndAHalfSeconds) {
  SessionWorld s;
  s.live();
  s.stillPicture();
  s.m().handle(s.message(A::Key{4, true}), false);
  const auto keyUp = [&] {
    return std::ranges::any_of(s.posted(),
                               [](const auto& e) { return e.type == platform::events::type::keyUp && e.keyCode == 4; });
  };
  s.w.rt.advance(2500ms);
  EXPECT_FALSE(keyUp()) << "2.5 s of silence is not yet more than 2.5 s";
  s.w.rt.advance(1000ms);
  EXPECT_TRUE(keyUp());
  EXPECT_TRUE(*s.m().sharing) << "the session goes on";
}

// A running switch or recovery replaces the silence rule with its own deadline. The table crosses
// both cases with an offer that has a region and one that has none, since the deadline has to work
// even for a phone the silence rule does not cover.
TEST(Pulse, DeadlinesDecideWhileARecoveryOrASwitchRuns) {
  struct Row {
    const char* name;
    bool region;
    bool switching;  // else a network recovery
    platform::Duration deadline;
    const char* notice;
  };
  const Row rows[] = {
      {"switch, no silence rule meanwhile", true, true, 20s, "切换显示器超时。"},
      {"recovery", true, false, 18s, "网络恢复超时。"},
      {"switch without region", false, true, 20s, "切换显示器超时。"},
      {"recovery without region", false, false, 18s, "网络恢复超时。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s;
    s.live(SessionWorld::shape([&](auto& init) {
      if (!row.region) init.region = std::nullopt;
    }));
    ASSERT_TRUE(*s.m().sharing);
    s.stillPicture();
    const auto due = s.now() + row.deadline;
    // A switch is marked by an identifier plus its own deadline, a recovery by the suspension time
    // alone. The state is set by hand, so no reply or reconnection comes to finish it and the
    // deadline has to decide.
    if (row.switching) {
      s.m().switching = protocol::Uuid::random();
      s.m().switchDeadline = due;
    } else {
      s.m().suspendedUntil = due;
    }
    // This stops at 19.5 s for a switch and 17.5 s for a recovery, both well beyond 9 s, so a
    // silence rule that was still running would already have ended the session.
    s.w.rt.advance(row.deadline - 500ms);
    EXPECT_TRUE(*s.m().sharing) << "before the deadline, however silent";
    // The clock now stands 1 s past the deadline, at 21 s or 19 s. The notice then tells which of
    // the two deadlines ended the session.
    s.w.rt.advance(1500ms);
    EXPECT_FALSE(*s.m().sharing);
    EXPECT_EQ(s.m().statusMessage.get(), row.notice);
  }
}

TEST(Pulse, APhoneWithoutRegionIsNotEndedBySilence) {
  SessionWorld s;
  s.live(SessionWorld::shape([](auto& init) { init.region = std::nullopt; }));
  s.stillPicture();
  // Thirty seconds is more than three times the silence limit.
  s.w.rt.advance(30s);
  EXPECT_TRUE(*s.m().sharing) << "it sends no heartbeats";
}

TEST(Pulse, ThePhoneDrawsTheCursorOnlyWithTheFeatureAndControl) {
  struct Row {
    const char* name;
    bool feature;
    bool control;
    bool draws;
  };
  const Row rows[] = {
      {"feature and control", true, true, true},
      {"no feature", false, true, false},
      {"no control", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SessionWorld s;
    // The virtual Mac needs a cursor shape before the session starts, so that switching the
    // drawing on has something to send.
    s.w.mac.state<platform::sim::EventsState>().cursor =
        platform::events::Cursor{2, 2, std::vector<std::uint8_t>(16, 255), 8, 8, 1, 1};
    auto shape = SessionWorld::shape();
    if (!row.feature) shape.features = std::vector<std::string>{"pairingOnly"};
    s.live(shape);
    // Control is changed after the session is live, so the refused row shows that the switch looks
    // at the current grant and not at the one from the start.
    s.m().grantedControl = row.control;
    const auto cursors = [&] {
      return std::ranges::count_if(s.sentOnControl(), [](const std::string& t) { return t.contains("\"cursor\""); });
    };
    s.m().setPhoneDrawsCursor(true);
    // The count after the first switch-on is the baseline. The second call must add exactly one
    // message, yet keep the tracker it already has. In the refused rows both counts stay at zero
    // and both tracker pointers are null, so the same checks hold.
    const auto first = cursors();
    const auto tracker = s.m().cursorTracker;
    s.m().setPhoneDrawsCursor(true);
    EXPECT_EQ(s.m().phoneDrawsCursor, row.draws);
    EXPECT_EQ(s.m().cursorTracker != nullptr, row.draws);
    EXPECT_EQ(s.m().cursorTracker, tracker) << "one tracker";
    EXPECT_EQ(first > 0, row.draws);
    EXPECT_EQ(cursors() - first, row.draws ? 1 : 0) << "the current shape is sent again at each switch-on";
    s.m().grantedControl = true;
  }
}

}  // namespace
}  // namespace brimlock::host
