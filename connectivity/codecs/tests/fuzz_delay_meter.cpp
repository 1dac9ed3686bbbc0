// Received video packets into the delay meter, with any send times and
// receive times that never go back (the receiver's uptime): no overflow,
// never more than eleven buckets, and a peak that never falls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "connectivity/codecs/DelayMeter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brimlock::connectivity::DelayMeter meter;
  // Each record: 8 bytes of receive time, 1 byte of length, then the packet.
  std::size_t at = 0;
  std::int64_t previous = INT64_MIN;
  while (at + 9 <= size) {
    std::int64_t now = 0;
    std::memcpy(&now, data + at, 8);
    if (now < previous) now = previous;
    previous = now;
    const std::size_t length = data[at + 8];
    at += 9;
    const std::size_t n = length < size - at ? length : size - at;
    const auto before = meter.peak;
    meter.record(std::span(data + at, n), now);
    at += n;
    if (meter.peak < before || meter.peak < 0 || meter.buckets.size() > 11) std::abort();
  }
  return 0;
}
