#pragma once
// The codecs role: HEVC compression and decompression sessions and audio
// converters.
//
// The system's codecs (Codecs::system()) are x265 for HEVC encoding,
// libavcodec for HEVC decoding, libfdk-aac for AAC-ELD both ways and
// libswresample for PCM format and rate conversion.

#include <memory>

#include "platform/codecs/AudioConverter.hpp"
#include "platform/codecs/CompressionSession.hpp"

namespace platform::codecs {

class Codecs {
 public:
  virtual ~Codecs() = default;
  // An HEVC session for frames of this pixel size; none when it cannot be made.
  virtual std::shared_ptr<CompressionSession> makeCompressionSession(int width, int height,
                                                                     EncoderSpecification specification) = 0;
  // An encoder from PCM to the packet format; none when the pair is not supported.
  virtual std::unique_ptr<AudioConverter> makeAudioConverter(const audio::AudioFormat& from,
                                                             const StreamDescription& to) = 0;
  // A PCM converter between two formats; none when it cannot be made.
  virtual std::unique_ptr<AudioConverter> makeAudioConverter(const audio::AudioFormat& from,
                                                             const audio::AudioFormat& to) = 0;

  // The receiving side's (codecs that only encode make none): an HEVC
  // decoder for the stream this format describes; none when it cannot be made.
  virtual std::shared_ptr<DecompressionSession> makeDecompressionSession(const FormatDescription&) { return nullptr; }
  // A decoder from the packet format to PCM (32-bit float, the packets' rate
  // and channels); none when the pair is not supported.
  virtual std::unique_ptr<AudioConverter> makeAudioConverter(const StreamDescription&, const audio::AudioFormat&) {
    return nullptr;
  }

  static Codecs& system();
};

}  // namespace platform::codecs
