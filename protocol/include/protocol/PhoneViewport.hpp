#pragma once
// The size of the phone's view in points, from which the phone stage is
// sized; and the host's announcement that the video now shows another area
// (PresentationOffer).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/AppContext.hpp"
#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct PhoneViewport {
  static constexpr std::int64_t minSide = 120;
  static constexpr std::int64_t maxSide = 4096;

  std::int64_t width = 0;
  std::int64_t height = 0;

  // Both sides 120...4096.
  bool valid() const { return width >= minSide && width <= maxSide && height >= minSide && height <= maxSide; }
  Size size() const { return Size{static_cast<double>(width), static_cast<double>(height)}; }

  friend bool operator==(const PhoneViewport&, const PhoneViewport&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("width", &PhoneViewport::width), json::field("height", &PhoneViewport::height)};
  }
};

struct PresentationOffer {
  Uuid request;                // the launcher request answered
  std::optional<Uuid> target;  // the window or app switched to
  AppContext context;
  Uuid region;      // the new video region
  Size canvas;      // the shown area, points
  Size pixels;      // the encoded picture, pixels
  std::string sdp;  // session description of the new track

  // True when `region` is the offer's and `pixels` is positive and within 2
  // of the offer's picture size on each side.
  bool matches(const std::optional<Uuid>& region, Size pixels) const;

  friend bool operator==(const PresentationOffer&, const PresentationOffer&) = default;
  static constexpr auto jsonFields() {
    using P = PresentationOffer;
    return std::tuple{json::field("request", &P::request), json::field("target", &P::target),
                      json::field("context", &P::context), json::field("region", &P::region),
                      json::field("canvas", &P::canvas),   json::field("pixels", &P::pixels),
                      json::field("sdp", &P::sdp)};
  }
};

}  // namespace brimlock::protocol
