#pragma once
// The HEVC compression session: frames in, encoded samples out through a
// per-frame output handler. Properties are set once, in one call, before the
// session is prepared; the average bit rate and the data-rate limit may change
// while it runs.
//
// An encoded sample carries the frame as NAL units, each behind a 4-byte
// big-endian length, and the format description with the stream's parameter
// sets (video, sequence, picture: index 0, 1, 2). A sample whose not-sync
// attachment is absent or false is a key frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/PixelBuffer.hpp"

namespace platform::codecs {

using Bytes = std::vector<std::uint8_t>;

// Asked of the system when a session is made; tried in the caller's order.
enum class EncoderSpecification { lowLatencyRateControl, hardwareAccelerated };

// At most `bytes` within any window of `seconds`.
struct DataRateLimit {
  std::int64_t bytes = 0;
  double seconds = 1.0;
  friend bool operator==(const DataRateLimit&, const DataRateLimit&) = default;
};

enum class ProfileLevel { hevcMainAutoLevel };
enum class ColorPrimaries { itu709 };
enum class TransferFunction { itu709 };
enum class YCbCrMatrix { itu709 };

struct SessionProperties {
  bool realTime = true;
  bool allowFrameReordering = false;
  ProfileLevel profileLevel = ProfileLevel::hevcMainAutoLevel;
  std::int64_t averageBitRate = 0;         // bit/s
  std::int64_t expectedFrameRate = 0;      // frames/s
  std::int64_t maxKeyFrameInterval = 0;    // frames
  double maxKeyFrameIntervalDuration = 0;  // s
  DataRateLimit dataRateLimits;
  ColorPrimaries colorPrimaries = ColorPrimaries::itu709;
  TransferFunction transferFunction = TransferFunction::itu709;
  YCbCrMatrix yCbCrMatrix = YCbCrMatrix::itu709;
  friend bool operator==(const SessionProperties&, const SessionProperties&) = default;
};

struct FormatDescription {
  int width = 0;
  int height = 0;
  std::vector<Bytes> parameterSets;  // without start codes or lengths
  int nalUnitHeaderLength = 4;
};

struct EncodedSample {
  std::optional<bool> notSync;
  std::shared_ptr<const Bytes> data;                // absent: no data buffer
  std::shared_ptr<const FormatDescription> format;  // absent: no format description
  std::int64_t presentationTime = 0;                // in the time scale the frame was given in

  bool keyFrame() const { return !notSync.value_or(false); }
};

// 0 is success; anything else an encoder error.
using EncodeStatus = std::int32_t;

struct EncodeInfo {
  bool frameDropped = false;
};

// Called once per encoded frame, on the session's own thread (or inside
// encodeFrame), and never after invalidate() has returned: it should only
// hand its arguments on.
using OutputHandler = std::function<void(EncodeStatus, EncodeInfo, std::optional<EncodedSample>)>;

class CompressionSession {
 public:
  virtual ~CompressionSession() = default;
  // All properties at once; false when the session refuses any of them.
  virtual bool setProperties(const SessionProperties& properties) = 0;
  virtual bool setMinAllowedFrameQP(int qp) = 0;
  virtual bool prepareToEncodeFrames() = 0;
  virtual bool setAverageBitRate(std::int64_t bitsPerSecond) = 0;
  virtual bool setDataRateLimits(DataRateLimit limit) = 0;
  // The frame's presentation time is value / timescale seconds. False when the
  // call fails (the handler is then not called).
  virtual bool encodeFrame(const capture::PixelBufferRef& frame, std::int64_t value, std::int32_t timescale,
                           bool forceKeyFrame, OutputHandler handler) = 0;
  // Ends the session; later calls fail.
  virtual void invalidate() = 0;
};

// What one decoded frame gave: status 0 is success, anything else a decoder
// error; the picture is absent when the frame gave none.
struct DecodedFrame {
  EncodeStatus status = 0;
  capture::PixelBufferRef image{};
};

// The receiving side's decoder session, made for one stream's format
// description (its parameter sets). It takes frames as a compression session
// makes them (NAL units behind 4-byte lengths) and gives each frame's picture
// at once, as NV12 in video range: streams without reordering have no
// decoding delay. The host never makes one; its records hold it and
// invalidate it when they go.
class DecompressionSession {
 public:
  virtual ~DecompressionSession() = default;
  virtual DecodedFrame decodeFrame(const std::uint8_t* data, std::size_t size) = 0;
  // Ends the session; later frames fail.
  virtual void invalidate() = 0;
};

}  // namespace platform::codecs
