/*
 * Turns AAC-ELD packets into float PCM, one packet at a time. The factory checks the two formats
 * against each other, then open() hands fdk a configuration built from the packet format. After
 * that convert() pulls packets through the caller's block, feeds each to fdk, checks the shape of
 * what came out and lets write() append it to the output. The fdk handle carries decoding state
 * from packet to packet, so one object serves one stream, in order.
 */
#include "FdkAacDecoder.hpp"

#include <fdk-aac/aacdecoder_lib.h>

#include <cstring>
#include <vector>

namespace platform::codecs {
namespace {

// The decoder is configured from the packet format alone, as the packets
// carry no header: an AudioSpecificConfig for object type 39 (ELD) without
// SBR or resilience tools.
std::vector<std::uint8_t> eldConfig(const StreamDescription& d) {
  static constexpr double rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  int index = -1;
  // The match is exact, and the position is what goes into the config: 48000 gives 3. An unlisted
  // rate yields an empty config, which open() refuses.
  for (int i = 0; i < 13; ++i)
    if (rates[i] == d.sampleRate) index = i;
  if (index < 0) return {};
  std::vector<std::uint8_t> bytes;
  int used = 0;
  // Appends the low bits of value, highest first, starting a new zeroed byte whenever the last one
  // is full.
  auto put = [&](std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= std::uint8_t(0x80 >> (used % 8));
      ++used;
    }
  };
  // Types above 30 are written as 31 and then the type less 32 in six bits. For 48000 Hz, mono and
  // 480 samples the 30 bits come out as F8 E6 30 00, the last two bits being padding.
  put(31, 5);  // object type escape
  put(39 - 32, 6);
  put(std::uint32_t(index), 4);
  put(d.channelsPerFrame, 4);
  put(d.framesPerPacket == 480 ? 1 : 0, 1);  // 480-sample frames, else 512
  put(0, 3);                                 // no resilience flags
  put(0, 1);                                 // no low-delay SBR
  put(0, 4);                                 // no extensions
  put(0, 2);                                 // error protection config
  return bytes;
}

// Every packet becomes one frame of framesPerPacket samples; fdk gives them
// interleaved in 16 bits, written out here as floats in the output's layout.
// The limiter stays off: it would add its attack time to the delay.
class FdkAacDecoder final : public AudioConverter {
 public:
  FdkAacDecoder(const StreamDescription& from, const audio::AudioFormat& to) : input_(to), packets_(from) {}
  ~FdkAacDecoder() override {
    if (handle_ != nullptr) aacDecoder_Close(handle_);
  }

  bool open() {
    auto config = eldConfig(packets_);
    if (config.empty()) return false;
    handle_ = aacDecoder_Open(TT_MP4_RAW, 1);
    if (handle_ == nullptr) return false;
    UCHAR* conf[] = {config.data()};
    const UINT length[] = {UINT(config.size())};
    return aacDecoder_ConfigRaw(handle_, conf, length) == AAC_DEC_OK &&
           aacDecoder_SetParam(handle_, AAC_PCM_LIMITER_ENABLE, 0) == AAC_DEC_OK;
  }

  // A decoder's input is packets; its PCM side is this format.
  const audio::AudioFormat& inputFormat() const override { return input_; }
  const StreamDescription& outputDescription() const override { return packets_; }
  bool setBitRate(std::int64_t) override { return false; }
  std::uint32_t maximumOutputPacketSize() const override { return 0; }
  OutputStatus convert(CompressedBuffer&, const InputBlock&) override { return OutputStatus::error; }
  OutputStatus convert(audio::PCMBuffer&, const InputBlock&) override { return OutputStatus::error; }

  OutputStatus convert(audio::PCMBuffer& output, const PacketInputBlock& input) override {
    if (output.format != input_ || output.buffers.size() != input_.bufferCount()) return OutputStatus::error;
    // write() copies without bounds checks, so each buffer must hold the full frameCapacity
    // beforehand.
    for (const auto& b : output.buffers)
      if (!b.data || b.data->size() < std::size_t(output.frameCapacity) * input_.bytesPerFrame())
        return OutputStatus::error;
    const std::uint32_t frames = packets_.framesPerPacket;
    const std::uint32_t channels = input_.channels;
    std::vector<INT_PCM> pcm(std::size_t(frames) * channels * 2);
    output.frameLength = 0;
    // Pulls only while a whole packet's samples still fit: a capacity of 1000 with 480-sample
    // packets ends at 960 frames.
    while (output.frameLength + frames <= output.frameCapacity) {
      InputStatus status = InputStatus::haveData;
      auto buffer = input(1, status);
      if (status == InputStatus::endOfStream) return OutputStatus::endOfStream;
      if (status != InputStatus::haveData || !buffer) return OutputStatus::inputRanDry;
      for (const auto& d : buffer->packetDescriptions()) {
        if (d.dataByteSize == 0) continue;
        // One packet was asked for, but the buffer may describe several, so the room is checked
        // again for each.
        if (output.frameLength + frames > output.frameCapacity) return OutputStatus::error;
        UCHAR* in[] = {const_cast<UCHAR*>(buffer->data() + d.startOffset)};  // fdk only reads it
        const UINT size[] = {d.dataByteSize};
        UINT valid = d.dataByteSize;
        // fdk lowers valid to the count of bytes it did not take. Anything left would run into the
        // next packet, so it counts as an error.
        if (aacDecoder_Fill(handle_, in, size, &valid) != AAC_DEC_OK || valid != 0) return OutputStatus::error;
        if (aacDecoder_DecodeFrame(handle_, pcm.data(), INT(pcm.size()), 0) != AAC_DEC_OK) return OutputStatus::error;
        const CStreamInfo* info = aacDecoder_GetStreamInfo(handle_);
        // write() steps through pcm by the configured frame size and channel count, so a stream
        // that decodes to another shape must stop here.
        if (info == nullptr || info->frameSize != INT(frames) || info->numChannels != INT(channels))
          return OutputStatus::error;
        write(output, pcm.data());
      }
    }
    return OutputStatus::haveData;
  }

 private:
  // Appends one decoded packet after the frames already in output. Dividing by 32768 maps -32768
  // to -1.0 and 32767 to just under 1.0. Interleaved stereo puts frame 2, channel 1 at index 5 of
  // buffer 0; planar puts it at index 2 of buffer 1.
  void write(audio::PCMBuffer& output, const INT_PCM* pcm) {
    const std::uint32_t frames = packets_.framesPerPacket;
    const std::uint32_t channels = input_.channels;
    for (std::uint32_t i = 0; i < frames; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        const float v = float(pcm[i * channels + c]) / 32768.0f;
        const std::size_t frame = output.frameLength + i;
        const std::size_t buffer = input_.interleaved ? 0 : c;
        const std::size_t index = input_.interleaved ? frame * channels + c : frame;
        std::memcpy(output.buffers[buffer].data->data() + index * 4, &v, 4);
      }
    }
    output.frameLength += frames;
  }

  audio::AudioFormat input_;
  StreamDescription packets_;
  HANDLE_AACDECODER handle_ = nullptr;
};

}  // namespace

// Gives null unless rate and channel count agree on both sides, as nothing here resamples or
// mixes.
std::unique_ptr<AudioConverter> makeFdkAacDecoder(const StreamDescription& from, const audio::AudioFormat& to) {
  if (from.formatID != StreamDescription::aacEld || (from.framesPerPacket != 480 && from.framesPerPacket != 512) ||
      from.channelsPerFrame < 1 || from.channelsPerFrame > 2 || to.sampleType != audio::SampleType::float32 ||
      to.sampleRate != from.sampleRate || to.channels != from.channelsPerFrame)
    return nullptr;
  auto decoder = std::make_unique<FdkAacDecoder>(from, to);
  if (!decoder->open()) return nullptr;
  return decoder;
}

}  // namespace platform::codecs
