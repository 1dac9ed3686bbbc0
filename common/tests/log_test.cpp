/*
 * Checks the log facade through Capture, which installs the process-wide sink and removes it when
 * destroyed, and the line format of the system log.
 */
#include "brimlock/log.hpp"

#include <gtest/gtest.h>

namespace {

using brimlock::log::Capture;
using brimlock::log::Level;

// Relies on no sink being left by an earlier test, as the sink belongs to the whole process.
TEST(Log, NothingIsFormattedWithoutASink) {
  int formatted = 0;
  // With no sink installed, the facade reports every level as disabled, so
  // callers skip building their messages.
  for (auto level : {Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
    EXPECT_FALSE(brimlock::log::enabled(level));
  }
  brimlock::log::info("brimlock_test", "value {}", ++formatted);
  EXPECT_EQ(formatted, 1);  // the argument is evaluated, the line goes nowhere
}

TEST(Log, SinkReceivesLinesUpToItsLevelAndIsRemovedAfter) {
  {
    // Lives in its own block so that its destructor has run before the last check.
    Capture capture(Level::info);
    brimlock::log::info("brimlock_net::transport", "dialed {}", "127.0.0.1:4433");
    brimlock::log::debug("brimlock_net::transport", "hidden");
    brimlock::log::error("brimlock_core::media", "lost {} frames", 3);
    auto lines = capture.lines();
    // An assert, because the checks below index both lines; the debug line is above info and must
    // not count.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "brimlock_net::transport");
    EXPECT_EQ(lines[0].message, "dialed 127.0.0.1:4433");
    EXPECT_EQ(lines[1].level, Level::error);
    EXPECT_EQ(capture.text(), "brimlock_net::transport: dialed 127.0.0.1:4433\nbrimlock_core::media: lost 3 frames\n");
  }
  EXPECT_FALSE(brimlock::log::enabled(Level::error));
}

}  // namespace

#include "brimlock/systemlog.hpp"

namespace {

TEST(SystemLog, HostLinesCarryTheirPrefix) {
  brimlock::log::Capture capture;
  brimlock::log::info(brimlock::log::launcher, "catalog page {} sent", 2);
  // Copies the line, since the vector that lines() returns is gone after this statement; at()
  // throws if nothing was captured.
  auto l = capture.lines().at(0);
  EXPECT_EQ(brimlock::log::formatLine(l.target, l.message), "Brimlock launcher: catalog page 2 sent");
}

}  // namespace
