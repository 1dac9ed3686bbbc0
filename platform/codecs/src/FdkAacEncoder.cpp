/*
 * Compresses float PCM into AAC-ELD packets. The factory checks the formats and open() sets the
 * fdk parameters, which initialise() puts into effect. convert() then pulls PCM from the caller's
 * block, take() turns it into 16-bit samples queued in samples_, and each full frame taken from
 * the queue goes through fdk into the output buffer. The queue outlives a call, so the caller's
 * buffers need not match the codec's frame length.
 */
#include "FdkAacEncoder.hpp"

#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace platform::codecs {
namespace {

// AAC-ELD (object type 39) without SBR, 480-sample frames, raw access units.
// libfdk-aac takes interleaved 16-bit samples: the float planes are mixed
// into that form as they are pulled.
class FdkAacEncoder final : public AudioConverter {
 public:
  FdkAacEncoder(const audio::AudioFormat& from, const StreamDescription& to) : input_(from), output_(to) {}

  ~FdkAacEncoder() override {
    if (handle_ != nullptr) aacEncClose(&handle_);
  }

  bool open() {
    if (aacEncOpen(&handle_, 0, output_.channelsPerFrame) != AACENC_OK) return false;
    // These calls only store values; the encoder adopts them in initialise(). Channel order 1 is
    // the WAV order, and 96000 bit/s holds until setBitRate() changes it.
    const bool ok = aacEncoder_SetParam(handle_, AACENC_AOT, AOT_ER_AAC_ELD) == AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_SAMPLERATE, UINT(output_.sampleRate)) == AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_CHANNELMODE, output_.channelsPerFrame == 1 ? MODE_1 : MODE_2) ==
                        AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_CHANNELORDER, 1) == AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_GRANULE_LENGTH, output_.framesPerPacket) == AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_SBR_MODE, 0) == AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_TRANSMUX, TT_MP4_RAW) == AACENC_OK &&
                    aacEncoder_SetParam(handle_, AACENC_BITRATE, 96000) == AACENC_OK;
    return ok && initialise();
  }

  const audio::AudioFormat& inputFormat() const override { return input_; }
  const StreamDescription& outputDescription() const override { return output_; }

  // The new rate needs another initialise(), which also reads the packet bound again, as that can
  // change with the rate.
  bool setBitRate(std::int64_t bitsPerSecond) override {
    if (bitsPerSecond <= 0 || aacEncoder_SetParam(handle_, AACENC_BITRATE, UINT(bitsPerSecond)) != AACENC_OK)
      return false;
    return initialise();
  }

  std::uint32_t maximumOutputPacketSize() const override { return maxPacket_; }

  OutputStatus convert(CompressedBuffer& output, const InputBlock& input) override {
    // Counts samples over all channels: 480 frames of stereo are 960.
    const std::size_t frameSamples = std::size_t(frameLength_) * channels();
    std::vector<std::uint8_t> packet(std::max<std::uint32_t>(maxPacket_, 1024));
    while (output.packetCount() < output.packetCapacity()) {
      // Input gathers until a whole frame is there. With mono frames of 480 and buffers of 200,
      // three pulls give 600 samples; 480 are encoded and 120 wait.
      if (samples_.size() < frameSamples) {
        InputStatus status = InputStatus::haveData;
        audio::PCMBufferRef buffer = input(frameLength_, status);
        if (status == InputStatus::endOfStream) return OutputStatus::endOfStream;
        // Samples short of a frame stay queued, and the next call goes on from them.
        if (status != InputStatus::haveData || !buffer) return OutputStatus::inputRanDry;
        if (!take(*buffer)) return OutputStatus::error;
        continue;
      }
      // A deque is not contiguous, while fdk reads through one pointer, so the frame is copied out
      // first.
      std::vector<INT_PCM> frame(samples_.begin(), samples_.begin() + std::ptrdiff_t(frameSamples));
      samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(frameSamples));
      void* inBufs[] = {frame.data()};
      INT inIds[] = {IN_AUDIO_DATA};
      INT inSizes[] = {INT(frame.size() * sizeof(INT_PCM))};
      INT inElSizes[] = {INT(sizeof(INT_PCM))};
      AACENC_BufDesc in{1, inBufs, inIds, inSizes, inElSizes};
      void* outBufs[] = {packet.data()};
      INT outIds[] = {OUT_BITSTREAM_DATA};
      INT outSizes[] = {INT(packet.size())};
      INT outElSizes[] = {1};
      AACENC_BufDesc out{1, outBufs, outIds, outSizes, outElSizes};
      AACENC_InArgs inArgs{};
      inArgs.numInSamples = INT(frame.size());
      AACENC_OutArgs outArgs{};
      if (aacEncEncode(handle_, &in, &out, &inArgs, &outArgs) != AACENC_OK) return OutputStatus::error;
      // fdk may take a frame and give no bytes yet; that is no error, and the loop goes on to the
      // next frame.
      if (outArgs.numOutBytes > 0 && !output.append(packet.data(), std::uint32_t(outArgs.numOutBytes)))
        return OutputStatus::error;
    }
    return OutputStatus::haveData;
  }

  OutputStatus convert(audio::PCMBuffer&, const InputBlock&) override { return OutputStatus::error; }
  OutputStatus convert(audio::PCMBuffer&, const PacketInputBlock&) override { return OutputStatus::error; }

 private:
  std::uint32_t channels() const { return output_.channelsPerFrame; }

  // A call with null arguments makes fdk apply the stored parameters. The frame length and packet
  // bound are known only after it, so aacEncInfo must come second.
  bool initialise() {
    if (aacEncEncode(handle_, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) return false;
    AACENC_InfoStruct info{};
    if (aacEncInfo(handle_, &info) != AACENC_OK) return false;
    frameLength_ = info.frameLength;
    maxPacket_ = info.maxOutBufBytes;
    return frameLength_ > 0;
  }

  // Float planes to interleaved 16-bit samples.
  bool take(const audio::PCMBuffer& buffer) {
    if (buffer.format != input_) return false;
    for (std::uint32_t i = 0; i < buffer.frameLength; ++i) {
      for (std::uint32_t c = 0; c < channels(); ++c) {
        // Clamping comes before scaling, as a louder sample would not fit in 16 bits. 1.0 becomes
        // 32767 and -1.0 becomes -32767.
        const float s = std::clamp(buffer.floatSample(c, i), -1.0f, 1.0f);
        samples_.push_back(static_cast<INT_PCM>(std::lrint(s * 32767.0f)));
      }
    }
    return true;
  }

  audio::AudioFormat input_;
  StreamDescription output_;
  HANDLE_AACENCODER handle_ = nullptr;
  std::uint32_t frameLength_ = 0;
  std::uint32_t maxPacket_ = 0;
  // Interleaved samples taken from input but not yet encoded.
  std::deque<INT_PCM> samples_;
};

}  // namespace

// Gives null unless both sides have the same rate and channel count, mono or stereo. A frame
// length fdk does not support fails in open().
std::unique_ptr<AudioConverter> makeFdkAacEncoder(const audio::AudioFormat& from, const StreamDescription& to) {
  if (to.formatID != StreamDescription::aacEld || to.framesPerPacket == 0 || to.channelsPerFrame < 1 ||
      to.channelsPerFrame > 2 || from.sampleType != audio::SampleType::float32 || from.sampleRate != to.sampleRate ||
      from.channels != to.channelsPerFrame)
    return nullptr;
  auto encoder = std::make_unique<FdkAacEncoder>(from, to);
  if (!encoder->open()) return nullptr;
  return encoder;
}

}  // namespace platform::codecs
