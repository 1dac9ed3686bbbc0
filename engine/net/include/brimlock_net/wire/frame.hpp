#pragma once
// One frame: a channel and its payload. A received frame holds the inflated
// payload; a frame to be sent holds the plain one. Copying a frame copies no
// payload bytes.
//
// On the wire: the channel byte (bit 0x80 set when the payload is deflated,
// Control only), the payload length as it travels (4 bytes, big-endian),
// the payload.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brimlock_net/wire/bytes.hpp"
#include "brimlock_net/wire/channel.hpp"
#include "brimlock_net/wire/error.hpp"

namespace brimlock_net::wire {

inline constexpr std::size_t header_size = 5;
inline constexpr std::uint8_t deflate_bit = 0x80;
// Control payloads of this size or longer are offered to deflate.
inline constexpr std::size_t deflate_threshold = 256;

// A frame ready for sending: the 5-byte header and the payload as it
// travels, to be written with one vectored write.
struct WireFrame {
  std::array<std::uint8_t, header_size> header;
  Bytes payload;
};

class Frame {
 public:
  Frame(Channel channel, Bytes payload) noexcept : channel_(channel), payload_(std::move(payload)) {}

  static Frame ping(std::span<const std::uint8_t, ping_payload> bytes);
  // The Pong answering a received Ping, sharing its payload.
  static Frame pong(const Frame& ping) noexcept;
  // Oversize (Bottle, length) for a text over 256 bytes.
  static std::expected<Frame, Error> bottle(std::string_view text);
  // Decodes a buffer that holds exactly one frame, without gathering video
  // parts, with the Control limit of an admitted peer (1 MiB on the dialing
  // end, 256 KiB on the accepting end). No whole frame is Truncated, bytes
  // after it are TrailingBytes. The payload shares the buffer's storage.
  static std::expected<Frame, Error> decode_exact(const Bytes& buffer, bool dialing);

  Channel channel() const noexcept { return channel_; }
  const Bytes& payload() const noexcept { return payload_; }
  // The text of a Bottle frame whose payload is valid UTF-8.
  std::optional<std::string_view> bottle_text() const noexcept;

  // Header and payload for sending; a Control payload of 256 bytes or more
  // is raw-deflated (level 6) when that makes it strictly shorter.
  WireFrame wire() const;
  // Header and payload in one buffer, for the small frames written whole.
  std::vector<std::uint8_t> encode() const;

  friend bool operator==(const Frame&, const Frame&) noexcept = default;

 private:
  Channel channel_;
  Bytes payload_;
};

}  // namespace brimlock_net::wire
