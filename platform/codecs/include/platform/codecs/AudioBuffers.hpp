#pragma once
// Compressed audio as the encoders make it: a stream description of the
// packet format and a buffer of packets with their descriptions. PCM audio is
// the audio role's (platform/audio/PCMBuffer.hpp).

#include <cstdint>
#include <vector>

namespace platform::codecs {

constexpr std::uint32_t fourCC(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// A packet format, field by field as the system describes one.
struct StreamDescription {
  static constexpr std::uint32_t aacEld = fourCC("aace");  // MPEG-4 AAC Enhanced Low Delay

  double sampleRate = 0;
  std::uint32_t formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  friend bool operator==(const StreamDescription&, const StreamDescription&) = default;
};

struct PacketDescription {
  std::int64_t startOffset = 0;
  std::uint32_t dataByteSize = 0;
};

class CompressedBuffer {
 public:
  CompressedBuffer(const StreamDescription& format, std::uint32_t packetCapacity, std::uint32_t maximumPacketSize);

  const StreamDescription& format() const { return format_; }
  std::uint32_t packetCapacity() const { return packetCapacity_; }
  std::uint32_t maximumPacketSize() const { return maximumPacketSize_; }
  std::uint32_t packetCount() const { return static_cast<std::uint32_t>(descriptions_.size()); }
  const std::vector<PacketDescription>& packetDescriptions() const { return descriptions_; }
  const std::uint8_t* data() const { return data_.data(); }
  // Appends one packet; false when full or the packet is too large.
  bool append(const std::uint8_t* bytes, std::uint32_t size);

 private:
  StreamDescription format_;
  std::uint32_t packetCapacity_;
  std::uint32_t maximumPacketSize_;
  std::vector<std::uint8_t> data_;
  std::int64_t used_ = 0;
  std::vector<PacketDescription> descriptions_;
};

}  // namespace platform::codecs
