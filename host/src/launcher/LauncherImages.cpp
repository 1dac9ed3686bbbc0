// Icons and thumbnails: an app's icon as a PNG at the largest of three sides
// that fits a reply, cached for the process by icon key; a window's thumbnail
// through the window server's capture, else a ScreenCaptureKit screenshot
// within fixed deadlines.

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "host/capture/Callback.hpp"
#include "host/capture/Within.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "host/signals/WindowQueries.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/LauncherReply.hpp"

namespace brimlock::host {

namespace {

using Rect = platform::displays::Rect;

constexpr double contentSeconds = 1.5;
constexpr double screenshotSeconds = 1.5;

// Drawing and window captures, off the main actor.
platform::SerialQueue& imageQueue() {
  static platform::SerialQueue queue("app.brimlock.launcher.images");
  return queue;
}

bool shownIn(const Rect& area, const MacWindow& w) {
  const double x = w.frame.x + w.frame.width / 2, y = w.frame.y + w.frame.height / 2;
  return w.onScreen && x >= area.x && x < area.maxX() && y >= area.y && y < area.maxY();
}

}  // namespace

void imageQueueSync() {
  imageQueue().sync([] {});
}

std::map<std::string, Bytes>& AppLauncher::iconPNGCache() {
  static std::map<std::string, Bytes> cache;
  return cache;
}

std::optional<Bytes> AppLauncher::appIconPNG(const platform::workspace::Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return std::nullopt;
  const QImage picture(icon.rgba.data(), icon.width, icon.height, icon.width * 4,
                       QImage::Format_RGBA8888_Premultiplied);
  for (int side : iconSides) {
    QImage bitmap(side, side, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) continue;
    bitmap.fill(Qt::transparent);
    {
      QPainter painter(&bitmap);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRect(0, 0, side, side), picture);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG")) continue;
    if (static_cast<std::size_t>(png.size()) <= protocol::LauncherReply::maxImageBytes)
      return Bytes(png.begin(), png.end());
  }
  return std::nullopt;
}

QCoro::Task<std::optional<Bytes>> AppLauncher::iconPNG(std::string key, std::string path) {
  auto& cache = iconPNGCache();
  if (auto it = cache.find(key); it != cache.end()) co_return it->second;
  auto icon = platform_.workspace.iconForFile(path);  // the workspace is read on the main actor
  auto png = co_await imageQueue().run([icon = std::move(icon)] { return appIconPNG(icon); }, runtime_);
  if (!png) co_return std::nullopt;
  auto& after = iconPNGCache();
  if (after.size() >= maxCachedIcons) after.clear();
  after[key] = *png;
  co_return png;
}

QCoro::Task<std::optional<Bytes>> AppLauncher::windowServerThumbnail(std::uint32_t number) {
  auto& queries = queries_;
  if (!queries.canCaptureWindows()) co_return std::nullopt;
  co_return co_await imageQueue().run(
      [&queries, number]() -> std::optional<Bytes> {
        auto image = queries.captureWindowImage(number);
        if (!image || !*image) return std::nullopt;
        return MacWindow::thumbnailJPEG(**image);
      },
      runtime_);
}

QCoro::Task<std::optional<platform::capture::ShareableContent>> AppLauncher::shareableContent(bool onScreenOnly) {
  using Content = std::optional<platform::capture::ShareableContent>;
  auto& capture = platform_.screenCapture;
  co_return co_await callback<Content>(
      [&capture, onScreenOnly](std::function<void(Content)> done) {
        capture.shareableContent(true, onScreenOnly,
                                 [done](Content content, std::optional<platform::capture::Error> error) {
                                   done(error ? std::nullopt : std::move(content));
                                 });
      },
      runtime_);
}

QCoro::Task<std::optional<Bytes>> AppLauncher::thumbnail(Uuid id, Token token) {
  auto keep = shared_from_this();  // the awaits below need this launcher
  if (!usable() || token.isCancelled() || !platform_.permissions.screenCapturePreflight()) co_return std::nullopt;
  auto record = windows.find(id);
  if (record == windows.end()) co_return std::nullopt;
  const bool staged = stageNow() != nullptr;
  if (!staged && !shownIn(mirroredBounds(), record->second)) co_return std::nullopt;
  auto owner = owners.find(id);
  if (owner == owners.end()) co_return std::nullopt;
  auto app = apps.find(owner->second);
  if (app == apps.end() || !app->second || app->second->isTerminated()) co_return std::nullopt;
  auto live = liveWindow(id);
  if (!live) co_return std::nullopt;
  if (!staged && !shownIn(mirroredBounds(), *live)) co_return std::nullopt;

  if (auto jpeg = co_await windowServerThumbnail(live->number)) co_return jpeg;

  if (thumbnails.empty()) {
    auto content = co_await within<platform::capture::ShareableContent>(
        contentSeconds, [self = keep, staged]() { return self->shareableContent(!staged); }, runtime_);
    if (!usable() || token.isCancelled()) co_return std::nullopt;
    if (content)
      for (const auto& w : content->windows) thumbnails.insert_or_assign(w.windowID, w);
  }
  auto found = thumbnails.find(live->number);
  if (found == thumbnails.end() || found->second.owningProcessID == 0 || found->second.owningProcessID != live->pid)
    co_return std::nullopt;
  auto& capture = platform_.screenCapture;
  auto rt = &runtime_;
  co_return co_await within<Bytes>(
      screenshotSeconds,
      [&capture, window = found->second, rt]() -> QCoro::Task<std::optional<Bytes>> {
        auto shot = co_await MacWindow::screenshotJPEG(capture, window, *rt);
        if (!shot) co_return std::nullopt;
        co_return *shot;
      },
      runtime_);
}

QCoro::Task<std::optional<Bytes>> AppLauncher::imageData(Uuid id, Token token) {
  auto keep = shared_from_this();
  if (!usable() || token.isCancelled()) co_return std::nullopt;
  if (windows.contains(id)) co_return co_await thumbnail(id, token);
  auto path = bundlePath(id);
  if (!path) co_return std::nullopt;
  co_return co_await iconPNG(LaunchItem::iconKeyFor(*path), *path);
}

}  // namespace brimlock::host
