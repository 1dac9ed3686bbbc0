#pragma once
// An audio converter pulls its input from an input block and fills an output
// buffer: PCM to AAC-ELD packets (a compressed buffer), or PCM of one format
// to another. Input the converter has taken but not yet used stays with it
// for the next conversion.

#include <cstdint>
#include <functional>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/codecs/AudioBuffers.hpp"

namespace platform::codecs {

enum class InputStatus { haveData, noDataNow, endOfStream };
enum class OutputStatus { haveData, inputRanDry, endOfStream, error };

// Asked for up to `frames` frames; returns a buffer with `status` haveData,
// or sets another status and returns nothing.
using InputBlock = std::function<audio::PCMBufferRef(std::uint32_t frames, InputStatus& status)>;

class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  virtual const audio::AudioFormat& inputFormat() const = 0;
  // Encoders: the packet format. PCM converters describe nothing here.
  virtual const StreamDescription& outputDescription() const = 0;
  // Encoders only; false when the rate is not taken.
  virtual bool setBitRate(std::int64_t bitsPerSecond) = 0;
  // Largest packet the encoder can make (0 for PCM output).
  virtual std::uint32_t maximumOutputPacketSize() const = 0;
  virtual OutputStatus convert(CompressedBuffer& output, const InputBlock& input) = 0;
  // PCM output: fills `output` from frame 0 and sets its frame length.
  virtual OutputStatus convert(audio::PCMBuffer& output, const InputBlock& input) = 0;
};

}  // namespace platform::codecs
