/*
 * Frames signal bodies behind a 4-byte big-endian length and reads that length back. Both
 * directions refuse 0 and anything over kSignalBodyLimit, so a 5-byte body becomes 00 00 00 05 and
 * 9 bytes in all.
 */
#include "brimlock_core/wire/signal.hpp"

#include "brimlock/bytes.hpp"

#include <algorithm>

namespace brimlock_core::wire {

std::optional<std::vector<std::uint8_t>> signal_packet(std::span<const std::uint8_t> body) {
  if (body.empty() || body.size() > kSignalBodyLimit) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> out(4 + body.size());
  brimlock::store_be32(out.data(), n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

std::optional<std::uint32_t> signal_length(std::span<const std::uint8_t> header) {
  if (header.size() != 4) return std::nullopt;
  const std::uint32_t n = brimlock::load_be32(header.data());
  if (n < 1 || n > kSignalBodyLimit) return std::nullopt;
  return n;
}

}  // namespace brimlock_core::wire
