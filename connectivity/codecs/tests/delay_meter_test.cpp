/*
 * Feeds send and receive times to a delay meter and checks what it keeps: a peak, which is how far
 * a packet's delay rose above the lowest recent one, and a short list of per-second buckets. Delay
 * is receive time minus send time in microseconds, so a fixed offset between the two clocks
 * cancels out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "connectivity/codecs/DelayMeter.hpp"

namespace brimlock::connectivity {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A native video packet head carrying `sent` at bytes 5 to 12.
std::vector<std::uint8_t> packet(std::uint64_t sent, std::size_t size = 29) {
  std::vector<std::uint8_t> p(size, 0);
  // Big-endian, top byte first; the size test lets a caller build a packet too short for all eight
  // bytes.
  for (int i = 0; i < 8 && 5 + i < int(size); ++i) p[std::size_t(5 + i)] = std::uint8_t(sent >> (56 - 8 * i));
  return p;
}

struct Arrival {
  std::uint64_t sent;
  std::int64_t now;
};

struct Case {
  std::string name;
  std::vector<Arrival> arrivals;
  std::int64_t peak;
};

TEST(DelayMeter, PeakAboveTheBestOfTheLastTenSeconds) {
  const std::int64_t s = 1000000;  // one second in µs
  // In the 40 ms case the delays are 5000 and 45000, so the peak is 40000. Differences saturate:
  // in the last case kMin - 1000 stays kMin, which makes the excess 1000000 and not 1001000.
  const std::vector<Case> cases = {
      {"same delay, sender behind", {{1000, 5000}, {s + 1000, s + 5000}, {3 * s, 3 * s + 4000}}, 0},
      {"same delay, sender ahead (negative)", {{900 * s, 10}, {901 * s, s + 10}, {902 * s + 7, 2 * s + 17}}, 0},
      {"40 ms later than the best", {{0, 5000}, {100000, 145000}}, 40000},
      {"best of ten seconds ago still counts", {{0, 5000}, {10 * s, 10 * s + 45000}}, 40000},
      {"after twelve seconds the old best is gone", {{0, 5000}, {12 * s, 12 * s + 45000}}, 0},
      {"the largest excess since it was taken", {{0, 1000}, {10, 31010}, {20, 11020}}, 30000},
      {"send time beyond the signed range", {{~std::uint64_t(0), 0}, {0, 5}}, kMax},
      {"receive time at the top, send time 0", {{0, kMax}, {0, kMax}}, 0},
      {"receive time at the bottom", {{1000, kMin}, {0, kMin + 1000000}}, 1000000},
  };
  for (const auto& c : cases) {
    DelayMeter meter;
    for (const auto& a : c.arrivals) meter.record(packet(a.sent), a.now);
    EXPECT_EQ(meter.peak, c.peak) << c.name;
    EXPECT_LE(meter.buckets.size(), 11u) << c.name;
  }
}

TEST(DelayMeter, ShortPacketsChangeNothing) {
  DelayMeter meter;
  // The send time's last byte is index 12, so 12 bytes are one too few and 13 are enough.
  meter.record(packet(0, 12), 5000);
  EXPECT_TRUE(meter.buckets.empty());
  meter.record(packet(0, 13), 5000);
  ASSERT_EQ(meter.buckets.size(), 1u);
  EXPECT_EQ(meter.buckets[0], (DelayMeter::Bucket{0, 5000}));
}

TEST(DelayMeter, KeepsOneBucketPerSecondForElevenSeconds) {
  DelayMeter meter;
  for (std::int64_t second = 0; second < 30; ++second) {
    // Two records in the same second share a bucket.
    meter.record(std::int64_t(0), second * 1000000 + 1);
    meter.record(std::int64_t(0), second * 1000000 + 2);
  }
  ASSERT_EQ(meter.buckets.size(), 11u);
  EXPECT_EQ(meter.buckets.front().second, 19);
  EXPECT_EQ(meter.buckets.back().second, 29);
}

}  // namespace
}  // namespace brimlock::connectivity
