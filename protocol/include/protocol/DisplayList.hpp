#pragma once
// The Mac's displays as the phone sees them: each display (MacDisplay) and
// the list with the display the phone sees now and, while a phone stage is
// in use, the display its top window came from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct MacDisplay {
  static constexpr std::size_t maxName = 80;  // Unicode scalars
  static constexpr double maxCoordinate = 100000;
  static constexpr std::int64_t maxPixels = 32768;

  std::uint32_t id = 0;  // the system's display identifier
  std::string name;
  Rect frame;                   // global display space, points, y downwards
  std::int64_t pixelWidth = 0;  // current mode, following rotation
  std::int64_t pixelHeight = 0;
  bool main = false;
  bool builtIn = false;

  MacDisplay() = default;
  // Keeps the first 80 Unicode scalars of the name.
  MacDisplay(std::uint32_t id, std::string name, Rect frame, std::int64_t pixelWidth, std::int64_t pixelHeight,
             bool main, bool builtIn);

  // A finite standardized frame within 100000 in magnitude and at least 1
  // each way, pixel sizes of 1...32768, a name. The id and flags are not
  // checked.
  bool valid() const;

  friend bool operator==(const MacDisplay&, const MacDisplay&) = default;
  static constexpr auto jsonFields() {
    using D = MacDisplay;
    return std::tuple{json::field("id", &D::id),
                      json::field("name", &D::name),
                      json::field("frame", &D::frame),
                      json::field("pixelWidth", &D::pixelWidth),
                      json::field("pixelHeight", &D::pixelHeight),
                      json::field("main", &D::main),
                      json::field("builtIn", &D::builtIn)};
  }
};

struct DisplayList {
  static constexpr std::size_t maxDisplays = 16;

  std::vector<MacDisplay> displays;
  std::optional<std::uint32_t> shared;  // the listed display the phone sees
  std::optional<std::uint32_t> home;    // where the stage's top window came from

  DisplayList() = default;
  // Keeps the first 16 displays.
  DisplayList(std::vector<MacDisplay> displays, std::optional<std::uint32_t> shared, std::optional<std::uint32_t> home);

  // At most 16 valid displays with distinct ids; shared and home, when
  // present, name listed displays.
  bool valid() const;

  // The same list sharing `id` when it is listed, unchanged otherwise.
  DisplayList sharing(std::uint32_t id) const;

  friend bool operator==(const DisplayList&, const DisplayList&) = default;
  static constexpr auto jsonFields() {
    using L = DisplayList;
    return std::tuple{json::field("displays", &L::displays), json::field("shared", &L::shared),
                      json::field("home", &L::home)};
  }
};

}  // namespace brimlock::protocol
