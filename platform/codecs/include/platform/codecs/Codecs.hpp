#pragma once
// The codecs role: HEVC compression sessions and audio converters.
//
// The system's codecs (Codecs::system()) are x265 for HEVC, libfdk-aac for
// AAC-ELD and libswresample for PCM format and rate conversion.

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

  static Codecs& system();
};

}  // namespace platform::codecs
