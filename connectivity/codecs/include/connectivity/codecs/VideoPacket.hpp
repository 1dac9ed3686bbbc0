#pragma once
// The native video packet, the payload of a kind-2 media send (big-endian):
//
//   0      1  flags: 1 for a key frame, else 0
//   1      4  zero; the engine's media session writes its frame counter here
//   5      8  send time: the sender's uptime in µs (0 when negative)
//   13    16  the region UUID's bytes, in the order of its text form
//   29     -  key frames only: the video, sequence and picture parameter sets,
//             each behind a 16-bit length (1 to 65535)
//   then   -  the encoded frame as the session made it: NAL units behind
//             4-byte lengths, at least 5 bytes
//
// 34 bytes to 8 MiB in all.

#include <cstdint>
#include <optional>

#include "platform/codecs/CompressionSession.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::connectivity {

struct VideoPacket {
  static constexpr std::size_t headerSize = 29;
  static constexpr std::size_t maxSize = 8388608;

  // None when the sample has no data or format, a key frame lacks a parameter
  // set, a set is empty or longer than 65535 bytes, NAL lengths are not 4
  // bytes, the frame data is shorter than 5 bytes or the packet would pass 8 MiB.
  static std::optional<platform::codecs::Bytes> build(const platform::codecs::EncodedSample& sample,
                                                      const protocol::Uuid& region, std::int64_t uptimeNanos);
};

}  // namespace brimlock::connectivity
