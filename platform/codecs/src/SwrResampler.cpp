#include "SwrResampler.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace platform::codecs {
namespace {

std::optional<AVSampleFormat> sampleFormat(const AudioFormat& f) {
  const auto type = f.sampleType();
  if (!type) return std::nullopt;
  const bool planar = !f.interleaved();
  switch (*type) {
    case SampleType::float32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case SampleType::int16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case SampleType::int32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
  }
  return std::nullopt;
}

// Input left inside the resampler's filter is carried into the next
// conversion, so consecutive buffers of one stream join without gaps.
class SwrResampler final : public AudioConverter {
 public:
  SwrResampler(const AudioFormat& from, const AudioFormat& to) : input_(from), output_(to) {}
  ~SwrResampler() override { swr_free(&swr_); }

  bool open() {
    const auto in = sampleFormat(input_);
    const auto out = sampleFormat(output_);
    if (!in || !out || input_.sampleRate < 1 || output_.sampleRate < 1) return false;
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, int(input_.channelsPerFrame));
    av_channel_layout_default(&outLayout, int(output_.channelsPerFrame));
    const int made = swr_alloc_set_opts2(&swr_, &outLayout, *out, int(output_.sampleRate), &inLayout, *in,
                                         int(input_.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    return made >= 0 && swr_init(swr_) >= 0;
  }

  const AudioFormat& inputFormat() const override { return input_; }
  const AudioFormat& outputFormat() const override { return output_; }
  bool setBitRate(std::int64_t) override { return false; }
  std::uint32_t maximumOutputPacketSize() const override { return 0; }
  OutputStatus convert(CompressedBuffer&, const InputBlock&) override { return OutputStatus::error; }

  OutputStatus convert(PcmBuffer& output, const InputBlock& input) override {
    if (output.format() != output_) return OutputStatus::error;
    std::uint32_t produced = 0;
    while (produced < output.frameCapacity()) {
      InputStatus status = InputStatus::haveData;
      PcmBufferRef buffer = input(output.frameCapacity() - produced, status);
      if (status != InputStatus::haveData || !buffer) {
        output.setFrameLength(produced);
        return status == InputStatus::endOfStream ? OutputStatus::endOfStream : OutputStatus::inputRanDry;
      }
      if (buffer->format() != input_) return OutputStatus::error;
      std::vector<const std::uint8_t*> in;
      for (const auto& plane : buffer->planes()) in.push_back(plane.data());
      std::vector<std::uint8_t*> out;
      const std::size_t frameBytes = output_.interleaved()
                                         ? std::size_t(output_.bytesPerSample()) * output_.channelsPerFrame
                                         : output_.bytesPerSample();
      for (auto& plane : output.planes()) out.push_back(plane.data() + frameBytes * produced);
      const int n =
          swr_convert(swr_, out.data(), int(output.frameCapacity() - produced), in.data(), int(buffer->frameLength()));
      if (n < 0) return OutputStatus::error;
      produced += std::uint32_t(n);
    }
    output.setFrameLength(produced);
    return OutputStatus::haveData;
  }

 private:
  AudioFormat input_;
  AudioFormat output_;
  SwrContext* swr_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioConverter> makeSwrResampler(const AudioFormat& from, const AudioFormat& to) {
  if (!from.isPCM() || !to.isPCM()) return nullptr;
  auto resampler = std::make_unique<SwrResampler>(from, to);
  if (!resampler->open()) return nullptr;
  return resampler;
}

}  // namespace platform::codecs
