#pragma once
// Raw deflate (RFC 1951, no zlib or gzip wrapper) for Control payloads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "brimlock_net/wire/error.hpp"

namespace brimlock_net::wire {

// The payload deflated at level 6.
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> payload);

// Inflates a Control payload through a 32 KiB working buffer, producing at
// most limit + 1 bytes: Oversize (Control, limit + 1) when more would come
// out, Malformed (Control) for data that is not one whole deflate stream.
std::expected<std::vector<std::uint8_t>, Error> inflate_control(std::span<const std::uint8_t> payload,
                                                                std::size_t limit);

}  // namespace brimlock_net::wire
