#pragma once
// The phone's caps on the video (VideoLimits) and the three presets
// (VideoQuality) with the rules that turn a preset and optional limits into
// frame rate, bit-rate ceiling and picture size on each video path: WebRTC
// (fps, bitrate, captureSize) and native HEVC (hevcFPS, hevcCeiling,
// hevcSize). Limits count only when present and valid.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct VideoLimits {
  static constexpr std::array<std::int64_t, 3> frameRates{15, 30, 60};
  static constexpr std::array<std::int64_t, 6> bitrates{1000000, 2000000, 4000000, 8000000, 16000000, 30000000};

  std::int64_t fps = 0;      // highest frame rate the phone accepts
  std::int64_t bitrate = 0;  // highest bit rate, bit/s

  // 5...60 fps and 300000...50000000 bit/s.
  bool valid() const { return fps >= 5 && fps <= 60 && bitrate >= 300000 && bitrate <= 50000000; }

  friend bool operator==(const VideoLimits&, const VideoLimits&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("fps", &VideoLimits::fps), json::field("bitrate", &VideoLimits::bitrate)};
  }
};

class VideoQuality {
 public:
  enum Value : std::uint8_t { clear, smooth, saver };

  constexpr VideoQuality(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static constexpr std::array<Value, 3> allCases{clear, smooth, saver};

  std::string_view rawValue() const;
  static std::optional<VideoQuality> fromRawValue(std::string_view raw);
  std::string title() const;

  // WebRTC path.
  std::int64_t fps() const;
  std::int64_t bitrate() const;
  // Native path.
  std::int64_t hevcFPS() const;
  std::int64_t hevcCeiling() const;

  // The preset's rate for the path, lowered (never raised) by valid limits.
  std::int64_t frameRate(bool native, const std::optional<VideoLimits>& limits) const;
  // The native encoder's ceiling: valid limits replace the preset's.
  std::int64_t ceiling(const std::optional<VideoLimits>& limits) const;

  // Capture size of the WebRTC path: the source fitted into the preset's
  // landscape box, never enlarged, sides even and at least 2.
  std::pair<std::int64_t, std::int64_t> captureSize(std::int64_t width, std::int64_t height) const;
  // Encoded size of the native path: fitted into the preset's pixel budget
  // and long-edge cap, never enlarged, sides even and at least 2.
  std::pair<std::int64_t, std::int64_t> hevcSize(std::int64_t width, std::int64_t height) const;

 private:
  Value value_;
};

template <>
struct json::RawValues<VideoQuality> {
  static constexpr auto table = std::array{std::pair{VideoQuality(VideoQuality::clear), std::string_view("clear")},
                                           std::pair{VideoQuality(VideoQuality::smooth), std::string_view("smooth")},
                                           std::pair{VideoQuality(VideoQuality::saver), std::string_view("saver")}};
};

}  // namespace brimlock::protocol
