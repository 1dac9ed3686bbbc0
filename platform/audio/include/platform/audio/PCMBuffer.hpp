#pragma once
// PCM audio as CoreAudio and AVFAudio carry it: a format (rate, channels,
// sample type, interleaving) and a buffer list of raw bytes. An interleaved
// format has one buffer holding every channel; a non-interleaved one has one
// buffer per channel. Bytes per frame count one buffer's frame, as CoreAudio
// counts them (8 for interleaved float stereo, 4 for non-interleaved float).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace platform::audio {

enum class SampleType { float32, int16 };

struct AudioFormat {
  double sampleRate = 48000;
  std::uint32_t channels = 2;
  SampleType sampleType = SampleType::float32;
  bool interleaved = false;

  std::uint32_t bytesPerSample() const { return sampleType == SampleType::float32 ? 4 : 2; }
  std::uint32_t bytesPerFrame() const { return interleaved ? bytesPerSample() * channels : bytesPerSample(); }
  std::uint32_t bufferCount() const { return interleaved ? 1 : channels; }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// One buffer of a buffer list; a missing data pointer is a buffer without data.
struct AudioBuffer {
  std::optional<std::vector<std::uint8_t>> data{};
  std::size_t byteSize() const { return data ? data->size() : 0; }
};

struct PCMBuffer {
  AudioFormat format{};
  std::uint32_t frameCapacity = 0;
  std::uint32_t frameLength = 0;
  std::vector<AudioBuffer> buffers{};  // format.bufferCount() buffers of frameCapacity frames

  // A zeroed buffer with room for `capacity` frames; none for a format that
  // makes no buffer (no channels or a non-positive rate).
  static std::optional<PCMBuffer> make(const AudioFormat& format, std::uint32_t capacity) {
    if (format.channels == 0 || !(format.sampleRate > 0)) return std::nullopt;
    PCMBuffer b;
    b.format = format;
    b.frameCapacity = capacity;
    b.buffers.resize(format.bufferCount());
    for (auto& buffer : b.buffers)
      buffer.data.emplace(static_cast<std::size_t>(capacity) * format.bytesPerFrame(), std::uint8_t{0});
    return b;
  }

  // A float sample (channel, frame), whatever the interleaving; 0 outside.
  float floatSample(std::uint32_t channel, std::uint32_t frame) const {
    if (format.sampleType != SampleType::float32 || channel >= format.channels || frame >= frameLength) return 0;
    const std::size_t buffer = format.interleaved ? 0 : channel;
    const std::size_t index = format.interleaved ? frame * format.channels + channel : frame;
    if (buffer >= buffers.size() || !buffers[buffer].data || (index + 1) * 4 > buffers[buffer].data->size()) return 0;
    float v;
    std::memcpy(&v, buffers[buffer].data->data() + index * 4, 4);
    return v;
  }
};

using PCMBufferRef = std::shared_ptr<const PCMBuffer>;

}  // namespace platform::audio
