#include "AvHevcDecoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>
#include <thread>

namespace platform::codecs {
namespace {

constexpr std::uint8_t startCode[4] = {0, 0, 0, 1};
// As many as a phone's performance cores.
constexpr unsigned decodeThreads = 4;

void appendAnnexB(Bytes& out, const std::uint8_t* nal, std::size_t size) {
  out.insert(out.end(), startCode, startCode + 4);
  out.insert(out.end(), nal, nal + size);
}

// libavcodec's HEVC decoder reads annex-B: the parameter sets go in once as
// extradata and every frame's length-prefixed NAL units are rewritten behind
// start codes (a NAL unit never holds one, so nothing else changes). Slice
// threads (which also decode a picture's wavefront rows side by side) and
// the low-delay flag keep each picture in the call that took its frame;
// frame threads would hold pictures back.
class AvHevcDecoder final : public DecompressionSession {
 public:
  ~AvHevcDecoder() override { invalidate(); }

  bool open(const FormatDescription& format) {
    if (format.nalUnitHeaderLength != 4 || format.parameterSets.empty()) return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr) return false;
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) return false;
    Bytes sets;
    for (const auto& set : format.parameterSets) {
      if (set.empty()) return false;
      appendAnnexB(sets, set.data(), set.size());
    }
    context_->extradata = static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context_->extradata == nullptr) return false;
    std::memcpy(context_->extradata, sets.data(), sets.size());
    context_->extradata_size = static_cast<int>(sets.size());
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, decodeThreads));
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A slice that does not decode fails the frame: left alone, libavcodec
    // skips it and hands out the picture with the slice's rows missing, and
    // every later picture builds on those rows.
    context_->err_recognition |= AV_EF_EXPLODE;
    return avcodec_open2(context_, codec, nullptr) == 0;
  }

  DecodedFrame decodeFrame(const std::uint8_t* data, std::size_t size) override {
    if (context_ == nullptr || data == nullptr) return {.status = -1};
    scratch_.clear();
    std::size_t at = 0;
    while (at < size) {
      if (size - at < 4) return {.status = -2};
      const std::size_t n = (std::size_t(data[at]) << 24) | (std::size_t(data[at + 1]) << 16) |
                            (std::size_t(data[at + 2]) << 8) | std::size_t(data[at + 3]);
      at += 4;
      if (n == 0 || n > size - at) return {.status = -2};
      appendAnnexB(scratch_, data + at, n);
      at += n;
    }
    if (scratch_.empty()) return {.status = -2};
    if (av_new_packet(packet_, static_cast<int>(scratch_.size())) < 0) return {.status = -3};
    std::memcpy(packet_->data, scratch_.data(), scratch_.size());
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return {.status = sent};
    DecodedFrame result;
    // A frame gives at most one picture; take whatever is ready.
    while (true) {
      const int got = avcodec_receive_frame(context_, frame_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
      if (got < 0) return {.status = got};
      if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        av_frame_unref(frame_);
        return {.status = -4};
      }
      result.image = toNV12(*frame_);
      av_frame_unref(frame_);
      if (!result.image) return {.status = -5};
    }
    return result;
  }

  void invalidate() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }

 private:
  // Planar 4:2:0 to NV12: the luma rows as they are, the chroma planes
  // interleaved.
  static capture::PixelBufferRef toNV12(const AVFrame& f) {
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) return nullptr;
    auto out = std::make_shared<capture::PixelBuffer>();
    out->width = f.width;
    out->height = f.height;
    out->luma.resize(std::size_t(out->lumaStride()) * std::size_t(f.height));
    out->chroma.resize(std::size_t(out->chromaStride()) * std::size_t(out->chromaHeight()));
    for (int y = 0; y < f.height; ++y)
      std::memcpy(out->luma.data() + std::size_t(y) * std::size_t(f.width),
                  f.data[0] + std::ptrdiff_t(y) * f.linesize[0], std::size_t(f.width));
    const int cw = out->chromaWidth();
    for (int y = 0; y < out->chromaHeight(); ++y) {
      const std::uint8_t* u = f.data[1] + std::ptrdiff_t(y) * f.linesize[1];
      const std::uint8_t* v = f.data[2] + std::ptrdiff_t(y) * f.linesize[2];
      std::uint8_t* row = out->chroma.data() + std::size_t(y) * std::size_t(out->chromaStride());
      for (int x = 0; x < cw; ++x) {
        row[2 * x] = u[x];
        row[2 * x + 1] = v[x];
      }
    }
    return out;
  }

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  Bytes scratch_;
};

}  // namespace

std::shared_ptr<DecompressionSession> makeAvHevcDecoder(const FormatDescription& format) {
  auto decoder = std::make_shared<AvHevcDecoder>();
  if (!decoder->open(format)) return nullptr;
  return decoder;
}

}  // namespace platform::codecs
