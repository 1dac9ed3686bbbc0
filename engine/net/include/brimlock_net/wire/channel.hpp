#pragma once
// The kind of a frame: its first byte on the wire, bits 0..6.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brimlock_net::wire {

enum class Channel : std::uint8_t {
  Control = 1,    // either end; may be deflated
  Video = 2,      // either end; one QUIC stream per frame
  Audio = 3,      // accepting end only; datagram
  Input = 4,      // dialing end only; datagram when allowed
  Blob = 5,       // accepting end only
  Ping = 6,       // either end; exactly 8 bytes
  Pong = 7,       // either end; the 8 bytes of the ping it answers
  Report = 8,     // dialing end only; exactly 24 bytes
  VideoPart = 9,  // either end; a piece of a video frame, stream transport only
  Bottle = 66,    // either end; UTF-8 text, the greeting among them
};

// The channel with this number, if there is one.
std::optional<Channel> channel_from_number(std::uint8_t number) noexcept;
// The channel's name as in the enumeration ("Control", "VideoPart", ...).
std::string_view channel_name(Channel channel) noexcept;

inline constexpr std::size_t max_payload = 16 * 1024 * 1024;  // Video, Blob, and gathered video
inline constexpr std::size_t max_small_payload = 65536;       // Audio, VideoPart
inline constexpr std::size_t max_input_payload = 1100;
inline constexpr std::size_t max_bottle_payload = 256;
inline constexpr std::size_t ping_payload = 8;  // Ping and Pong
inline constexpr std::size_t report_payload = 24;
inline constexpr std::size_t video_part_size = 16384;  // pieces of video on a byte stream

// The largest Control payload a decoder takes, on the wire and inflated.
inline constexpr std::size_t control_limit_dialing = 1024 * 1024;
inline constexpr std::size_t control_limit_accepting = 4096;  // until the peer is admitted
inline constexpr std::size_t control_limit_accepting_admitted = 256 * 1024;

}  // namespace brimlock_net::wire
