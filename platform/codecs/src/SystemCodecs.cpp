/*
 * Ties each codec interface to the library behind it. The argument types pick the audio converter:
 * PCM to packets encodes, packets to PCM decodes, and PCM to PCM resamples. Each call makes a new
 * object owned by the caller, or gives null when the factory behind it refuses the formats.
 */
#include "AvHevcDecoder.hpp"
#include "FdkAacDecoder.hpp"
#include "FdkAacEncoder.hpp"
#include "SwrResampler.hpp"
#include "X265Session.hpp"
#include "platform/codecs/Codecs.hpp"

namespace platform::codecs {
namespace {

// Linux has one HEVC encoder, x265, which serves every specification;
// libavcodec decodes what it makes.
class SystemCodecs final : public Codecs {
 public:
  std::shared_ptr<CompressionSession> makeCompressionSession(int width, int height, EncoderSpecification) override {
    return makeX265Session(width, height);
  }
  std::unique_ptr<AudioConverter> makeAudioConverter(const audio::AudioFormat& from,
                                                     const StreamDescription& to) override {
    return makeFdkAacEncoder(from, to);
  }
  std::unique_ptr<AudioConverter> makeAudioConverter(const audio::AudioFormat& from,
                                                     const audio::AudioFormat& to) override {
    return makeSwrResampler(from, to);
  }
  std::shared_ptr<DecompressionSession> makeDecompressionSession(const FormatDescription& format) override {
    return makeAvHevcDecoder(format);
  }
  std::unique_ptr<AudioConverter> makeAudioConverter(const StreamDescription& from,
                                                     const audio::AudioFormat& to) override {
    return makeFdkAacDecoder(from, to);
  }
};

}  // namespace

// The one instance is made on the first call, which C++ guarantees to happen once even with
// several threads. It has no fields, so callers share no codec state through it.
Codecs& Codecs::system() {
  static SystemCodecs codecs;
  return codecs;
}

}  // namespace platform::codecs
