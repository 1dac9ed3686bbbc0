// The server-clock estimate on clocks the test moves: which observations
// count, the midpoint offset, and the wall-clock change that drops a sample.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "session/ServerClock.hpp"

namespace brimlock::session {
namespace {

using protocol::Date;

struct Clocks {
  double wall = 36000;  // 10:00:00 on the reference day
  std::uint64_t continuous = 5'000'000'000;
  void advance(double seconds) {  // both clocks, as time passes
    wall += seconds;
    continuous += static_cast<std::uint64_t>(seconds * 1e9);
  }
  ServerClock::Sources sources() {
    return {[this] { return Date{wall}; }, [this] { return continuous; }};
  }
};

TEST(ServerClock, TakesTheServerStampAsTheRoundTripsMidpoint) {
  Clocks clocks;
  ServerClock::Estimate estimate(clocks.sources());
  EXPECT_EQ(estimate.offset(), std::nullopt);
  EXPECT_EQ(estimate.now(), Date{36000});

  // Sent 10:00:00, received 10:00:02, stamped 10:00:31: rtt 2 s, offset +30 s.
  clocks.advance(2);
  estimate.observe(Date{36031}, Date{36000}, Date{36002});
  EXPECT_EQ(estimate.offset(), 30);
  EXPECT_EQ(estimate.now(), Date{36032});
}

TEST(ServerClock, IgnoresUnusableRoundTrips) {
  const struct {
    const char* name;
    double sent, received, server;
    std::optional<double> offset;  // none: the observation is ignored
  } rows[] = {
      {"zero round trip", 100, 100, 107, 7},         {"just under 20 s", 100, 119.5, 200, 200 - (100 + 19.5 / 2)},
      {"exactly 20 s", 100, 120, 500, std::nullopt}, {"received before sent", 100, 99, 500, std::nullopt},
      {"NaN", NAN, 100, 500, std::nullopt},
  };
  for (const auto& row : rows) {
    Clocks clocks;
    clocks.wall = row.received;  // read at the moment of the reply
    ServerClock::Estimate estimate(clocks.sources());
    estimate.observe(Date{row.server}, Date{row.sent}, Date{row.received});
    const auto offset = estimate.offset();
    ASSERT_EQ(offset.has_value(), row.offset.has_value()) << row.name;
    if (offset) {
      EXPECT_DOUBLE_EQ(*offset, *row.offset) << row.name;
    }
  }

  // An ignored observation keeps the sample; a usable one with a longer
  // round trip still replaces it.
  Clocks clocks;
  clocks.wall = 100;
  ServerClock::Estimate estimate(clocks.sources());
  estimate.observe(Date{101}, Date{100}, Date{100});
  estimate.observe(Date{500}, Date{100}, Date{99});
  EXPECT_EQ(estimate.offset(), 1);
  estimate.observe(Date{120}, Date{90}, Date{100});
  EXPECT_EQ(estimate.offset(), 25);
}

TEST(ServerClock, DropsTheSampleWhenTheWallClockIsSet) {
  const struct {
    const char* name;
    double wallShift;  // besides the second that passes on both clocks
    bool kept;
  } rows[] = {
      {"unchanged", 0, true},      {"set 1.9 s ahead", 1.9, true}, {"set 1.9 s back", -1.9, true},
      {"set 2 s ahead", 2, false}, {"set 2 s back", -2, false},    {"set an hour back", -3600, false},
  };
  for (const auto& row : rows) {
    Clocks clocks;
    ServerClock::Estimate estimate(clocks.sources());
    estimate.observe(Date{36010}, Date{36000}, Date{36000});
    clocks.advance(1);
    clocks.wall += row.wallShift;
    EXPECT_EQ(estimate.offset().has_value(), row.kept) << row.name;
    // A dropped sample stays dropped even after the clock is set right again.
    clocks.wall -= row.wallShift;
    EXPECT_EQ(estimate.offset().has_value(), row.kept) << row.name;
  }
}

TEST(ServerClock, SleepKeepsTheSampleAndResetForgetsIt) {
  Clocks clocks;
  ServerClock::Estimate estimate(clocks.sources());
  estimate.observe(Date{36010}, Date{36000}, Date{36000});
  clocks.advance(8 * 3600);  // a night asleep: the continuous clock counts it too
  EXPECT_EQ(estimate.offset(), 10);
  estimate.reset();
  EXPECT_EQ(estimate.offset(), std::nullopt);
  EXPECT_EQ(estimate.now(), Date{clocks.wall});
}

TEST(ServerClock, TheContinuousClockIsBootTime) {
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double bootSeconds = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
  const double ours = static_cast<double>(ServerClock::continuousNanoseconds()) / 1e9;
  EXPECT_GE(ours, bootSeconds);
  EXPECT_LT(ours - bootSeconds, 5);
}

TEST(ServerClock, TheProcessEstimateServesManyThreads) {
  ServerClock::reset();
  std::vector<std::thread> threads;
  std::atomic<bool> sane{true};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Date now = Date::now();
        if (t % 2 == 0) {
          ServerClock::observe(Date{now.sinceReferenceDate + 100}, now, now);
        } else if (auto offset = ServerClock::offset(); offset && std::fabs(*offset - 100) > 1) {
          sane = false;
        }
        (void)ServerClock::now();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(sane.load());
  ServerClock::reset();
  EXPECT_EQ(ServerClock::offset(), std::nullopt);
}

}  // namespace
}  // namespace brimlock::session
