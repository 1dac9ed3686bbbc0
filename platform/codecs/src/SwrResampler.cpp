/*
 * Converts PCM from one format to another through a single libswresample context. open() describes
 * both sides to the library once; convert() then pulls input buffers from the caller's block and
 * writes each result behind the previous one until the output is full or the input stops. The
 * context holds filter history and surplus input between calls, so one object should serve one
 * continuous stream.
 */
#include "SwrResampler.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace platform::codecs {
namespace {

// The planar variants make libswresample expect one pointer per channel, the interleaved ones a
// single pointer; convert() builds its pointer lists from the buffers to match.
AVSampleFormat sampleFormat(const audio::AudioFormat& f) {
  if (f.sampleType == audio::SampleType::float32) return f.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
  return f.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
}

// Input left inside the resampler's filter is carried into the next
// conversion, so consecutive buffers of one stream join without gaps.
class SwrResampler final : public AudioConverter {
 public:
  SwrResampler(const audio::AudioFormat& from, const audio::AudioFormat& to) : input_(from), output_(to) {}
  ~SwrResampler() override { swr_free(&swr_); }

  bool open() {
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(input_.sampleRate >= 1) || !(output_.sampleRate >= 1) || input_.channels == 0 || output_.channels == 0)
      return false;
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, int(input_.channels));
    av_channel_layout_default(&outLayout, int(output_.channels));
    const int made = swr_alloc_set_opts2(&swr_, &outLayout, sampleFormat(output_), int(output_.sampleRate), &inLayout,
                                         sampleFormat(input_), int(input_.sampleRate), 0, nullptr);
    // The context has its own copies of the layouts by now, so the local ones can go whether or
    // not it was made.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    return made >= 0 && swr_init(swr_) >= 0;
  }

  const audio::AudioFormat& inputFormat() const override { return input_; }
  const StreamDescription& outputDescription() const override { return none_; }
  bool setBitRate(std::int64_t) override { return false; }
  std::uint32_t maximumOutputPacketSize() const override { return 0; }
  OutputStatus convert(CompressedBuffer&, const InputBlock&) override { return OutputStatus::error; }
  OutputStatus convert(audio::PCMBuffer&, const PacketInputBlock&) override { return OutputStatus::error; }

  OutputStatus convert(audio::PCMBuffer& output, const InputBlock& input) override {
    if (output.format != output_ || output.buffers.size() != output_.bufferCount()) return OutputStatus::error;
    for (const auto& b : output.buffers)
      if (!b.data || b.data->size() < std::size_t(output.frameCapacity) * output_.bytesPerFrame())
        return OutputStatus::error;
    std::uint32_t produced = 0;
    while (produced < output.frameCapacity) {
      InputStatus status = InputStatus::haveData;
      // The request is counted in output frames, although the input may run at another rate.
      // Whatever the block gives is consumed whole: what does not fit the output waits inside
      // swr_.
      audio::PCMBufferRef buffer = input(output.frameCapacity - produced, status);
      // Frames made earlier in this call are still reported, so a dry input can come with a partly
      // filled output.
      if (status != InputStatus::haveData || !buffer) {
        output.frameLength = produced;
        return status == InputStatus::endOfStream ? OutputStatus::endOfStream : OutputStatus::inputRanDry;
      }
      if (buffer->format != input_ || buffer->buffers.size() != input_.bufferCount()) return OutputStatus::error;
      std::vector<const std::uint8_t*> in;
      for (const auto& plane : buffer->buffers) {
        if (!plane.data || plane.data->size() < std::size_t(buffer->frameLength) * input_.bytesPerFrame())
          return OutputStatus::error;
        in.push_back(plane.data->data());
      }
      // Each plane is continued after the frames already written, so the pointers are worked out
      // again on every pass.
      std::vector<std::uint8_t*> out;
      for (auto& plane : output.buffers)
        out.push_back(plane.data->data() + std::size_t(output_.bytesPerFrame()) * produced);
      const int n =
          swr_convert(swr_, out.data(), int(output.frameCapacity - produced), in.data(), int(buffer->frameLength));
      if (n < 0) return OutputStatus::error;
      // n may be 0 while the filter is still filling; the loop then pulls more input.
      produced += std::uint32_t(n);
    }
    output.frameLength = produced;
    return OutputStatus::haveData;
  }

 private:
  audio::AudioFormat input_;
  audio::AudioFormat output_;
  StreamDescription none_{};
  SwrContext* swr_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioConverter> makeSwrResampler(const audio::AudioFormat& from, const audio::AudioFormat& to) {
  auto resampler = std::make_unique<SwrResampler>(from, to);
  if (!resampler->open()) return nullptr;
  return resampler;
}

}  // namespace platform::codecs
