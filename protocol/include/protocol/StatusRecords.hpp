#pragma once
// Small records that ride in desktop actions during a session: the cursor
// picture (`cursor`), a link sample (`link`), who is in control
// (`controller`) and the state of the encoded video (`quality`).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct CursorImage {
  static constexpr std::size_t maxBytes = 40000;

  Bytes png;
  double width = 0;  // drawn size on the phone, points
  double height = 0;
  double hotX = 0;  // hot spot from the top-left corner, same units
  double hotY = 0;

  // 1...128 points each way, the hot spot inside (edges included), and a PNG
  // of 1...40000 bytes. The PNG itself is not looked into.
  bool valid() const;

  friend bool operator==(const CursorImage&, const CursorImage&) = default;
  static constexpr auto jsonFields() {
    using C = CursorImage;
    return std::tuple{json::field("png", &C::png), json::field("width", &C::width), json::field("height", &C::height),
                      json::field("hotX", &C::hotX), json::field("hotY", &C::hotY)};
  }
};

struct LinkSample {
  std::int64_t bytes = 0;     // comes with the sample; the host does not read it
  std::int64_t capacity = 0;  // kbit/s as the phone measured it

  friend bool operator==(const LinkSample&, const LinkSample&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("bytes", &LinkSample::bytes), json::field("capacity", &LinkSample::capacity)};
  }
};

struct ControllerState {
  static constexpr std::size_t maxName = 64;  // characters (grapheme clusters)

  std::optional<std::string> name;  // the phone in control
  bool you = false;                 // the receiving phone is that one

  ControllerState() = default;
  // Keeps the first 64 characters of a name.
  ControllerState(std::optional<std::string> name, bool you);

  friend bool operator==(const ControllerState&, const ControllerState&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("name", &ControllerState::name), json::field("you", &ControllerState::you)};
  }
};

struct VideoState {
  std::int64_t width = 0;  // pixels
  std::int64_t height = 0;
  std::int64_t fps = 0;      // measured
  std::int64_t bitrate = 0;  // bit/s

  friend bool operator==(const VideoState&, const VideoState&) = default;
  static constexpr auto jsonFields() {
    using V = VideoState;
    return std::tuple{json::field("width", &V::width), json::field("height", &V::height), json::field("fps", &V::fps),
                      json::field("bitrate", &V::bitrate)};
  }
};

}  // namespace brimlock::protocol
