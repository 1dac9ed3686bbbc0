#include "platform/sim/FrameRenderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace platform::sim {

namespace {

// 5 x 7 glyphs for printable ASCII, one byte per column, bit 0 the top row.
constexpr std::array<std::array<std::uint8_t, 5>, 95> glyphs{{
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
}};
constexpr std::array<std::uint8_t, 5> missingGlyph{0x7F, 0x41, 0x41, 0x41, 0x7F};

// Title text: a glyph cell is 6 x 8 units of 1.5 points, set 6 points in from
// the window's top-left corner.
constexpr double unitPoints = 1.5;
constexpr double titleInset = 6;

std::uint32_t pack(Colour c) {
  return (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | std::uint32_t{c.blue};
}

Colour unpack(std::uint32_t p) {
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
}

// The code points of UTF-8 text; a malformed byte counts as one unknown character.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

struct Canvas {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;

  void fill(int x0, int y0, int x1, int y1, std::uint32_t colour) {
    x0 = std::clamp(x0, 0, width);
    x1 = std::clamp(x1, 0, width);
    y0 = std::clamp(y0, 0, height);
    y1 = std::clamp(y1, 0, height);
    if (x0 >= x1) return;
    for (int y = y0; y < y1; ++y) std::fill(pixels.begin() + y * width + x0, pixels.begin() + y * width + x1, colour);
  }
};

std::uint8_t clampByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

VideoColour toVideoRange(Colour c) {
  const double r = c.red, g = c.green, b = c.blue;
  constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double luma = kr * r + kg * g + kb * b;  // 0..255
  return {clampByte(16 + luma * 219.0 / 255.0), clampByte(128 + (b - luma) / (2 * (1 - kb)) * 224.0 / 255.0),
          clampByte(128 + (r - luma) / (2 * (1 - kr)) * 224.0 / 255.0)};
}

namespace {

std::optional<Canvas> draw(const Mac& mac, const RenderRequest& request) {
  const Display* display = mac.display(request.display);
  if (!display || request.width <= 0 || request.height <= 0) return std::nullopt;
  const displays::Rect source =
      request.source.value_or(displays::Rect{0, 0, display->bounds.width, display->bounds.height});
  if (source.isEmpty()) return std::nullopt;

  Canvas canvas{request.width, request.height,
                std::vector<std::uint32_t>(static_cast<std::size_t>(request.width) * request.height,
                                           request.wallpaper ? pack(mac.desktop) : 0)};
  const double kx = request.width / source.width, ky = request.height / source.height;
  // Global points to canvas pixels.
  const double originX = display->bounds.x + source.x, originY = display->bounds.y + source.y;
  auto px = [&](double gx) { return static_cast<int>(std::lround((gx - originX) * kx)); };
  auto py = [&](double gy) { return static_cast<int>(std::lround((gy - originY) * ky)); };

  for (auto it = mac.windows.rbegin(); it != mac.windows.rend(); ++it) {
    const Window& w = *it;
    if (!w.onScreen || w.frame.isEmpty() || request.excludedWindows.contains(w.number) ||
        request.excludedOwners.contains(w.ownerPid))
      continue;
    const int x0 = px(w.frame.x), y0 = py(w.frame.y), x1 = px(w.frame.maxX()), y1 = py(w.frame.maxY());
    canvas.fill(x0, y0, x1, y1, pack(w.fill));

    // The title, in black or white, whichever stands out, clipped to the window.
    const std::uint32_t ink = toVideoRange(w.fill).y > 128 ? 0x000000 : 0xFFFFFF;
    double penX = w.frame.x + titleInset;
    const double penY = w.frame.y + titleInset;
    for (char32_t cp : codePoints(w.name)) {
      const auto& glyph = cp >= 0x20 && cp < 0x7F ? glyphs[cp - 0x20] : missingGlyph;
      for (int col = 0; col < 5; ++col)
        for (int row = 0; row < 7; ++row) {
          if (!(glyph[col] >> row & 1)) continue;
          const double gx = penX + col * unitPoints, gy = penY + row * unitPoints;
          canvas.fill(std::max(px(gx), x0), std::max(py(gy), y0), std::min(px(gx + unitPoints), x1),
                      std::min(py(gy + unitPoints), y1), ink);
        }
      penX += 6 * unitPoints;
      if (penX >= w.frame.maxX()) break;
    }
  }

  return canvas;
}

}  // namespace

std::optional<capture::Image> renderImage(const Mac& mac, const RenderRequest& request) {
  auto canvas = draw(mac, request);
  if (!canvas) return std::nullopt;
  capture::Image image{canvas->width, canvas->height, {}};
  image.rgb.reserve(canvas->pixels.size() * 3);
  for (auto p : canvas->pixels) {
    const auto c = unpack(p);
    image.rgb.insert(image.rgb.end(), {c.red, c.green, c.blue});
  }
  return image;
}

std::optional<capture::PixelBuffer> renderFrame(const Mac& mac, const RenderRequest& request) {
  auto drawn = draw(mac, request);
  if (!drawn) return std::nullopt;
  const Canvas& canvas = *drawn;
  // NV12: luma per pixel, chroma averaged over each 2 x 2 block (fewer at odd edges).
  auto frame = capture::PixelBuffer::filled(request.width, request.height);
  std::uint32_t lastPacked = 0xFFFFFFFF;
  VideoColour last{};
  auto convert = [&](std::uint32_t p) {
    if (p != lastPacked) {
      lastPacked = p;
      last = toVideoRange(unpack(p));
    }
    return last;
  };
  for (int y = 0; y < request.height; ++y)
    for (int x = 0; x < request.width; ++x)
      frame.luma[static_cast<std::size_t>(y) * frame.lumaStride() + x] =
          convert(canvas.pixels[y * request.width + x]).y;
  for (int cy = 0; cy < frame.chromaHeight(); ++cy)
    for (int cx = 0; cx < frame.chromaWidth(); ++cx) {
      int cb = 0, cr = 0, n = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int x = cx * 2 + dx, y = cy * 2 + dy;
          if (x >= request.width || y >= request.height) continue;
          const auto v = convert(canvas.pixels[y * request.width + x]);
          cb += v.cb;
          cr += v.cr;
          ++n;
        }
      auto* sample = &frame.chroma[static_cast<std::size_t>(cy) * frame.chromaStride() + cx * 2];
      sample[0] = static_cast<std::uint8_t>((cb + n / 2) / n);
      sample[1] = static_cast<std::uint8_t>((cr + n / 2) / n);
    }
  return frame;
}

}  // namespace platform::sim
