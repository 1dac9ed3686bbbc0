#pragma once
// The Mac's displays as the host offers them to the phone: which may be
// shared at all (online, active, not the phone stage's virtual display with
// vendor 0x5156, not a mirror of another display), the DisplayList in screen
// order, the display remembered under "sharedDisplayUUID" (falling back to the
// main display), and a small JPEG picture of a display for the phone's
// chooser: long side at most 480 pixels, at most 36864 bytes, within 2 s.
//
// Called on the main actor. This is the running host's SharedDisplay.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <QCoro/QCoroTask>

class QImage;

#include "brimlock/bytes.hpp"
#include "host/capture/SharedDisplay.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/displays/Displays.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/screens/Screens.hpp"
#include "protocol/DisplayList.hpp"

namespace brimlock::host {

class MacDisplays final : public SharedDisplay {
 public:
  static constexpr std::uint32_t stageVendor = 0x5156;
  static constexpr int pictureLongSide = 480;
  static constexpr std::size_t pictureBytes = 36864;
  static constexpr double pictureSeconds = 2;
  static constexpr const char* sharedDisplayKey = "sharedDisplayUUID";

  MacDisplays(platform::displays::Displays& displays, platform::screens::Screens& screens,
              platform::capture::ScreenCaptureKit& capture, platform::defaults::UserDefaults& defaults,
              platform::Runtime& runtime = platform::Runtime::current());

  // Shareable content with desktop windows, on-screen windows only; nothing on error.
  QCoro::Task<std::optional<platform::capture::ShareableContent>> onScreenContent();
  // The display's picture without the given windows; nothing when the display
  // is not in the content (at once), on a screenshot error, when no encoding
  // is small enough, or after 2 s.
  QCoro::Task<std::optional<Bytes>> displayPicture(DisplayID id, platform::capture::ShareableContent content,
                                                   std::set<std::uint32_t> excluding);

  bool isShareableDisplay(DisplayID id) const;
  protocol::DisplayList displayList(std::optional<DisplayID> shared, std::optional<DisplayID> home) const;
  DisplayID sharedDisplayID() override;
  void storeSharedDisplay(DisplayID id) override;

  // The picture's pixel size for a display of w x h points.
  static std::pair<int, int> pictureSize(int width, int height);
  // The display picture's encoding factors, tried in order until one fits
  // (protocol::LauncherReply::fitted).
  static constexpr double pictureFactors[] = {0.6, 0.4, 0.25};
  // JPEG of an image at a compression factor (0...1: the quality in
  // hundredths), through Qt's image writer; nothing when it fails.
  static std::optional<Bytes> jpeg(const QImage& image, double factor);
  static std::optional<Bytes> jpeg(const platform::capture::Image& image, double factor);

 private:
  // Online (within the first 32), active, not the stage, not a mirror of another.
  bool offered(DisplayID id, const std::vector<DisplayID>& online) const;

  platform::displays::Displays& displays_;
  platform::screens::Screens& screens_;
  platform::capture::ScreenCaptureKit& capture_;
  platform::defaults::UserDefaults& defaults_;
  platform::Runtime& runtime_;
};

}  // namespace brimlock::host
