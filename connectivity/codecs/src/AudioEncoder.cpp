/*
 * Turns captured PCM into AAC-ELD packets and such packets back into PCM. encode works on buffers
 * in the working format, which pcmBuffer produces by copying and resampled by rate conversion, and
 * feeds them to a converter kept from call to call. 100 ms of silence ends the stream with one
 * empty packet and frees the converter; AudioDecoder drops its own converter on that empty packet,
 * so both ends start afresh at the next sound. Both directions build their converters from
 * packetFormat and workingFormat, so a change there changes the stream at both ends.
 */
#include "connectivity/codecs/AudioEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace brimlock::connectivity {

namespace codecs = platform::codecs;
namespace audio = platform::audio;

namespace {
constexpr std::int64_t quietAfter = 4800;  // frames of silence (100 ms)
// 10 ms at 48 kHz. The decoder makes its output buffer this long too, so one packet has to decode
// into it.
constexpr std::uint32_t packetFrames = 480;
constexpr std::uint32_t packetsPerPass = 8;
constexpr std::uint32_t minimumPacketRoom = 1024;

// No float data, or every sample of every channel 0 (-0.0 included).
bool isSilent(const audio::PCMBuffer& buffer) {
  if (buffer.format.sampleType != audio::SampleType::float32) return true;
  const std::size_t samples =
      std::size_t(buffer.frameLength) * (buffer.format.interleaved ? buffer.format.channels : 1);
  for (const auto& b : buffer.buffers) {
    if (!b.data) continue;
    // The smaller of the declared and the stored sample count keeps the loop inside the data when
    // frameLength claims more.
    const std::size_t n = std::min(samples, b.data->size() / 4);
    for (std::size_t i = 0; i < n; ++i) {
      float v;
      std::memcpy(&v, b.data->data() + i * 4, 4);
      if (v != 0.0f) return false;
    }
  }
  return true;
}
}  // namespace

AudioEncoder::AudioEncoder(codecs::Codecs& codecs) : codecs_(codecs) {}

audio::AudioFormat AudioEncoder::workingFormat() {
  return audio::AudioFormat{RemoteAudio::sampleRate, RemoteAudio::channels, audio::SampleType::float32, false};
}

codecs::StreamDescription AudioEncoder::packetFormat() {
  codecs::StreamDescription f;
  f.sampleRate = RemoteAudio::sampleRate;
  f.formatID = codecs::StreamDescription::aacEld;
  f.formatFlags = 0;
  f.bytesPerPacket = 0;
  f.framesPerPacket = packetFrames;
  f.bytesPerFrame = 0;
  f.channelsPerFrame = RemoteAudio::channels;
  f.bitsPerChannel = 0;
  return f;
}

std::unique_ptr<codecs::AudioConverter> AudioEncoder::makeConverter() {
  auto converter = codecs_.makeAudioConverter(workingFormat(), packetFormat());
  // A converter that refuses the bit rate is given up, and encode returns no packets without one.
  if (!converter || !converter->setBitRate(RemoteAudio::bitRate)) return nullptr;
  return converter;
}

std::vector<AudioEncoder::Bytes> AudioEncoder::encode(const PCMBufferRef& buffer) {
  std::vector<Bytes> packets;
  if (!buffer) return packets;
  if (isSilent(*buffer)) {
    // Frames are counted, not buffers: of ten silent 480-frame buffers the tenth reaches 4800 and
    // ends the stream. Until then silence is encoded like sound, so short pauses do not break the
    // stream.
    silent_ += buffer->frameLength;
    if (quiet_) return packets;
    if (silent_ >= quietAfter) {
      quiet_ = true;
      converter_.reset();
      // Input the converter has not fetched belongs to the ended stream and must not open the next
      // one.
      pending_.clear();
      packets.emplace_back();
      return packets;
    }
  } else {
    silent_ = 0;
    if (quiet_) {
      quiet_ = false;
      converter_ = makeConverter();
    }
  }
  if (!converter_) return packets;
  pending_.push_back(buffer);
  const std::uint32_t room = std::max(converter_->maximumOutputPacketSize(), minimumPacketRoom);
  // One pass yields at most 8 packets, or 3840 frames, so a long buffer takes several. The loop
  // ends at the first pass that brings no packet or a status other than haveData.
  for (;;) {
    codecs::CompressedBuffer output(converter_->outputDescription(), packetsPerPass, room);
    const auto status = converter_->convert(output, [this](std::uint32_t, codecs::InputStatus& s) -> PCMBufferRef {
      if (pending_.empty()) {
        // Input is missing only for now: the same converter goes on with the buffer of the next
        // encode call.
        s = codecs::InputStatus::noDataNow;
        return nullptr;
      }
      auto next = pending_.front();
      pending_.pop_front();
      s = codecs::InputStatus::haveData;
      return next;
    });
    for (const auto& d : output.packetDescriptions()) {
      const auto* start = output.data() + d.startOffset;
      packets.emplace_back(start, start + d.dataByteSize);
    }
    if (status != codecs::OutputStatus::haveData || output.packetCount() == 0) break;
  }
  return packets;
}

AudioEncoder::PCMBufferRef AudioEncoder::resampled(const PCMBufferRef& buffer) {
  if (!buffer) return nullptr;
  if (buffer->format == workingFormat()) return buffer;
  // The resampler stays in use across calls while the input format is unchanged; another format
  // replaces it.
  if (!resampler_ || resampler_->inputFormat() != buffer->format)
    resampler_ = codecs_.makeAudioConverter(buffer->format, workingFormat());
  if (!resampler_) return nullptr;
  const std::uint32_t frames = buffer->frameLength;
  if (frames == 0) return nullptr;
  // Rate times frames first: 48000 x 441 / 44100 is exactly 480.
  const auto capacity =
      std::uint32_t(std::ceil(RemoteAudio::sampleRate * double(frames) / buffer->format.sampleRate)) + 32;
  // 441 frames at 44100 Hz get a capacity of 480 + 32 = 512; the extra 32 leave room for output
  // beyond the exact ratio.
  auto output = audio::PCMBuffer::make(workingFormat(), capacity);
  if (!output) return nullptr;
  bool handed = false;
  const auto status = resampler_->convert(*output, [&](std::uint32_t, codecs::InputStatus& s) -> PCMBufferRef {
    // The buffer is handed over once; offering it at a second request would convert the same audio
    // twice.
    if (handed) {
      s = codecs::InputStatus::noDataNow;
      return nullptr;
    }
    handed = true;
    s = codecs::InputStatus::haveData;
    return buffer;
  });
  if (status == codecs::OutputStatus::error || output->frameLength == 0) return nullptr;
  return std::make_shared<const audio::PCMBuffer>(std::move(*output));
}

AudioEncoder::PCMBufferRef AudioEncoder::pcmBuffer(const platform::capture::SampleBuffer& sample) {
  if (!sample.valid || !sample.audioFormat) return nullptr;
  const auto& f = *sample.audioFormat;
  // Rate, sample type and channel count must already match; only the interleaving may differ, and
  // the copy below undoes it.
  if (f.sampleRate != RemoteAudio::sampleRate || f.sampleType != audio::SampleType::float32 ||
      f.channels != RemoteAudio::channels || sample.sampleCount < 1)
    return nullptr;
  auto output = audio::PCMBuffer::make(workingFormat(), sample.sampleCount);
  if (!output) return nullptr;
  output->frameLength = sample.sampleCount;
  // All samples from offset 0, into one buffer per channel.
  if (sample.audioData.size() != f.bufferCount()) return nullptr;
  // The sizes are checked before the copies, which do not look at them.
  const std::size_t need = std::size_t(sample.sampleCount) * f.bytesPerFrame();
  for (const auto& b : sample.audioData)
    if (!b.data || b.data->size() < need) return nullptr;
  for (std::uint32_t c = 0; c < RemoteAudio::channels; ++c) {
    auto* out = output->buffers[c].data->data();
    if (!f.interleaved) {
      std::memcpy(out, sample.audioData[c].data->data(), std::size_t(sample.sampleCount) * 4);
      continue;
    }
    const auto* in = sample.audioData[0].data->data();
    // Sample i of channel c starts at byte (i * channels + c) * 4. With two channels, sample 3 of
    // channel 1 is read at byte 28 and written at byte 12 of its own buffer.
    for (std::uint32_t i = 0; i < sample.sampleCount; ++i)
      std::memcpy(out + std::size_t(i) * 4, in + (std::size_t(i) * RemoteAudio::channels + c) * 4, 4);
  }
  return std::make_shared<const audio::PCMBuffer>(std::move(*output));
}

audio::PCMBufferRef AudioDecoder::decode(const Bytes& packet, codecs::Codecs& codecs) {
  if (packet.empty()) {
    converter.reset();
    return nullptr;
  }
  if (!converter) converter = codecs.makeAudioConverter(AudioEncoder::packetFormat(), AudioEncoder::workingFormat());
  if (!converter) return nullptr;
  auto input = std::make_shared<codecs::CompressedBuffer>(AudioEncoder::packetFormat(), 1,
                                                          std::uint32_t(std::max<std::size_t>(packet.size(), 1)));
  if (!input->append(packet.data(), std::uint32_t(packet.size()))) return nullptr;
  auto output = audio::PCMBuffer::make(AudioEncoder::workingFormat(), packetFrames);
  if (!output) return nullptr;
  std::shared_ptr<const codecs::CompressedBuffer> pending = std::move(input);
  const auto status = converter->convert(*output, codecs::PacketInputBlock([&](std::uint32_t, codecs::InputStatus& s) {
    // The status has to be set before the exchange empties pending: the first request gets the
    // packet, later ones noDataNow.
    s = pending ? codecs::InputStatus::haveData : codecs::InputStatus::noDataNow;
    return std::exchange(pending, nullptr);
  }));
  if (status == codecs::OutputStatus::error || status == codecs::OutputStatus::endOfStream ||
      output->frameLength == 0) {
    // The next packet then starts with a new converter instead of the state that failed.
    converter.reset();
    return nullptr;
  }
  return std::make_shared<const audio::PCMBuffer>(std::move(*output));
}

}  // namespace brimlock::connectivity
