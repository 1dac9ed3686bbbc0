#pragma once
// Draws the virtual Mac's picture of one display into an NV12 frame: the
// desktop in its colour, then every on-screen window from back to front as a
// rectangle filled with its colour and its title written near its top-left
// corner (a small built-in glyph set; characters it lacks show as boxes).
//
// The source rectangle (display-local points) is scaled to the requested
// pixel size as a stream does it, so a frame of a 1440-point display at 2880
// pixels shows everything twice as large. Colours convert with BT.709
// coefficients into video range, chroma averaged over each 2 x 2 block.

#include <cstdint>
#include <optional>
#include <set>

#include "platform/capture/PixelBuffer.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/displays/Geometry.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

struct RenderRequest {
  std::uint32_t display = 0;
  std::optional<displays::Rect> source{};  // display-local points; the whole display when absent
  int width = 0;
  int height = 0;
  std::set<std::uint32_t> excludedWindows{};  // window numbers left out
  std::set<int> excludedOwners{};             // pids whose windows are left out
  bool wallpaper = true;                      // false: the desktop is opaque black
};

struct VideoColour {
  std::uint8_t y = 16;
  std::uint8_t cb = 128;
  std::uint8_t cr = 128;
  friend bool operator==(const VideoColour&, const VideoColour&) = default;
};

// An sRGB colour in BT.709 video range.
VideoColour toVideoRange(Colour c);

// Nothing when the display is unknown or the size is not positive.
std::optional<capture::PixelBuffer> renderFrame(const Mac& mac, const RenderRequest& request);
// The same picture in 8-bit RGB (screenshots).
std::optional<capture::Image> renderImage(const Mac& mac, const RenderRequest& request);

}  // namespace platform::sim
