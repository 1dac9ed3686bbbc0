// The frame renderer draws what the capture fake streams: each window in its
// colour at the right place of the right display, front windows over back
// ones, scaled to the requested pixel size, in BT.709 video range.

#include <gtest/gtest.h>

#include "platform/sim/FrameRenderer.hpp"

namespace {

using namespace platform::sim;
using platform::capture::PixelBuffer;

VideoColour at(const PixelBuffer& f, int x, int y) {
  const auto* c = &f.chroma[static_cast<std::size_t>(y / 2) * f.chromaStride() + (x / 2) * 2];
  return {f.luma[static_cast<std::size_t>(y) * f.lumaStride() + x], c[0], c[1]};
}

TEST(FrameRenderer, ColoursConvertToBt709VideoRange) {
  struct Row {
    const char* name;
    Colour rgb;
    VideoColour yuv;
  };
  const Row rows[] = {
      {"black", {0, 0, 0}, {16, 128, 128}},  {"white", {255, 255, 255}, {235, 128, 128}},
      {"red", {255, 0, 0}, {63, 102, 240}},  {"green", {0, 255, 0}, {173, 42, 26}},
      {"blue", {0, 0, 255}, {32, 240, 118}}, {"grey", {128, 128, 128}, {126, 128, 128}},
  };
  for (const auto& row : rows) EXPECT_EQ(toVideoRange(row.rgb), row.yuv) << row.name;
}

struct World {
  Mac mac;
  World() {
    mac.desktop = {0, 0, 0};
    mac.displays = {{.id = 7, .bounds = {0, 0, 400, 300}, .mode = DisplayMode{800, 600}},
                    {.id = 8, .bounds = {400, 0, 200, 100}, .mode = DisplayMode{200, 100}}};
    mac.mainDisplay = 7;
    // Front to back: the red window overlaps the green one's right half.
    mac.windows = {
        {.number = 1, .ownerPid = 10, .name = "Front", .frame = {200, 100, 100, 100}, .fill = {255, 0, 0}},
        {.number = 2, .ownerPid = 11, .name = "Back", .frame = {100, 100, 160, 100}, .fill = {0, 255, 0}},
        {.number = 3,
         .ownerPid = 12,
         .name = "Hidden",
         .onScreen = false,
         .frame = {0, 0, 60, 60},
         .fill = {0, 0, 255}},
        {.number = 4, .ownerPid = 12, .name = "Other display", .frame = {450, 20, 100, 60}, .fill = {0, 0, 255}},
    };
  }
};

TEST(FrameRenderer, WindowsKeepTheirColoursAtTheirCentres) {
  World w;
  auto frame = renderFrame(w.mac, {.display = 7, .width = 800, .height = 600});
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 800);
  ASSERT_EQ(frame->luma.size(), 800u * 600u);
  ASSERT_EQ(frame->chroma.size(), 800u * 300u);
  const auto red = toVideoRange({255, 0, 0}), green = toVideoRange({0, 255, 0}), black = toVideoRange({});
  // Points are doubled into pixels; centres lie below the titles.
  EXPECT_EQ(at(*frame, 500, 320), red) << "front window";
  EXPECT_EQ(at(*frame, 300, 320), green) << "back window where the front one leaves it visible";
  EXPECT_EQ(at(*frame, 60, 60), black) << "window off screen";
  EXPECT_EQ(at(*frame, 799, 599), black) << "desktop";

  // The title is written in ink that stands out, near the window's top-left.
  int inked = 0;
  for (int y = 212; y < 240; ++y)
    for (int x = 412; x < 480; ++x) inked += at(*frame, x, y).y != red.y;
  EXPECT_GT(inked, 20);

  auto other = renderFrame(w.mac, {.display = 8, .width = 200, .height = 100});
  ASSERT_TRUE(other);
  EXPECT_EQ(at(*other, 100, 60), toVideoRange({0, 0, 255})) << "window on the second display";
}

TEST(FrameRenderer, SourceRectExclusionsAndOddSizes) {
  World w;
  // The crop's top-left quarter of the red window, scaled down to 50 x 50.
  auto crop = renderFrame(
      w.mac, {.display = 7, .source = platform::displays::Rect{250, 150, 100, 100}, .width = 50, .height = 50});
  ASSERT_TRUE(crop);
  EXPECT_EQ(at(*crop, 10, 10), toVideoRange({255, 0, 0}));
  EXPECT_EQ(at(*crop, 40, 40), toVideoRange({})) << "past the red window's corner";

  w.mac.desktop = {128, 128, 128};
  auto without = renderFrame(w.mac, {.display = 7, .width = 400, .height = 300, .excludedWindows = {1}});
  ASSERT_TRUE(without);
  EXPECT_EQ(at(*without, 230, 160), toVideoRange({0, 255, 0})) << "the back window shows through";
  EXPECT_EQ(at(*without, 280, 160), toVideoRange({128, 128, 128})) << "and the desktop beside it";
  auto black =
      renderFrame(w.mac, {.display = 7, .width = 400, .height = 300, .excludedOwners = {10, 11}, .wallpaper = false});
  EXPECT_EQ(at(*black, 250, 160), toVideoRange({}));

  auto odd = renderFrame(w.mac, {.display = 7, .width = 3, .height = 3});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->chroma.size(), 2u * 2u * 2u);

  EXPECT_FALSE(renderFrame(w.mac, {.display = 9, .width = 10, .height = 10})) << "unknown display";
  EXPECT_FALSE(renderFrame(w.mac, {.display = 7, .width = 0, .height = 10}));
  EXPECT_FALSE(
      renderFrame(w.mac, {.display = 7, .source = platform::displays::Rect{0, 0, 0, 10}, .width = 4, .height = 4}));
}

}  // namespace
