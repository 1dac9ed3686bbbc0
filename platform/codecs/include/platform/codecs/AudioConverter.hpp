#pragma once
// An audio converter pulls its input from an input block and fills an output
// buffer: PCM to AAC-ELD packets (a compressed buffer), PCM of one format to
// another, or AAC-ELD packets to PCM. Input the converter has taken but not yet used stays with it
// for the next conversion.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/codecs/AudioBuffers.hpp"

namespace platform::codecs {

enum class InputStatus { haveData, noDataNow, endOfStream };
enum class OutputStatus { haveData, inputRanDry, endOfStream, error };

// Asked for up to `frames` frames; returns a buffer with `status` haveData,
// or sets another status and returns nothing.
using InputBlock = std::function<audio::PCMBufferRef(std::uint32_t frames, InputStatus& status)>;
// The same for compressed input, asked for up to `packets` packets.
using PacketInputBlock =
    std::function<std::shared_ptr<const CompressedBuffer>(std::uint32_t packets, InputStatus& status)>;

class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // The PCM side: what encoders and PCM converters take, what decoders give.
  virtual const audio::AudioFormat& inputFormat() const = 0;
  // Encoders: the packet format they make; decoders: the one they take. PCM
  // converters describe nothing here.
  virtual const StreamDescription& outputDescription() const = 0;
  // Encoders only; false when the rate is not taken.
  virtual bool setBitRate(std::int64_t bitsPerSecond) = 0;
  // Largest packet the encoder can make (0 for PCM output).
  virtual std::uint32_t maximumOutputPacketSize() const = 0;
  virtual OutputStatus convert(CompressedBuffer& output, const InputBlock& input) = 0;
  // PCM output: fills `output` from frame 0 and sets its frame length.
  virtual OutputStatus convert(audio::PCMBuffer& output, const InputBlock& input) = 0;
  // Decoders: packets to PCM, filling `output` from frame 0 and setting its
  // frame length. haveData when no further packet fits, inputRanDry when the
  // input gave out first (what was decoded is kept).
  virtual OutputStatus convert(audio::PCMBuffer& output, const PacketInputBlock& input) = 0;
};

}  // namespace platform::codecs
