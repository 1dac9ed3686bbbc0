/*
 * Polls the system cursor ten times a second and sends its image and hot spot when either has
 * changed. Each poll draws the cursor into a bitmap of fixed format, and the raw pixels of the
 * last image sent serve for the comparison. Stopping forgets that image, so a new start sends the
 * cursor again.
 */
#include "host/input/CursorTracker.hpp"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brimlock::host {

namespace {
constexpr double pollInterval = 0.1;
constexpr double longestSide = 64;  // points
}  // namespace

CursorTracker::CursorTracker(platform::events::Events& events, Send send, platform::Runtime& runtime)
    : events_(events), send_(std::move(send)), runtime_(runtime) {}

std::optional<CursorTracker::Rendered> CursorTracker::render(const platform::events::Cursor& cursor) {
  const double w = cursor.width, h = cursor.height;
  // Written as negations so that a size that is not a number is rejected too.
  if (!(w >= 1) || !(h >= 1)) return std::nullopt;
  // Shrinks but never enlarges: 128 × 96 points gives f = 0.5 and 64 × 48, drawn below at two
  // pixels a point as 128 × 96 pixels.
  const double f = std::min(longestSide / std::max(w, h), 1.0);
  const int W = static_cast<int>(std::ceil(w * f));
  const int H = static_cast<int>(std::ceil(h * f));

  // QImage reads this memory in place without copying it, so the byte count must match the stated
  // size exactly.
  if (cursor.pixelWidth < 1 || cursor.pixelHeight < 1 ||
      cursor.rgba.size() != static_cast<std::size_t>(cursor.pixelWidth) * cursor.pixelHeight * 4)
    return std::nullopt;
  const QImage source(cursor.rgba.data(), cursor.pixelWidth, cursor.pixelHeight, cursor.pixelWidth * 4,
                      QImage::Format_RGBA8888_Premultiplied);

  // sRGB, 8 bits per component, premultiplied alpha after the colours, 4 bytes a pixel.
  QImage bitmap(2 * W, 2 * H, QImage::Format_RGBA8888_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  bitmap.setColorSpace(QColorSpace::SRgb);
  bitmap.fill(Qt::transparent);
  {
    QPainter painter(&bitmap);
    // Source mode writes the cursor's alpha as it is instead of blending it. The painter's scope
    // ends before the bitmap is saved.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, 2 * W, 2 * H), source);
  }

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!bitmap.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;

  Rendered out;
  out.pixels.resize(static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 4);
  for (int y = 0; y < bitmap.height(); ++y)
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * bitmap.width() * 4, bitmap.constScanLine(y),
                static_cast<std::size_t>(bitmap.width()) * 4);
  out.image.png.assign(png.begin(), png.end());
  out.image.width = W;
  out.image.height = H;
  // The hot spot shrinks with the image and is kept inside it, even if the system reports a point
  // beyond the edge.
  out.image.hotX = std::clamp(cursor.hotX * f, 0.0, static_cast<double>(W));
  out.image.hotY = std::clamp(cursor.hotY * f, 0.0, static_cast<double>(H));
  return out;
}

void CursorTracker::start() {
  if (running()) return;
  auto self = anchor_.weak();
  auto& runtime = runtime_;
  timer_.start(
      [self, &runtime](platform::CancelToken token) -> QCoro::Task<void> {
        while (co_await runtime.sleep(platform::seconds(pollInterval), token)) {
          // The tracker may have been destroyed during the sleep, so it is looked up again on each
          // round.
          auto* tracker = self.lock();
          if (!tracker || token.isCancelled()) co_return;
          tracker->poll();
        }
      },
      runtime_);
  // The loop sleeps first, so this call sends the initial cursor without a delay.
  poll();
}

void CursorTracker::poll() {
  auto cursor = events_.currentCursor();
  if (!cursor) return;
  auto rendered = render(*cursor);
  if (!rendered) return;
  const protocol::Point hotSpot{rendered->image.hotX, rendered->image.hotY};
  if (last_ && last_->pixels == rendered->pixels && last_->hotSpot == hotSpot) return;
  if (!rendered->image.valid()) return;
  // Remembered just when send_ accepts the image; otherwise the next poll tries again.
  if (send_(rendered->image)) last_ = Last{std::move(rendered->pixels), hotSpot};
}

void CursorTracker::stop() {
  timer_.cancel();
  timer_.clear();
  last_ = std::nullopt;
}

}  // namespace brimlock::host
