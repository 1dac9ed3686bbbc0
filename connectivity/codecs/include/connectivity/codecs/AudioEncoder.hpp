#pragma once
// The native link's sound: PCM in the working format (32-bit float, 48 kHz,
// stereo, one buffer per channel) to AAC-ELD packets of 480 frames (10 ms),
// each sent as one kind-4 media message: a raw access unit, no header.
//
// Silence is gated: after sound, up to 4799 silent frames are still encoded;
// at 4800 the encoder goes quiet, drops its converter and returns one empty
// packet, the silence marker; nothing more goes out until sound returns,
// which starts a fresh converter. A fresh encoder is quiet, so silence before
// the first sound sends nothing.
//
// No lock of its own: one queue (the capture's sounds queue) calls it.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/codecs/Codecs.hpp"

namespace brimlock::connectivity {

namespace RemoteAudio {
inline constexpr double sampleRate = 48000;
inline constexpr std::uint32_t channels = 2;
inline constexpr std::int64_t bitRate = 96000;
}  // namespace RemoteAudio

class AudioEncoder {
 public:
  using Bytes = platform::codecs::Bytes;
  using PCMBufferRef = platform::audio::PCMBufferRef;

  explicit AudioEncoder(platform::codecs::Codecs& codecs = platform::codecs::Codecs::system());

  static platform::audio::AudioFormat workingFormat();
  static platform::codecs::StreamDescription packetFormat();

  // One working-format buffer in; the packets it produced, in order.
  std::vector<Bytes> encode(const PCMBufferRef& buffer);
  // Any PCM buffer in the working format; none when it cannot be converted or
  // nothing came out.
  PCMBufferRef resampled(const PCMBufferRef& buffer);
  // The capture stream's audio sample buffer when it is 48 kHz float stereo.
  PCMBufferRef pcmBuffer(const platform::capture::SampleBuffer& sample);
  // A fresh AAC-ELD encoder at 96000 bit/s; none when it cannot be made.
  std::unique_ptr<platform::codecs::AudioConverter> makeConverter();

 private:
  platform::codecs::Codecs& codecs_;
  std::unique_ptr<platform::codecs::AudioConverter> converter_;
  std::deque<PCMBufferRef> pending_;
  std::int64_t silent_ = 0;
  bool quiet_ = true;
  std::unique_ptr<platform::codecs::AudioConverter> resampler_;
};

// The receiving side's counterpart; the host never makes one. Each kind-4
// packet decodes to 10 ms of the working format. The silence marker drops the
// converter, as the sender starts a fresh encoder when sound returns; so does
// a packet that does not decode.
struct AudioDecoder {
  using Bytes = platform::codecs::Bytes;

  std::unique_ptr<platform::codecs::AudioConverter> converter;

  // One packet in; its PCM, none for the marker or a packet that failed.
  platform::audio::PCMBufferRef decode(const Bytes& packet,
                                       platform::codecs::Codecs& codecs = platform::codecs::Codecs::system());
};

}  // namespace brimlock::connectivity
