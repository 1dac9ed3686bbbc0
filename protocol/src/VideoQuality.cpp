/*
 * Turns a quality preset into frame rates, bit rates and picture sizes, all read from one table
 * indexed by the enum value. Limits from outside count only when present and valid. Both size
 * methods shrink a picture to fit but never enlarge it.
 */
#include "protocol/VideoQuality.hpp"

#include <algorithm>
#include <cmath>

#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

struct Preset {
  std::string_view title;
  std::int64_t fps, bitrate, hevcFPS, hevcCeiling;
  double boxWidth, boxHeight;  // capture box
  double budget;               // HEVC pixels
  double longEdge;             // HEVC cap
};

// Rows must keep the numeric order of the VideoQuality values.
constexpr std::array<Preset, 3> presets{{
    {"清晰", 30, 6000000, 60, 16000000, 1920, 1200, 3840.0 * 2160, 4096},
    {"流畅", 30, 2500000, 30, 4000000, 1280, 800, 2048.0 * 1280, 2048},
    {"省流量", 15, 800000, 15, 900000, 960, 600, 960.0 * 600, 960},
}};

bool counts(const std::optional<VideoLimits>& limits) {
  return limits && limits->valid();
}

// Truncated, rounded down to even, at least 2.
std::int64_t side(double scaled) {
  auto v = static_cast<std::int64_t>(scaled);
  // Drops an odd last pixel: 853 becomes 852.
  v -= v % 2;
  return std::max<std::int64_t>(v, 2);
}

}  // namespace

std::string_view VideoQuality::rawValue() const {
  return json::rawValueOf(*this);
}

std::optional<VideoQuality> VideoQuality::fromRawValue(std::string_view raw) {
  return json::fromRawValue<VideoQuality>(raw);
}

std::string VideoQuality::title() const {
  return XText::text(presets[value_].title);
}
std::int64_t VideoQuality::fps() const {
  return presets[value_].fps;
}
std::int64_t VideoQuality::bitrate() const {
  return presets[value_].bitrate;
}
std::int64_t VideoQuality::hevcFPS() const {
  return presets[value_].hevcFPS;
}
std::int64_t VideoQuality::hevcCeiling() const {
  return presets[value_].hevcCeiling;
}

// Limits can lower the preset's rate but not raise it.
std::int64_t VideoQuality::frameRate(bool native, const std::optional<VideoLimits>& limits) const {
  const std::int64_t base = native ? hevcFPS() : fps();
  return counts(limits) ? std::min(base, limits->fps) : base;
}

// Unlike the frame rate, a valid limit replaces the preset's ceiling even when it is higher.
std::int64_t VideoQuality::ceiling(const std::optional<VideoLimits>& limits) const {
  return counts(limits) ? limits->bitrate : hevcCeiling();
}

// Fits the picture into the capture box. With the first preset, 3840 x 2160 scales by min(0.5,
// 0.56, 1) to 1920 x 1080.
std::pair<std::int64_t, std::int64_t> VideoQuality::captureSize(std::int64_t width, std::int64_t height) const {
  if (width < 1 || height < 1) return {2, 2};
  const auto& p = presets[value_];
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const double scale = std::min({p.boxWidth / w, p.boxHeight / h, 1.0});
  return {side(scale * w), side(scale * h)};
}

std::pair<std::int64_t, std::int64_t> VideoQuality::hevcSize(std::int64_t width, std::int64_t height) const {
  if (width < 1 || height < 1) return {2, 2};
  const auto& p = presets[value_];
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const double edgeScale = p.longEdge / std::max(w, h);
  // Pixel count grows with the square of the scale, hence the root. For 5120 x 2880 and the first
  // preset the edge allows 0.8 and the area 0.75, so the result is 3840 x 2160.
  const double areaScale = std::sqrt(p.budget / (w * h));
  const double scale = std::min({edgeScale, areaScale, 1.0});
  return {side(scale * w), side(scale * h)};
}

}  // namespace brimlock::protocol
