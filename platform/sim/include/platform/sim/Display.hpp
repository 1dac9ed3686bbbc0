#pragma once
// The virtual Mac's displays and the colours its windows are drawn in.
//
// Geometry is CoreGraphics': global points with the origin at the top-left
// corner of the main display (whose bounds start at 0, 0), y downwards.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/displays/Displays.hpp"

namespace platform::sim {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A display mode's size in pixels.
using DisplayMode = displays::DisplayMode;

struct Display {
  std::uint32_t id = 0;
  std::string name{};                 // the screen's localized name
  displays::Rect bounds{};            // global points
  std::optional<DisplayMode> mode{};  // the current mode; none for a display without one
  bool online = true;
  bool active = true;
  bool builtIn = false;
  std::uint32_t vendor = 0x610;
  double rotation = 0;                      // degrees
  std::optional<std::uint32_t> mirrorOf{};  // the display this one mirrors
  std::optional<std::string> uuid{};        // CoreFoundation's UUID text form
  bool hasScreen = true;                    // AppKit lists a screen for it
};

}  // namespace platform::sim
