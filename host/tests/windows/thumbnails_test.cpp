// Window thumbnails: the size rule, the quality ladder, the black fill of a
// rendered image and the screenshot of one window.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "../capture/Run.hpp"
#include "host/windows/MacWindow.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimScreenCapture.hpp"

namespace brimlock::host {
namespace {

QImage decoded(const Bytes& jpeg) {
  QImage image;
  image.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
  return image;
}

TEST(WindowThumbnails, LongSideAtMost480NeverEnlarged) {
  struct Row {
    int width, height, tw, th;
  };
  const Row rows[] = {{1920, 1080, 480, 270}, {300, 200, 300, 200}, {4000, 1, 480, 2}, {0, 0, 2, 2}, {1, 900, 2, 480}};
  for (const auto& row : rows)
    EXPECT_EQ(MacWindow::thumbnailSize(row.width, row.height), std::pair(row.tw, row.th))
        << row.width << "x" << row.height;
}

TEST(WindowThumbnails, TheFirstQualityThatFits) {
  struct Row {
    const char* name;
    std::vector<std::optional<std::size_t>> sizes;  // at 0.65, 0.38, 0.2
    std::optional<std::size_t> chosen;
  };
  const Row rows[] = {
      {"0.38 fits", {40000, 30000, 20000}, 30000},
      {"exactly the bound", {36864, 1, 1}, 36864},
      {"one byte over", {36865, 36865, 36864}, 36864},
      {"none fits", {50000, 40000, 36865}, std::nullopt},
      {"a failed encoding is skipped", {std::nullopt, 100, 1}, 100},
  };
  for (const auto& row : rows) {
    std::vector<double> asked;
    auto result = MacWindow::jpegLadder([&](double quality) -> std::optional<Bytes> {
      asked.push_back(quality);
      auto size = row.sizes[asked.size() - 1];
      if (!size) return std::nullopt;
      return Bytes(*size, 0);
    });
    EXPECT_EQ(result ? std::optional(result->size()) : std::nullopt, row.chosen) << row.name;
    EXPECT_EQ(asked.front(), 0.65) << row.name;
    if (asked.size() == 3) {
      EXPECT_EQ(asked, (std::vector<double>{0.65, 0.38, 0.2})) << row.name;
    }
  }
}

TEST(WindowThumbnails, ARenderedImageScaledOntoBlack) {
  platform::windowserver::Image image{960, 540, {}};
  image.rgba.assign(960 * 540 * 4, 0);  // transparent
  for (int y = 0; y < 540; ++y)
    for (int x = 480; x < 960; ++x) {
      auto* p = &image.rgba[(static_cast<std::size_t>(y) * 960 + x) * 4];
      p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255;
    }
  auto jpeg = MacWindow::thumbnailJPEG(image);
  ASSERT_TRUE(jpeg);
  EXPECT_LE(jpeg->size(), 36864U);
  auto back = decoded(*jpeg);
  ASSERT_EQ(back.size(), QSize(480, 270));
  EXPECT_LT(qGray(back.pixel(60, 135)), 20) << "transparent shows black";
  EXPECT_GT(qGray(back.pixel(420, 135)), 235);
}

TEST(WindowThumbnails, AScreenshotOfTheWindowAlone) {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  mac.windows = {{.number = 7, .ownerPid = 5, .name = "Doc", .frame = {0, 0, 1200, 800}, .fill = {200, 20, 20}}};
  platform::sim::SimScreenCaptureKit capture(mac, rt);
  auto outcome = testing::run<std::expected<std::optional<Bytes>, platform::capture::Error>>(
      rt, [&] { return MacWindow::screenshotJPEG(capture, {.windowID = 7, .frame = {0, 0, 1200, 800}}, rt); });
  rt.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->value && *outcome->value);
  ASSERT_EQ(capture.screenshots.size(), 1U);
  EXPECT_EQ(capture.screenshots[0].width, 480);
  EXPECT_EQ(capture.screenshots[0].height, 320);
  EXPECT_FALSE(capture.screenshots[0].showsCursor);
  EXPECT_TRUE(capture.screenshots[0].ignoresShadowsSingleWindow);
  EXPECT_EQ(decoded(**outcome->value).size(), QSize(480, 320));

  auto missing = testing::run<std::expected<std::optional<Bytes>, platform::capture::Error>>(
      rt, [&] { return MacWindow::screenshotJPEG(capture, {.windowID = 8, .frame = {0, 0, 100, 100}}, rt); });
  rt.runUntilIdle();
  ASSERT_TRUE(missing->done);
  EXPECT_FALSE(missing->value) << "the capture's error comes through";
}

}  // namespace
}  // namespace brimlock::host
