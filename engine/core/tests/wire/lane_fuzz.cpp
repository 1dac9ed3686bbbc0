// Peer bytes reach the lane classifier on every control message received.
#include <cstdlib>

#include "brimlock_core/wire/lane.hpp"
#include "brimlock_core/wire/signal.hpp"

using namespace brimlock_core::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  const auto within = lane_within(packet, 0, kDefaultLimit);
  if (within != lane(packet, 0)) std::abort();
  if (within == Lane::Motion && size > kMotionLimit) std::abort();
  if (lane(packet, kBufferedLimit)) std::abort();
  if (lane_within(packet, 0, size / 2) && size > 0) std::abort();
  if (const auto n = signal_length(packet); n && (*n == 0 || *n > kSignalBodyLimit)) std::abort();
  return 0;
}
