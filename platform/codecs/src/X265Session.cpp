/*
 * Encodes NV12 frames to HEVC with x265, each within the call that brings it. The constructor
 * fills param_, setProperties() and setMinAllowedFrameQP() refine it, and prepareToEncodeFrames()
 * opens the encoder from it and keeps the parameter sets in format_. From then on encodeFrame()
 * may run, and rate changes edit the same param_ and pass it to x265 again. invalidate() closes
 * the encoder, after which the calls that need it return false.
 */
#include "X265Session.hpp"

#include <x265.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::codecs {
namespace {

// x265 takes planar 4:2:0 only: the luma plane goes in as it is, the
// interleaved chroma plane is split into two scratch planes per frame.
class X265Session final : public CompressionSession {
 public:
  X265Session(int width, int height) : width_(width), height_(height) {
    param_ = x265_param_alloc();
    // A real-time preset: no B-frames, no look-ahead, one frame thread, so
    // every frame comes out of the call that took it.
    if (param_ == nullptr || x265_param_default_preset(param_, "ultrafast", "zerolatency") < 0) {
      // A constructor cannot return false, so the failure is kept here. param_ may be null in that
      // case, which is why the setters test failed_ before they touch it.
      failed_ = true;
      return;
    }
    // Threads work inside the frame only: wavefront rows on the pool. More
    // frame threads hold frames back, and so do several slices: x265 returns
    // a frame from the call that took it only with one slice.
    param_->frameNumThreads = 1;
    param_->maxSlices = 1;
    param_->bEnableWavefront = 1;
    param_->sourceWidth = width;
    param_->sourceHeight = height;
    param_->internalCsp = X265_CSP_I420;
    param_->internalBitDepth = 8;
    param_->bRepeatHeaders = 0;  // the parameter sets travel beside key frames
    param_->bAnnexB = 0;         // 4-byte lengths before NAL units
    param_->bEmitInfoSEI = 0;
    param_->bOpenGOP = 0;
    param_->logLevel = X265_LOG_ERROR;
    param_->rc.rateControlMode = X265_RC_ABR;
    param_->vui.bEnableVideoSignalTypePresentFlag = 1;
    param_->vui.videoFormat = 5;  // unspecified
    param_->vui.bEnableVideoFullRangeFlag = 0;
    param_->vui.bEnableColorDescriptionPresentFlag = 1;
    param_->vui.colorPrimaries = 1;  // BT.709
    param_->vui.transferCharacteristics = 1;
    param_->vui.matrixCoeffs = 1;
  }

  // The encoder is closed before the parameters it was opened with are freed.
  ~X265Session() override {
    invalidate();
    if (param_ != nullptr) x265_param_free(param_);
  }

  bool setProperties(const SessionProperties& p) override {
    // Refused once the encoder is open, since most of these values are read only at opening.
    // Reordering is refused because it would delay frames.
    if (failed_ || encoder_ != nullptr || !p.realTime || p.allowFrameReordering || p.averageBitRate <= 0 ||
        p.expectedFrameRate <= 0)
      return false;
    param_->bframes = 0;
    param_->fpsNum = static_cast<std::uint32_t>(p.expectedFrameRate);
    param_->fpsDenom = 1;
    // The shorter of the two limits wins: 2 s at 30 frames/s is 60 frames, which beats an interval
    // of 240. A duration of 0 leaves the frame count alone to decide.
    const auto intervalByTime = static_cast<std::int64_t>(p.maxKeyFrameIntervalDuration * double(p.expectedFrameRate));
    param_->keyframeMax = static_cast<int>(std::clamp<std::int64_t>(
        std::min(p.maxKeyFrameInterval, intervalByTime > 0 ? intervalByTime : p.maxKeyFrameInterval), 1, 1 << 30));
    param_->keyframeMin = 1;
    param_->scenecutThreshold = 0;  // key frames only on demand or at the interval
    if (x265_param_apply_profile(param_, "main") < 0) return false;
    param_->rc.bitrate = kbps(p.averageBitRate);
    applyLimit(p.dataRateLimits);
    return true;
  }

  bool setMinAllowedFrameQP(int qp) override {
    // 0 to 51 is the QP range of 8-bit HEVC.
    if (failed_ || encoder_ != nullptr || qp < 0 || qp > 51) return false;
    param_->rc.qpMin = qp;
    return true;
  }

  bool prepareToEncodeFrames() override {
    if (failed_ || invalidated_) return false;
    if (encoder_ != nullptr) return true;
    encoder_ = x265_encoder_open(param_);
    if (encoder_ == nullptr) return false;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(encoder_, &nals, &count) < 0) return false;
    auto format = std::make_shared<FormatDescription>();
    format->width = width_;
    format->height = height_;
    format->nalUnitHeaderLength = 4;
    // VPS, SPS, PPS in that order, each without its length.
    for (int type : {32, 33, 34}) {
      for (std::uint32_t i = 0; i < count; ++i) {
        if (nals[i].type == std::uint32_t(type) && nals[i].sizeBytes > 4) {
          format->parameterSets.emplace_back(nals[i].payload + 4, nals[i].payload + nals[i].sizeBytes);
          break;
        }
      }
    }
    // A decoder needs all three sets, so a session without one of them must not start.
    if (format->parameterSets.size() != 3) return false;
    format_ = std::move(format);
    picture_ = x265_picture_alloc();
    if (picture_ == nullptr) return false;
    x265_picture_init(param_, picture_);
    // Rounded up so that an odd size keeps its last column and row: 1279 x 719 needs planes of 640
    // x 360.
    const std::size_t chroma = std::size_t((width_ + 1) / 2) * std::size_t((height_ + 1) / 2);
    cb_.resize(chroma);
    cr_.resize(chroma);
    return true;
  }

  // Raising the average from 2000 to 5000 kbit/s under a 3000 limit lifts the limit to 5000 as
  // well. Lowering the average leaves the limit as it was.
  bool setAverageBitRate(std::int64_t bitsPerSecond) override {
    if (encoder_ == nullptr || bitsPerSecond <= 0) return false;
    param_->rc.bitrate = kbps(bitsPerSecond);
    // Keep the buffer at least at the average so the change validates; the
    // limit that follows sets it exactly.
    param_->rc.vbvMaxBitrate = std::max(param_->rc.vbvMaxBitrate, param_->rc.bitrate);
    param_->rc.vbvBufferSize = std::max(param_->rc.vbvBufferSize, param_->rc.bitrate);
    return x265_encoder_reconfig(encoder_, param_) >= 0;
  }

  bool setDataRateLimits(DataRateLimit limit) override {
    if (encoder_ == nullptr || limit.bytes <= 0 || limit.seconds <= 0) return false;
    applyLimit(limit);
    return x265_encoder_reconfig(encoder_, param_) >= 0;
  }

  // Runs on the caller's thread and calls the handler before it returns true. On false the handler
  // has not been called.
  bool encodeFrame(const capture::PixelBufferRef& frame, std::int64_t value, std::int32_t timescale, bool forceKeyFrame,
                   OutputHandler handler) override {
    if (encoder_ == nullptr || !frame || frame->width != width_ || frame->height != height_ || timescale <= 0)
      return false;
    const int cw = frame->chromaWidth();
    const int ch = frame->chromaHeight();
    // x265 reads through bare pointers and strides, so short planes must be caught here.
    if (frame->luma.size() < std::size_t(frame->lumaStride()) * std::size_t(height_) ||
        frame->chroma.size() < std::size_t(frame->chromaStride()) * std::size_t(ch))
      return false;
    for (int y = 0; y < ch; ++y) {
      const std::uint8_t* row = frame->chroma.data() + std::size_t(y) * std::size_t(frame->chromaStride());
      std::uint8_t* u = cb_.data() + std::size_t(y) * std::size_t(cw);
      std::uint8_t* v = cr_.data() + std::size_t(y) * std::size_t(cw);
      for (int x = 0; x < cw; ++x) {
        // In NV12 the Cb bytes sit at even positions and the Cr bytes at odd ones.
        u[x] = row[2 * x];
        v[x] = row[2 * x + 1];
      }
    }
    picture_->planes[0] = const_cast<std::uint8_t*>(frame->luma.data());  // x265 only reads its input
    picture_->planes[1] = cb_.data();
    picture_->planes[2] = cr_.data();
    picture_->stride[0] = frame->lumaStride();
    picture_->stride[1] = cw;
    picture_->stride[2] = cw;
    picture_->bitDepth = 8;
    picture_->colorSpace = X265_CSP_I420;
    // The value passes through x265 and comes back in out.pts, still in the caller's time scale;
    // timescale itself is only checked.
    picture_->pts = value;
    // A forced key frame is an IDR, so decoding can start at it; otherwise x265 picks the type.
    picture_->sliceType = forceKeyFrame ? X265_TYPE_IDR : X265_TYPE_AUTO;

    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    x265_picture out;
    x265_picture_init(param_, &out);
    const int produced = x265_encoder_encode(encoder_, &nals, &count, picture_, &out);
    if (produced < 0) return false;
    // The call itself worked, so a frame without output is reported as dropped with status 0, not
    // as a failure.
    if (produced == 0 || count == 0) {
      handler(0, EncodeInfo{.frameDropped = true}, std::nullopt);
      return true;
    }
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += nals[i].sizeBytes;
    auto data = std::make_shared<Bytes>();
    data->reserve(total);
    // The payloads already begin with their lengths, so joining them gives the sample's layout
    // directly.
    for (std::uint32_t i = 0; i < count; ++i)
      data->insert(data->end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    EncodedSample sample;
    const bool key = out.sliceType == X265_TYPE_IDR || out.sliceType == X265_TYPE_I;
    // Left absent for key frames, which keyFrame() reads as true.
    if (!key) sample.notSync = true;
    sample.data = std::move(data);
    // The samples share one description, which lives on with them after the session is gone.
    sample.format = format_;
    sample.presentationTime = out.pts;
    handler(0, EncodeInfo{}, std::move(sample));
    return true;
  }

  // May be called again, as the destructor does: the pointers are cleared once freed. invalidated_
  // keeps prepareToEncodeFrames() from opening a new encoder, and param_ stays until the
  // destructor.
  void invalidate() override {
    invalidated_ = true;
    if (picture_ != nullptr) {
      x265_picture_free(picture_);
      picture_ = nullptr;
    }
    if (encoder_ != nullptr) {
      x265_encoder_close(encoder_);
      encoder_ = nullptr;
    }
  }

 private:
  // x265 counts in units of 1000 bits. The division rounds down, so 2500500 gives 2500, and the
  // clamp lifts anything below 1000 to 1.
  static int kbps(std::int64_t bitsPerSecond) {
    return static_cast<int>(std::clamp<std::int64_t>(bitsPerSecond / 1000, 1, 2000000));
  }

  // Expresses the limit as a peak rate and a buffer that holds one window. 375000 bytes in 1.5 s
  // is 2000000 bit/s: a rate of 2000 kbit/s and a buffer of 3000 kbit. A limit without bytes or
  // seconds changes nothing.
  void applyLimit(DataRateLimit limit) {
    if (limit.bytes <= 0 || limit.seconds <= 0) return;
    const auto rate = static_cast<std::int64_t>(double(limit.bytes) * 8.0 / limit.seconds);
    param_->rc.vbvMaxBitrate = kbps(rate);
    param_->rc.vbvBufferSize = kbps(static_cast<std::int64_t>(double(rate) * limit.seconds));
  }

  int width_;
  int height_;
  bool failed_ = false;
  bool invalidated_ = false;
  x265_param* param_ = nullptr;
  x265_encoder* encoder_ = nullptr;
  x265_picture* picture_ = nullptr;
  std::shared_ptr<const FormatDescription> format_;
  // Scratch chroma planes, sized once in prepareToEncodeFrames() and overwritten by each frame.
  std::vector<std::uint8_t> cb_;
  std::vector<std::uint8_t> cr_;
};

}  // namespace

// Sizes outside 2 to 8192 on either side give null before any x265 call is made.
std::shared_ptr<CompressionSession> makeX265Session(int width, int height) {
  if (width < 2 || height < 2 || width > 8192 || height > 8192) return nullptr;
  return std::make_shared<X265Session>(width, height);
}

}  // namespace platform::codecs
