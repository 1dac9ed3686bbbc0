#include "brimlock_core/session/accept.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using brimlock_core::session::accept;
using brimlock_core::session::InputEvent;
using brimlock_core::session::InputState;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string G = "A1B2C3D4-0000-0000-0000-000000000001";
const std::string H = "A1B2C3D4-0000-0000-0000-000000000002";

InputEvent ev(std::string kind, std::uint64_t amount = 0) {
  InputEvent e;
  e.kind = std::move(kind);
  e.moves = e.kind == "move" || e.kind == "hover";
  e.x = 0.5;
  e.y = 0.5;
  e.amount = amount;
  return e;
}

InputEvent with(InputEvent e, auto&& change) {
  change(e);
  return e;
}

// Admission of one event from the idle state, by rights.
TEST(InputAdmission, BoundsAndRights) {
  struct Row {
    const char* what;
    InputEvent event;
    bool without_control;
    bool with_control;
  };
  const Row rows[] = {
      {"link needs no rights", ev("link", 99), true, true},
      {"heartbeat 1", ev("heartbeat", 1), true, true},
      {"heartbeat 2", ev("heartbeat", 2), false, false},
      {"audio 1", ev("audio", 1), true, true},
      {"finish 2", ev("finish", 2), false, false},
      {"report 60000", ev("report", 60000), true, true},
      {"report 60001", ev("report", 60001), false, false},
      {"maxBitrate 300000", ev("maxBitrate", 300000), true, true},
      {"maxBitrate 50000000", ev("maxBitrate", 50000000), true, true},
      {"maxBitrate 299999", ev("maxBitrate", 299999), false, false},
      {"maxBitrate 50000001", ev("maxBitrate", 50000001), false, false},
      {"videoPaused 1", ev("videoPaused", 1), true, true},
      {"text 0", ev("text", 0), false, false},
      {"text 1", ev("text", 1), false, true},
      {"text 8192", ev("text", 8192), false, true},
      {"text 8193", ev("text", 8193), false, false},
      {"key 126", ev("key", 126), false, true},
      {"key 127", ev("key", 127), false, false},
      {"click 0", ev("click", 0), false, false},
      {"click 1", ev("click", 1), false, true},
      {"click 3", ev("click", 3), false, true},
      {"click 4", ev("click", 4), false, false},
      {"scroll at the bounds", with(ev("scroll"), [](auto& e) { e.dx = 2000, e.dy = -2000; }), false, true},
      {"scroll over", with(ev("scroll"), [](auto& e) { e.dx = 2000.5; }), false, false},
      {"scroll NaN", with(ev("scroll"), [](auto& e) { e.dy = kNaN; }), false, false},
      {"magnify -4 phase 2", with(ev("magnify", 2), [](auto& e) { e.dx = -4; }), false, true},
      {"magnify phase 3", ev("magnify", 3), false, false},
      {"magnify NaN", with(ev("magnify", 0), [](auto& e) { e.dx = kNaN; }), false, false},
      {"hover in range", ev("hover"), false, true},
      {"hover outside", with(ev("hover"), [](auto& e) { e.y = -0.1; }), false, false},
      {"down at 1,0", with(ev("down"), [](auto& e) { e.gesture = G, e.x = 1, e.y = 0; }), false, true},
      {"down at 1.0001", with(ev("down"), [](auto& e) { e.gesture = G, e.x = 1.0001; }), false, false},
      {"down at NaN", with(ev("down"), [](auto& e) { e.gesture = G, e.x = kNaN; }), false, false},
      {"down without gesture", ev("down"), false, false},
      {"down on the motion lane", with(ev("down"), [](auto& e) { e.gesture = G, e.moves = true; }), false, false},
      {"hover on the ordered lane", with(ev("hover"), [](auto& e) { e.moves = false; }), false, false},
      {"heartbeat on the motion lane", with(ev("heartbeat"), [](auto& e) { e.moves = true; }), false, false},
      {"release", ev("release"), false, true},
      {"no rule for press", ev("press"), false, false},
      {"no rule for cursor", ev("cursor"), false, false},
      {"kind in other case", ev("Link"), false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(accept({}, false, true, row.event).has_value(), row.without_control) << row.what;
    EXPECT_EQ(accept({}, true, true, row.event).has_value(), row.with_control) << row.what;
  }
}

TEST(InputAdmission, Launcher) {
  const auto launcher = ev("launcher");
  EXPECT_TRUE(accept({}, true, true, launcher));
  EXPECT_FALSE(accept({}, false, true, launcher));
  EXPECT_FALSE(accept({}, true, false, launcher));
  EXPECT_FALSE(accept({G, 0}, true, true, launcher)) << "refused while a gesture is open";
}

TEST(InputAdmission, GestureMachine) {
  auto down = [](const std::string& g) { return with(ev("down"), [&](auto& e) { e.gesture = g; }); };
  auto move = [](const std::string& g, std::uint64_t n) {
    return with(ev("move"), [&](auto& e) { e.gesture = g, e.sequence = n; });
  };
  auto up = [](const std::string& g) { return with(ev("up"), [&](auto& e) { e.gesture = g; }); };

  InputState s;
  auto step = [&](const InputEvent& e) {
    auto next = accept(s, true, true, e);
    if (next) s = *next;
    return next.has_value();
  };
  EXPECT_FALSE(step(move(G, 1))) << "no gesture open";
  EXPECT_FALSE(step(up(G)));
  ASSERT_TRUE(step(down(G)));
  EXPECT_EQ(s, (InputState{G, 0}));
  EXPECT_TRUE(step(move(G, 1)));
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_FALSE(step(move(G, 1))) << "a repeated move";
  EXPECT_FALSE(step(with(move(G, 2), [](auto& e) { e.moves = false; }))) << "a move on the ordered lane";
  EXPECT_TRUE(step(move(G, 5)));
  EXPECT_FALSE(step(move(G, 4))) << "a late move";
  EXPECT_FALSE(step(move(H, 6))) << "another gesture";
  EXPECT_FALSE(step(down(H))) << "down while open";
  EXPECT_FALSE(step(ev("click", 1))) << "click while open";
  EXPECT_TRUE(step(ev("key", 3))) << "keys still pass while open";
  EXPECT_TRUE(step(ev("hover")));
  EXPECT_EQ(s, (InputState{G, 5})) << "other admitted events leave the state";
  EXPECT_FALSE(step(with(up(G), [](auto& e) { e.x = 2; }))) << "up outside the area";
  EXPECT_TRUE(step(up(G)));
  EXPECT_EQ(s, InputState{});
  EXPECT_FALSE(step(up(G))) << "up twice";

  ASSERT_TRUE(step(down(G)));
  EXPECT_FALSE(step(down(H)));
  EXPECT_TRUE(step(ev("release")));
  EXPECT_EQ(s, InputState{});
  EXPECT_TRUE(step(down(H)));
  EXPECT_EQ(s, (InputState{H, 0}));
  EXPECT_FALSE(accept(s, false, true, move(H, 1))) << "moves need the control right";
}

}  // namespace
