// The mirrored Touch Bar: following it, the poll and the debounced syncs on
// front-app signals, the numbered reads (a late older read changes nothing),
// the tab previews of a tab bar's selected tab, and the phone's presses and
// slider changes. Reads, previews and presses run on threads of their own
// and hold the reader, never the launcher.

#include <QImage>
#include <QPainter>

#include <cmath>
#include <unordered_set>

#include "host/capture/MacDisplays.hpp"
#include "host/launcher/AppLauncher.hpp"

namespace brimlock::host {

using protocol::LauncherReply;

namespace {

constexpr double pollEvery = 0.7;
constexpr double pollWhileWatched = 3.0;
constexpr double chainWindow = 0.4;  // signals restart a pending sync only this long into a chain
constexpr double previewPause = 0.22;
constexpr double afterAction = 0.035;
constexpr int previewWidth = 288;
constexpr int previewHeight = 180;
constexpr double previewQuality = 0.6;
constexpr std::size_t previewsKept = 99;

std::optional<AXUIElement> firstWebArea(const AXUIElement& element, int depth) {
  if (depth <= 0) return std::nullopt;
  for (const auto& child : element.elements("AXChildren")) {
    if (child.string("AXRole") == "AXWebArea") return child;
    if (auto found = firstWebArea(child, depth - 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

void AppLauncher::followTouchBar(bool follow) {
  if (touchBarWatch) touchBarWatch->cancel();
  touchBarWatch.reset();
  if (touchBarSync) touchBarSync->first.cancel();
  touchBarSync.reset();
  if (touchBarSignals) touchBarSignals->stop();
  touchBarSignals.reset();
  lastTouchBar.reset();
  if (!follow) {
    if (touchBarReader) touchBarReader->invalidate();
    touchBarReader.reset();
    return;
  }
  if (!touchBarReader) {
    // The reader keeps the symbol index by reference: the index goes with
    // the reader's last holder.
    auto symbols = std::make_shared<TouchBarSymbols>(platform_.system, platform_.bundle, platform_.touchBar);
    auto made = TouchBarReader::make(platform_.touchBar, platform_.accessibility, *symbols,
                                     platform_.system.processIdentifier());
    if (!made) {
      reply(LauncherReply::TouchBar{0, {}});
      return;
    }
    touchBarReader = Reader(made.release(), [symbols](TouchBarReader* reader) mutable {
      delete reader;
      symbols.reset();
    });
  }
  const auto reader = touchBarReader;
  touchBarSignals = std::make_unique<FrontAppSignals>(platform_.workspace, platform_.accessibility,
                                                      [weak = weak(), reader](FrontAppSignals::Change change) {
                                                        if (auto self = weak.lock())
                                                          self->touchBarSignal(change, reader);
                                                      });
  touchBarWatch = Task::start(
      [weak = weak(), reader, &runtime = runtime_](Token token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
          double interval = pollEvery;
          if (auto self = weak.lock()) {
            co_await self->syncTouchBar(reader, token);
            const auto front = self->platform_.workspace.frontmostApplication();
            const auto watched = self->touchBarSignals ? self->touchBarSignals->watchedPid() : std::nullopt;
            if (front && watched && *watched == front->processIdentifier()) interval = pollWhileWatched;
          }
          co_await runtime.sleep(platform::seconds(interval), token);
        }
      },
      runtime_);
}

void AppLauncher::touchBarSignal(FrontAppSignals::Change change, const Reader& reader) {
  using Change = FrontAppSignals::Change;
  switch (change) {
    case Change::app: return scheduleTouchBarSync(reader, 0.08, 0.38, false);
    case Change::window: return scheduleTouchBarSync(reader, 0.12, 0, true);
    case Change::title: return scheduleTouchBarSync(reader, 0.3, 0, true);
    case Change::focus:
    case Change::ui: return scheduleTouchBarSync(reader, 0.09, 0, true);
  }
}

void AppLauncher::scheduleTouchBarSync(const Reader& reader, double first, double second, bool once) {
  if (!usable() || !readerIs(reader)) return;
  const auto now = runtime_.now();
  // Late in a chain the pending sync runs as planned.
  if (touchBarSync && now - touchBarSync->second > platform::seconds(chainWindow)) return;
  if (touchBarSync) touchBarSync->first.cancel();
  const auto since = touchBarSync ? touchBarSync->second : now;
  auto task = Task::start(
      [weak = weak(), reader, first, second, once, &runtime = runtime_](Token token) -> QCoro::Task<void> {
        co_await runtime.sleep(platform::seconds(first), token);
        auto self = weak.lock();
        if (!self || token.isCancelled()) co_return;
        self->touchBarSync.reset();
        co_await self->syncTouchBar(reader, token);
        if (once) co_return;
        co_await runtime.sleep(platform::seconds(second), token);
        if (!token.isCancelled() && self->readerIs(reader)) co_await self->syncTouchBar(reader, token);
      },
      runtime_);
  touchBarSync = std::pair{std::move(task), since};
}

QCoro::Task<void> AppLauncher::syncTouchBar(Reader reader, Token token) {
  auto keep = shared_from_this();
  if (!usable()) co_return;
  const auto front = platform_.workspace.frontmostApplication();
  if (!front) co_return;
  const std::int32_t pid = front->processIdentifier();
  const int number = ++touchBarReads;
  auto items = co_await TouchBarReader::offMain(
      [reader, pid] {
        auto read = reader->items(pid);
        return read ? std::move(*read) : std::vector<protocol::TouchBarItem>{};
      },
      runtime_);
  if (!usable() || token.isCancelled() || !readerIs(reader)) co_return;
  if (touchBarShown >= number) co_return;  // a newer read was applied
  touchBarShown = number;
  if (lastTouchBar && lastTouchBar->first == pid && lastTouchBar->second == items) co_return;
  const bool first = !lastTouchBar;
  lastTouchBar = std::pair{pid, items};
  reply(LauncherReply::TouchBar{pid, items}, token);
  const auto titles = scrubberTitles(items);
  if (first)
    for (const auto& title : titles)
      if (auto cached = tabPreviews.find(title); cached != tabPreviews.end())
        reply(LauncherReply::TouchBarPreview{title, cached->second}, token);
  const auto selected = selectedScrubberTitle(items);
  if (!selected) co_return;
  co_await runtime_.sleep(platform::seconds(previewPause), token);
  if (!platform_.permissions.screenCapturePreflight()) co_return;
  auto queries = std::make_shared<WindowQueries>(platform_.windows.privateCalls());
  // Looked up here, on the main actor; the capture itself may then run anywhere.
  if (!queries->canCaptureWindows()) co_return;
  (void)queries->windowNumberCall();
  auto& accessibility = platform_.accessibility;
  auto jpeg = co_await TouchBarReader::offMain(
      [&accessibility, queries, pid] { return tabPreview(accessibility, *queries, pid); }, runtime_);
  if (!usable() || token.isCancelled() || !readerIs(reader) || !jpeg) co_return;
  if (auto held = tabPreviews.find(*selected); held != tabPreviews.end() && held->second == *jpeg) co_return;
  if (tabPreviews.size() > previewsKept) {
    const std::unordered_set<std::string> shown(titles.begin(), titles.end());
    std::erase_if(tabPreviews, [&](const auto& entry) { return !shown.contains(entry.first); });
  }
  tabPreviews[*selected] = *jpeg;
  reply(LauncherReply::TouchBarPreview{*selected, std::move(*jpeg)}, token);
}

std::optional<AppLauncher::Rect> AppLauncher::previewCrop(const Rect& window, const Rect& webArea, double imageWidth) {
  if (!(window.width > 0)) return std::nullopt;
  const Rect r{webArea.x - window.x, webArea.y - window.y, webArea.width, webArea.height};
  const double w = std::min(r.height * 1.6, r.width);
  const double h = std::min(r.width / 1.6, r.height);
  if (!(w > 20) || !(h > 20)) return std::nullopt;
  const double s = imageWidth / window.width;
  return Rect{r.x * s, r.y * s, w * s, h * s};
}

std::optional<Bytes> AppLauncher::tabPreview(platform::accessibility::Accessibility& accessibility,
                                             WindowQueries& queries, int pid) {
  const AXUIElement app(accessibility, accessibility.application(pid));
  accessibility.setMessagingTimeout(app.element(), 0.2f);
  const auto window = app.element("AXFocusedWindow");
  if (!window) return std::nullopt;
  const auto& numberCall = queries.windowNumberCall();
  std::uint32_t number = 0;
  if (!numberCall || (*numberCall)(window->element(), number) != platform::accessibility::Error::success || number == 0)
    return std::nullopt;
  const auto frame = window->frame();
  if (!frame) return std::nullopt;
  const auto web = firstWebArea(*window, 8);
  const auto webFrame = web ? web->frame() : std::nullopt;
  if (!webFrame) return std::nullopt;
  const auto image = queries.captureWindowImage(number);
  if (!image || !*image) return std::nullopt;
  const auto& picture = **image;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() < static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4)
    return std::nullopt;
  const auto crop = previewCrop(*frame, *webFrame, picture.width);
  if (!crop) return std::nullopt;
  const QImage source(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888);
  QImage bitmap(previewWidth, previewHeight, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  bitmap.fill(Qt::transparent);
  {
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(0, 0, previewWidth, previewHeight), source,
                      QRectF(crop->x, crop->y, crop->width, crop->height));
  }
  auto jpeg = MacDisplays::jpeg(bitmap, previewQuality);
  if (!jpeg || jpeg->size() > LauncherReply::maxImageBytes) return std::nullopt;
  return jpeg;
}

std::string AppLauncher::touchBarFailureText(const TouchBarReadError& error) {
  switch (error.kind) {
    case TouchBarReadError::Kind::notTrusted: return "请在 Mac 上给 Tovik 开启辅助功能权限。";
    case TouchBarReadError::Kind::itemNotFound: return "Touch Bar 已经变了，请再试一次。";
    case TouchBarReadError::Kind::accessibility: break;
  }
  return "这个应用没有响应。";
}

void AppLauncher::runTouchBarAction(const Uuid& request, const Reader& reader,
                                    std::function<TouchBarReader::Result<void>()> operation) {
  Task::start(
      [weak = weak(), request, reader, operation = std::move(operation),
       &runtime = runtime_](Token token) -> QCoro::Task<void> {
        auto failure = co_await TouchBarReader::offMain(
            [operation]() -> std::optional<std::string> {
              auto done = operation();
              if (done) return std::nullopt;
              return touchBarFailureText(done.error());
            },
            runtime);
        auto self = weak.lock();
        if (!self || !self->usable()) co_return;
        if (failure) {
          if (auto s = self->stageNow()) s->stopFollowing();
          self->reply(LauncherReply::Failed{request, std::move(*failure)}, token);
        } else {
          self->reply(LauncherReply::Completed{request}, token);
        }
        co_await runtime.sleep(platform::seconds(afterAction), token);
        co_await self->syncTouchBar(reader, token);
        self->scheduleTouchBarSync(reader, previewPause, 0, true);
      },
      runtime_);
}

}  // namespace brimlock::host
