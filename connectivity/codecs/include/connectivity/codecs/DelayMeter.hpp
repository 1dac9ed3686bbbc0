#pragma once
// How much later than usual native video packets arrive. Each packet carries
// the sender's uptime in microseconds (bytes 5 to 12); receive time minus send
// time holds the unknown offset between the two clocks, so the meter keeps the
// smallest difference of each second and records how far a packet rises above
// the smallest of the current second and the ten before it.
//
// The owner records into it and reads `peak` (then sets it to 0) under its
// own lock. Any send time is taken: differences saturate at the ends of
// 64 bits.

#include <cstdint>
#include <span>
#include <vector>

namespace brimlock::connectivity {

struct DelayMeter {
  struct Bucket {
    std::int64_t second = 0;
    std::int64_t least = 0;  // µs
    friend bool operator==(const Bucket&, const Bucket&) = default;
  };

  std::vector<Bucket> buckets;  // oldest first, at most 11
  std::int64_t peak = 0;        // µs

  // A packet shorter than 13 bytes changes nothing.
  void record(std::span<const std::uint8_t> packet, std::int64_t now);
  void record(std::int64_t sent, std::int64_t now);
};

}  // namespace brimlock::connectivity
