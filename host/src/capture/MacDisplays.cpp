/*
 * Lists the displays that can be shared, remembers the chosen one and takes small JPEG pictures of
 * them. One test, offered, decides eligibility for the list, for single checks and for the stored
 * choice. Pictures start from shareable content fetched beforehand; the capture is scaled down,
 * run under a time limit and then encoded to fit a reply. Capture callbacks are turned into
 * awaitable results, and failures come back as empty optionals.
 */
#include "host/capture/MacDisplays.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

#include "host/capture/Callback.hpp"
#include "host/capture/Within.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

using platform::capture::Error;
using platform::capture::Image;
using platform::capture::ShareableContent;

namespace {
// Upper limit handed to the online list; a display left out of that list is treated as not
// offered.
constexpr std::size_t maxOnline = 32;
}  // namespace

MacDisplays::MacDisplays(platform::displays::Displays& displays, platform::screens::Screens& screens,
                         platform::capture::ScreenCaptureKit& capture, platform::defaults::UserDefaults& defaults,
                         platform::Runtime& runtime)
    : displays_(displays), screens_(screens), capture_(capture), defaults_(defaults), runtime_(runtime) {}

QCoro::Task<std::optional<ShareableContent>> MacDisplays::onScreenContent() {
  using Answer = std::pair<std::optional<ShareableContent>, std::optional<Error>>;
  auto answer = co_await callback<Answer>(
      [this](std::function<void(Answer)> done) {
        capture_.shareableContent(false, true, [done](std::optional<ShareableContent> content, std::optional<Error> e) {
          done({std::move(content), std::move(e)});
        });
      },
      runtime_);
  // An error outweighs any content delivered along with it.
  if (answer.second) co_return std::nullopt;
  co_return std::move(answer.first);
}

std::pair<int, int> MacDisplays::pictureSize(int width, int height) {
  const int longSide = std::max(width, height);
  // The cap of 1.0 means a picture is never enlarged, and the inner max avoids dividing by zero. A
  // display twice as long as pictureLongSide gets a scale of 0.5 on both sides; a 0 by 0 size ends
  // up as 2 by 2.
  const double s = std::min(static_cast<double>(pictureLongSide) / std::max(longSide, 1), 1.0);
  return {std::max(2, static_cast<int>(s * width)), std::max(2, static_cast<int>(s * height))};
}

std::optional<Bytes> MacDisplays::jpeg(const Image& image, double factor) {
  // Pixels are tightly packed at three bytes each, so a 10 by 4 image needs at least 120 bytes.
  // The sign checks come first because a negative side would turn into a huge unsigned number.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
    return std::nullopt;
  // QImage borrows the pixels without copying, so the source must outlive this call. The row
  // length is given explicitly because QImage would otherwise assume rows padded to four bytes.
  const QImage picture(image.rgb.data(), image.width, image.height, image.width * 3, QImage::Format_RGB888);
  return jpeg(picture, factor);
}

std::optional<Bytes> MacDisplays::jpeg(const QImage& picture, double factor) {
  if (picture.isNull()) return std::nullopt;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  // Rounding matters: 0.29 times 100 falls just below 29 in floating point and would be cut to 28.
  writer.setQuality(static_cast<int>(std::lround(factor * 100)));
  if (!writer.write(picture)) return std::nullopt;
  const QByteArray& bytes = buffer.data();
  return Bytes(bytes.begin(), bytes.end());
}

// Content and exclusions are taken by value, since references could dangle while the coroutine is
// suspended.
QCoro::Task<std::optional<Bytes>> MacDisplays::displayPicture(DisplayID id, ShareableContent content,
                                                              std::set<std::uint32_t> excluding) {
  // The content may be older than the request, so a display that is no longer in it gives no
  // picture.
  auto display = std::find_if(content.displays.begin(), content.displays.end(),
                              [&](const platform::capture::SCDisplay& d) { return d.displayID == id; });
  if (display == content.displays.end()) co_return std::nullopt;
  platform::capture::ContentFilter filter{.display = id};
  for (const auto& w : content.windows)
    if (excluding.contains(w.windowID)) filter.excludedWindows.push_back(w.windowID);
  const auto [width, height] = pictureSize(display->width, display->height);
  platform::capture::StreamConfiguration configuration{.width = width, .height = height, .showsCursor = false};

  co_return co_await within<Bytes>(
      pictureSeconds,
      [this, filter, configuration]() -> QCoro::Task<std::optional<Bytes>> {
        using Answer = std::pair<std::optional<Image>, std::optional<Error>>;
        auto answer = co_await callback<Answer>(
            [this, filter, configuration](std::function<void(Answer)> done) {
              capture_.captureImage(filter, configuration, [done](std::optional<Image> image, std::optional<Error> e) {
                done({std::move(image), std::move(e)});
              });
            },
            runtime_);
        if (answer.second || !answer.first) co_return std::nullopt;
        const Image image = std::move(*answer.first);
        // Each step encodes the same captured image with another factor, so trying a further one
        // needs no new capture.
        co_return protocol::LauncherReply::fitted(std::size(pictureFactors),
                                                  [&](std::size_t step) { return jpeg(image, pictureFactors[step]); });
      },
      runtime_);
}

// The display must be online, active and not carry the stage vendor number. The caller passes the
// online list in.
bool MacDisplays::offered(DisplayID id, const std::vector<DisplayID>& online) const {
  if (std::find(online.begin(), online.end(), id) == online.end()) return false;
  if (!displays_.isActive(id) || displays_.vendorNumber(id) == stageVendor) return false;
  // A mirror set's master stays shareable; the displays mirroring it do not.
  if (displays_.isInMirrorSet(id) && displays_.mirrorsDisplay(id) != platform::displays::nullDisplay) return false;
  return true;
}

// A failed online query counts as not shareable.
bool MacDisplays::isShareableDisplay(DisplayID id) const {
  auto online = displays_.onlineDisplayList(maxOnline);
  return online && offered(id, *online);
}

// Names come from the screens, geometry and state from the displays, joined by the screen number.
// Screens without a usable number, or whose display isn't offered, are left out.
protocol::DisplayList MacDisplays::displayList(std::optional<DisplayID> shared, std::optional<DisplayID> home) const {
  std::vector<protocol::MacDisplay> listed;
  const DisplayID mainID = displays_.mainDisplayID();
  for (const auto& screen : screens_.screens()) {
    if (!screen.screenNumber) continue;
    DisplayID id = 0;
    // The number may arrive as an integer or a floating value: 3.0 becomes 3. NaN and infinity are
    // skipped, because converting them to an integer is undefined.
    if (auto n = screen.screenNumber->as<std::int64_t>())
      id = static_cast<DisplayID>(*n);
    else if (auto d = screen.screenNumber->as<double>(); d && std::isfinite(*d))
      id = static_cast<DisplayID>(static_cast<std::int64_t>(*d));
    else
      continue;
    auto online = displays_.onlineDisplayList(maxOnline);
    if (!online || !offered(id, *online)) continue;

    const auto bounds = displays_.bounds(id);
    // The bounds stand in for the pixel size when there is no current mode.
    std::int64_t pixelWidth = static_cast<std::int64_t>(bounds.width);
    std::int64_t pixelHeight = static_cast<std::int64_t>(bounds.height);
    if (auto mode = displays_.currentMode(id)) {
      pixelWidth = mode->pixelWidth;
      pixelHeight = mode->pixelHeight;
    }
    // A display turned by 90 or 270 degrees reports its mode unturned.
    const auto degrees = static_cast<long>(std::lround(displays_.rotation(id)));
    // A 2560 by 1440 mode turned by 90 degrees is listed as 1440 by 2560; at 180 the remainder is
    // 0 and nothing changes. A negative angle such as -90 also swaps.
    if (degrees % 180 != 0) std::swap(pixelWidth, pixelHeight);

    protocol::MacDisplay display(id, screen.localizedName,
                                 protocol::Rect::make(bounds.x, bounds.y, bounds.width, bounds.height), pixelWidth,
                                 pixelHeight, id == mainID, displays_.isBuiltin(id));
    // Checked before listing, so the shared and home lookups below see valid entries only.
    if (display.valid()) listed.push_back(std::move(display));
  }
  auto isListed = [&](std::optional<DisplayID> id) {
    return id && std::any_of(listed.begin(), listed.end(), [&](const protocol::MacDisplay& d) { return d.id == *id; });
  };
  // Both selections must name a listed display, so one that was unplugged or filtered out is
  // cleared instead of being passed on.
  if (!isListed(shared)) shared.reset();
  if (!isListed(home)) home.reset();
  return protocol::DisplayList(std::move(listed), shared, home);
}

// Falls back to the main display when the stored text is absent, unparsable, unknown or no longer
// shareable. The stored value is left alone, so the earlier choice applies again once its display
// returns.
DisplayID MacDisplays::sharedDisplayID() {
  if (auto text = defaults_.string(sharedDisplayKey))
    if (auto uuid = protocol::Uuid::parse(*text)) {
      const DisplayID id = displays_.displayWithUUID(uuid->string());
      if (id != platform::displays::nullDisplay && isShareableDisplay(id)) return id;
    }
  return displays_.mainDisplayID();
}

// Saves the UUID because a numeric display ID can change between connections. If none can be read
// or parsed, the previous choice stays stored.
void MacDisplays::storeSharedDisplay(DisplayID id) {
  auto text = displays_.uuid(id);
  if (!text) return;
  auto uuid = protocol::Uuid::parse(*text);
  if (!uuid) return;
  defaults_.set(sharedDisplayKey, uuid->string());
}

}  // namespace brimlock::host
