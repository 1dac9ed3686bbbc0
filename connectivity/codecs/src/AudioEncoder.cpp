#include "connectivity/codecs/AudioEncoder.hpp"

#include <algorithm>
#include <cmath>

namespace brimlock::connectivity {

namespace codecs = platform::codecs;

namespace {
constexpr std::int64_t quietAfter = 4800;  // frames of silence (100 ms)
constexpr std::uint32_t packetFrames = 480;
constexpr std::uint32_t packetsPerPass = 8;
constexpr std::uint32_t minimumPacketRoom = 1024;

bool isSilent(const codecs::PcmBuffer& buffer) {
  const auto channels = buffer.format().channelsPerFrame;
  if (channels == 0 || buffer.floatChannel(0) == nullptr) return true;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* samples = buffer.floatChannel(c);
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
      if (samples[i] != 0.0f) return false;  // -0.0 counts as silence
  }
  return true;
}
}  // namespace

AudioEncoder::AudioEncoder(codecs::Codecs& codecs) : codecs_(codecs) {}

codecs::AudioFormat AudioEncoder::workingFormat() {
  return codecs::AudioFormat::pcm(RemoteAudio::sampleRate, RemoteAudio::channels, codecs::SampleType::float32, false);
}

codecs::AudioFormat AudioEncoder::packetFormat() {
  codecs::AudioFormat f;
  f.sampleRate = RemoteAudio::sampleRate;
  f.formatID = codecs::AudioFormat::aacEld;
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
  if (!converter || !converter->setBitRate(RemoteAudio::bitRate)) return nullptr;
  return converter;
}

std::vector<AudioEncoder::Bytes> AudioEncoder::encode(const PcmBufferRef& buffer) {
  std::vector<Bytes> packets;
  if (!buffer) return packets;
  if (isSilent(*buffer)) {
    silent_ += buffer->frameLength();
    if (quiet_) return packets;
    if (silent_ >= quietAfter) {
      quiet_ = true;
      converter_.reset();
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
  for (;;) {
    codecs::CompressedBuffer output(converter_->outputFormat(), packetsPerPass, room);
    const auto status = converter_->convert(output, [this](std::uint32_t, codecs::InputStatus& s) -> PcmBufferRef {
      if (pending_.empty()) {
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

AudioEncoder::PcmBufferRef AudioEncoder::resampled(const PcmBufferRef& buffer) {
  if (!buffer) return nullptr;
  if (buffer->format() == workingFormat()) return buffer;
  if (!resampler_ || resampler_->inputFormat() != buffer->format())
    resampler_ = codecs_.makeAudioConverter(buffer->format(), workingFormat());
  if (!resampler_) return nullptr;
  const std::uint32_t frames = buffer->frameLength();
  if (frames == 0) return nullptr;
  const auto capacity =
      std::uint32_t(std::ceil(RemoteAudio::sampleRate * double(frames) / buffer->format().sampleRate)) + 32;
  auto output = codecs::PcmBuffer::make(workingFormat(), capacity);
  if (!output) return nullptr;
  bool handed = false;
  const auto status = resampler_->convert(*output, [&](std::uint32_t, codecs::InputStatus& s) -> PcmBufferRef {
    if (handed) {
      s = codecs::InputStatus::noDataNow;
      return nullptr;
    }
    handed = true;
    s = codecs::InputStatus::haveData;
    return buffer;
  });
  if (status == codecs::OutputStatus::error || output->frameLength() == 0) return nullptr;
  return output;
}

AudioEncoder::PcmBufferRef AudioEncoder::pcmBuffer(const codecs::AudioSampleBuffer& sample) {
  if (!sample.valid || !sample.format) return nullptr;
  const auto& f = *sample.format;
  if (f.sampleRate != RemoteAudio::sampleRate || f.sampleType() != codecs::SampleType::float32 ||
      f.channelsPerFrame != RemoteAudio::channels || sample.sampleCount < 1)
    return nullptr;
  auto output = codecs::PcmBuffer::make(workingFormat(), sample.sampleCount);
  if (!output || !output->setFrameLength(sample.sampleCount)) return nullptr;
  // The copy brings the stream's layout to one plane per channel.
  if (f.interleaved()) {
    if (sample.buffers.size() != 1 ||
        sample.buffers[0].size() < std::size_t(sample.sampleCount) * RemoteAudio::channels * sizeof(float))
      return nullptr;
    const auto* in = reinterpret_cast<const float*>(sample.buffers[0].data());
    for (std::uint32_t i = 0; i < sample.sampleCount; ++i)
      for (std::uint32_t c = 0; c < RemoteAudio::channels; ++c)
        output->floatChannel(c)[i] = in[std::size_t(i) * RemoteAudio::channels + c];
    return output;
  }
  if (!sample.copyPCM(*output)) return nullptr;
  return output;
}

}  // namespace brimlock::connectivity
