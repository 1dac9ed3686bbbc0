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
#include <vector>

#include "platform/codecs/CompressionSession.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::connectivity {

struct VideoPacket {
  static constexpr std::size_t headerSize = 29;
  static constexpr std::size_t maxSize = 8388608;

  // A received packet, read in place (it points into the packet's bytes).
  struct View {
    bool keyFrame = false;
    std::uint32_t counter = 0;     // the sending session's frame counter
    std::uint64_t sendMicros = 0;  // the sender's uptime
    protocol::Uuid region;
    std::vector<platform::codecs::Bytes> parameterSets;  // key frames: video, sequence, picture
    const std::uint8_t* frame = nullptr;                 // NAL units behind 4-byte lengths
    std::size_t frameSize = 0;
  };

  // None when the sample has no data or format, a key frame lacks a parameter
  // set, a set is empty or longer than 65535 bytes, NAL lengths are not 4
  // bytes, the frame data is shorter than 5 bytes or the packet would pass 8 MiB.
  static std::optional<platform::codecs::Bytes> build(const platform::codecs::EncodedSample& sample,
                                                      const protocol::Uuid& region, std::int64_t uptimeNanos);
  // None when the bytes are not such a packet: shorter than 34 bytes, a flag
  // other than 0 or 1, a key frame's parameter set empty or cut short, or
  // frame data whose NAL lengths do not add up to it exactly.
  static std::optional<View> parse(const std::uint8_t* data, std::size_t size);
};

}  // namespace brimlock::connectivity
