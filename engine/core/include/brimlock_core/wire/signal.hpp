#pragma once
// Framing of the TCP signal channel: a 4-byte big-endian body length, then
// the body. Bodies are 1 to 524288 bytes; any other length is never written
// and never accepted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brimlock_core::wire {

inline constexpr std::uint32_t kSignalBodyLimit = 524288;

// The body behind its length, or nothing for an empty or oversized body.
std::optional<std::vector<std::uint8_t>> signal_packet(std::span<const std::uint8_t> body);

// The body length announced by a header, present only when the header is
// exactly 4 bytes holding a value of 1 to 524288.
std::optional<std::uint32_t> signal_length(std::span<const std::uint8_t> header);

}  // namespace brimlock_core::wire
