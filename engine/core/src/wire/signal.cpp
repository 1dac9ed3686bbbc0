#include "brimlock_core/wire/signal.hpp"

namespace brimlock_core::wire {

std::optional<std::vector<std::uint8_t>> signal_packet(std::span<const std::uint8_t> body) {
  if (body.empty() || body.size() > kSignalBodyLimit) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> out;
  out.reserve(4 + body.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<std::uint32_t> signal_length(std::span<const std::uint8_t> header) {
  if (header.size() != 4) return std::nullopt;
  const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (n < 1 || n > kSignalBodyLimit) return std::nullopt;
  return n;
}

}  // namespace brimlock_core::wire
