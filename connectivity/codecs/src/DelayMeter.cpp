/*
 * Measures how far packet delay rises above its recent least value and keeps the peak. Since only
 * differences between delays count, a constant offset between the sender's and the receiver's
 * clocks cancels out.
 */
#include "connectivity/codecs/DelayMeter.hpp"

#include <algorithm>
#include <limits>

#include "connectivity/codecs/Saturating.hpp"

namespace brimlock::connectivity {

void DelayMeter::record(std::span<const std::uint8_t> packet, std::int64_t now) {
  if (packet.size() < 13) return;
  std::uint64_t sent = 0;
  for (std::size_t i = 5; i < 13; ++i) sent = (sent << 8) | packet[i];
  // A time beyond the signed range stands at its end.
  const auto max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  record(std::int64_t(std::min(sent, max)), now);
}

void DelayMeter::record(std::int64_t sent, std::int64_t now) {
  const std::int64_t delay = saturatingSub(now, sent);
  const std::int64_t s = now / 1000000;
  if (!buckets.empty() && buckets.back().second == s) {
    buckets.back().least = std::min(buckets.back().least, delay);
  } else {
    buckets.push_back({s, delay});
    // At second 20, buckets up to second 9 go and 10 to 20 stay, so the baseline can follow a
    // drifting clock.
    std::erase_if(buckets, [s](const Bucket& b) { return b.second < s - 10; });
  }
  std::int64_t m = delay;
  for (const auto& b : buckets) m = std::min(m, b.least);
  peak = std::max(peak, saturatingSub(delay, m));
}

}  // namespace brimlock::connectivity
