#pragma once
// Reading one frame off the start of received bytes: shared by the
// incremental decoder and by Frame::decode_exact.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "brimlock_net/wire/bytes.hpp"
#include "brimlock_net/wire/error.hpp"
#include "brimlock_net/wire/frame.hpp"

namespace brimlock_net::wire {

struct FrameRules {
  bool dialing;
  std::size_t control_limit;
  std::size_t assembly_size;  // gathered VideoPart bytes
};

// Checks the header at the start of bytes: the channel byte, the direction
// and the announced length. Returns the whole frame's size (header and
// payload), or 0 while fewer than 5 bytes are in.
std::expected<std::size_t, Error> check_header(std::span<const std::uint8_t> bytes, const FrameRules& rules) noexcept;

struct ParsedFrame {
  Frame frame;
  std::size_t consumed;
};

// The frame at the start of window, its payload a slice of window (or the
// inflated bytes); nothing while the frame is not all in.
std::expected<std::optional<ParsedFrame>, Error> parse_frame(const Bytes& window, const FrameRules& rules);

}  // namespace brimlock_net::wire
