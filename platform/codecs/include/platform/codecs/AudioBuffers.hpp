#pragma once
// Audio as the converters take it: a stream description (AudioFormat), PCM
// buffers with one plane per channel (non-interleaved) or one plane for all
// (interleaved), compressed buffers of packets with their descriptions, and
// the capture stream's audio sample buffers.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::codecs {

constexpr std::uint32_t fourCC(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

enum class SampleType { float32, int16, int32 };

struct AudioFormat {
  static constexpr std::uint32_t linearPCM = fourCC("lpcm");
  static constexpr std::uint32_t aacEld = fourCC("aace");
  // Format flags of linear PCM.
  static constexpr std::uint32_t isFloat = 1u << 0;
  static constexpr std::uint32_t isSignedInteger = 1u << 2;
  static constexpr std::uint32_t isPacked = 1u << 3;
  static constexpr std::uint32_t isNonInterleaved = 1u << 5;

  double sampleRate = 0;
  std::uint32_t formatID = linearPCM;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;

  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

  // Linear PCM of one sample type.
  static AudioFormat pcm(double rate, std::uint32_t channels, SampleType type, bool interleaved);

  bool isPCM() const { return formatID == linearPCM; }
  bool interleaved() const { return (formatFlags & isNonInterleaved) == 0; }
  // The sample type of a PCM format, or none for other layouts.
  std::optional<SampleType> sampleType() const;
  std::uint32_t bytesPerSample() const { return bitsPerChannel / 8; }
};

class PcmBuffer {
 public:
  // None when the format is not PCM of a known sample type or capacity is 0.
  static std::shared_ptr<PcmBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return capacity_; }
  std::uint32_t frameLength() const { return length_; }
  // False when longer than the capacity.
  bool setFrameLength(std::uint32_t frames);

  // The planes: one per channel when non-interleaved, else one.
  std::vector<std::vector<std::uint8_t>>& planes() { return planes_; }
  const std::vector<std::vector<std::uint8_t>>& planes() const { return planes_; }
  // A channel's samples when the format is 32-bit float non-interleaved; else null.
  float* floatChannel(std::uint32_t channel);
  const float* floatChannel(std::uint32_t channel) const;

 private:
  PcmBuffer(const AudioFormat& format, std::uint32_t capacity);
  AudioFormat format_;
  std::uint32_t capacity_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::vector<std::uint8_t>> planes_;
};

using PcmBufferRef = std::shared_ptr<PcmBuffer>;

struct PacketDescription {
  std::int64_t startOffset = 0;
  std::uint32_t dataByteSize = 0;
};

class CompressedBuffer {
 public:
  CompressedBuffer(const AudioFormat& format, std::uint32_t packetCapacity, std::uint32_t maximumPacketSize);

  const AudioFormat& format() const { return format_; }
  std::uint32_t packetCapacity() const { return packetCapacity_; }
  std::uint32_t maximumPacketSize() const { return maximumPacketSize_; }
  std::uint32_t packetCount() const { return static_cast<std::uint32_t>(descriptions_.size()); }
  const std::vector<PacketDescription>& packetDescriptions() const { return descriptions_; }
  const std::uint8_t* data() const { return data_.data(); }
  // Appends one packet; false when full or the packet is too large.
  bool append(const std::uint8_t* bytes, std::uint32_t size);

 private:
  AudioFormat format_;
  std::uint32_t packetCapacity_;
  std::uint32_t maximumPacketSize_;
  std::vector<std::uint8_t> data_;
  std::int64_t used_ = 0;
  std::vector<PacketDescription> descriptions_;
};

// The capture stream's audio: a format description and its sample data as a
// buffer list (one buffer per channel when non-interleaved).
struct AudioSampleBuffer {
  bool valid = true;
  std::optional<AudioFormat> format;
  std::uint32_t sampleCount = 0;
  std::vector<std::vector<std::uint8_t>> buffers;

  // Copies every sample from offset 0 into `into`'s planes; false when the
  // layouts or sizes do not match.
  bool copyPCM(PcmBuffer& into) const;
};

}  // namespace platform::codecs
