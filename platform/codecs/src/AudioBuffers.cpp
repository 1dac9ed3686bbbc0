#include "platform/codecs/AudioBuffers.hpp"

#include <cstring>

namespace platform::codecs {

AudioFormat AudioFormat::pcm(double rate, std::uint32_t channels, SampleType type, bool interleaved) {
  AudioFormat f;
  f.sampleRate = rate;
  f.formatID = linearPCM;
  f.bitsPerChannel = type == SampleType::int16 ? 16 : 32;
  f.formatFlags = (type == SampleType::float32 ? isFloat : isSignedInteger) | isPacked;
  if (!interleaved) f.formatFlags |= isNonInterleaved;
  const std::uint32_t sampleBytes = f.bitsPerChannel / 8;
  f.bytesPerFrame = interleaved ? sampleBytes * channels : sampleBytes;
  f.bytesPerPacket = f.bytesPerFrame;
  f.framesPerPacket = 1;
  f.channelsPerFrame = channels;
  return f;
}

std::optional<SampleType> AudioFormat::sampleType() const {
  if (!isPCM()) return std::nullopt;
  if ((formatFlags & isFloat) != 0) {
    if (bitsPerChannel == 32) return SampleType::float32;
    return std::nullopt;
  }
  if (bitsPerChannel == 16) return SampleType::int16;
  if (bitsPerChannel == 32) return SampleType::int32;
  return std::nullopt;
}

PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t capacity) : format_(format), capacity_(capacity) {
  const std::size_t sampleBytes = format.bytesPerSample();
  if (format.interleaved()) {
    planes_.assign(1, std::vector<std::uint8_t>(sampleBytes * format.channelsPerFrame * capacity));
  } else {
    planes_.assign(format.channelsPerFrame, std::vector<std::uint8_t>(sampleBytes * capacity));
  }
}

std::shared_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  if (frameCapacity == 0 || format.channelsPerFrame == 0 || !format.sampleType()) return nullptr;
  return std::shared_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity));
}

bool PcmBuffer::setFrameLength(std::uint32_t frames) {
  if (frames > capacity_) return false;
  length_ = frames;
  return true;
}

float* PcmBuffer::floatChannel(std::uint32_t channel) {
  if (format_.sampleType() != SampleType::float32 || format_.interleaved() || channel >= planes_.size()) return nullptr;
  return reinterpret_cast<float*>(planes_[channel].data());
}

const float* PcmBuffer::floatChannel(std::uint32_t channel) const {
  return const_cast<PcmBuffer*>(this)->floatChannel(channel);
}

CompressedBuffer::CompressedBuffer(const AudioFormat& format, std::uint32_t packetCapacity,
                                   std::uint32_t maximumPacketSize)
    : format_(format),
      packetCapacity_(packetCapacity),
      maximumPacketSize_(maximumPacketSize),
      data_(std::size_t(packetCapacity) * maximumPacketSize) {}

bool CompressedBuffer::append(const std::uint8_t* bytes, std::uint32_t size) {
  if (packetCount() >= packetCapacity_ || size > maximumPacketSize_) return false;
  if (size > 0) std::memcpy(data_.data() + used_, bytes, size);
  descriptions_.push_back({used_, size});
  used_ += size;
  return true;
}

bool AudioSampleBuffer::copyPCM(PcmBuffer& into) const {
  if (!format || buffers.size() != into.planes().size() || into.frameCapacity() < sampleCount) return false;
  const std::size_t frameBytes = format->interleaved()
                                     ? std::size_t(format->bytesPerSample()) * format->channelsPerFrame
                                     : format->bytesPerSample();
  const std::size_t bytes = frameBytes * sampleCount;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (buffers[i].size() < bytes || into.planes()[i].size() < bytes) return false;
    std::memcpy(into.planes()[i].data(), buffers[i].data(), bytes);
  }
  return true;
}

}  // namespace platform::codecs
