#pragma once
// Lanes of control messages.
//
// Every control message between phone and Mac is one JSON DesktopMessage
// {session, region, action}. It travels either on the ordered lane (reliable,
// in order) or on the motion lane (unreliable, unordered: pointer motion
// only). `lane_within` is the one classifier that decides, from the raw bytes,
// which lane a message belongs on, or that it belongs on none and must be
// dropped. It checks only the message's outer shape and its action name; it is
// not the protocol's decoder.
//
// Pure and re-entrant: callable from any thread without locking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brimlock_core::wire {

enum class Lane { Ordered, Motion };

// A caller whose queue already holds this many unsent bytes drops new messages.
inline constexpr std::uint64_t kBufferedLimit = 262144;
// Pointer-motion messages larger than this are dropped, never moved to the
// ordered lane.
inline constexpr std::size_t kMotionLimit = 1100;
// The limit of `lane`: the control pipe's and the host channels' packet bound.
inline constexpr std::size_t kDefaultLimit = 65535;

// The lane of one message, or nothing for a rejected one.
//   buffered: bytes the caller already holds queued, unsent, on the channel the
//             message would leave by (0 when not about to send);
//   limit:    the largest packet this caller admits.
std::optional<Lane> lane_within(std::span<const std::uint8_t> packet, std::uint64_t buffered, std::size_t limit);

// `lane_within` with the limit 65535.
std::optional<Lane> lane(std::span<const std::uint8_t> packet, std::uint64_t buffered);

}  // namespace brimlock_core::wire
