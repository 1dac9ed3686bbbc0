#include <QImage>
#include <QPainter>

#include <algorithm>

#include "host/capture/Callback.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/windows/MacWindow.hpp"
#include "protocol/LauncherReply.hpp"

namespace brimlock::host {

namespace {

constexpr double longSide = 480;
constexpr double qualities[] = {0.65, 0.38, 0.2};

int scaled(double scale, double side) {
  return std::max(2, static_cast<int>(scale * side));
}

}  // namespace

std::optional<Bytes> MacWindow::jpegLadder(const std::function<std::optional<Bytes>(double)>& encode) {
  return protocol::LauncherReply::fitted(std::size(qualities),
                                         [&](std::size_t step) { return encode(qualities[step]); });
}

std::pair<int, int> MacWindow::thumbnailSize(int width, int height) {
  const int l = std::max({width, height, 1});
  const double scale = std::min(longSide / l, 1.0);
  return {scaled(scale, width), scaled(scale, height)};
}

std::optional<Bytes> MacWindow::thumbnailJPEG(const platform::windowserver::Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return std::nullopt;
  const QImage picture(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
  return thumbnailJPEG(picture);
}

std::optional<Bytes> MacWindow::thumbnailJPEG(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const auto [width, height] = thumbnailSize(image.width(), image.height());
  QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
  if (target.isNull()) return std::nullopt;
  target.fill(Qt::black);  // transparent areas show black
  {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, width, height), image);
  }
  return jpegLadder([&](double quality) { return MacDisplays::jpeg(target, quality); });
}

QCoro::Task<std::expected<std::optional<Bytes>, platform::capture::Error>> MacWindow::screenshotJPEG(
    platform::capture::ScreenCaptureKit& capture, platform::capture::SCWindow window, platform::Runtime& runtime) {
  const double l = std::max(window.frame.width, window.frame.height);
  const double scale = l >= 1 ? std::min(longSide / l, 1.0) : 1.0;
  const platform::capture::StreamConfiguration configuration{.width = scaled(scale, window.frame.width),
                                                             .height = scaled(scale, window.frame.height),
                                                             .showsCursor = false,
                                                             .ignoresShadowsSingleWindow = true};
  const platform::capture::ContentFilter filter{.window = window.windowID};
  using Answer = std::pair<std::optional<platform::capture::Image>, std::optional<platform::capture::Error>>;
  auto answer = co_await callback<Answer>(
      [&capture, filter, configuration](std::function<void(Answer)> done) {
        capture.captureImage(
            filter, configuration,
            [done](std::optional<platform::capture::Image> image, std::optional<platform::capture::Error> error) {
              done({std::move(image), std::move(error)});
            });
      },
      runtime);
  if (answer.second) co_return std::unexpected(std::move(*answer.second));
  if (!answer.first) co_return std::optional<Bytes>{};
  const auto& image = *answer.first;
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
    co_return std::optional<Bytes>{};
  const QImage picture(image.rgb.data(), image.width, image.height, image.width * 3, QImage::Format_RGB888);
  co_return jpegLadder([&](double quality) { return MacDisplays::jpeg(picture, quality); });
}

}  // namespace brimlock::host
