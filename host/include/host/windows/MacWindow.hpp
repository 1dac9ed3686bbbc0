#pragma once
// The Mac's windows as plain records, read from the window server's info
// dictionaries, and the operations that tie a window to its accessibility
// element and back.
//
// An entry becomes a record only when its owner pid and number read, its
// layer is 0 (the normal window layer), its bounds read as a rectangle of at
// least 60 x 40 points and its alpha, when it is a number, is above 0. A
// missing on-screen flag counts as on screen exactly in an on-screen-only
// list. Frames are compared with isNear: every edge within less than 2
// points, the one tolerance between accessibility and window-server frames.
//
// Everything fails quietly (empty or absent) and runs on the caller's thread
// (the main actor), except titles(), which reads each process off it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "brimlock/bytes.hpp"
#include "host/windows/AXUIElement.hpp"
#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/defaults/Value.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/windowserver/Symbols.hpp"
#include "platform/windowserver/WindowServer.hpp"

class QImage;

namespace brimlock::host {

class PhoneStage;

// The two frames agree: |dx|, |dy|, |dw| and |dh| each below 2 points.
bool isNear(const platform::displays::Rect& a, const platform::displays::Rect& b);

struct MacWindow {
  using Rect = platform::displays::Rect;
  using WindowServer = platform::windowserver::WindowServer;

  // The list options used here.
  static constexpr std::uint32_t onScreenList = 17;  // on screen only, no desktop elements
  static constexpr std::uint32_t allList = 16;       // every window of every space, no desktop elements
  static constexpr std::uint32_t oneWindow = 8;      // only the window given as relativeTo

  std::uint32_t number = 0;
  std::int32_t pid = 0;
  std::string title{};
  Rect frame{};
  bool onScreen = true;

  friend bool operator==(const MacWindow&, const MacWindow&) = default;

  // --- the window server's side
  // One info dictionary as a record (the rules above); none when refused.
  static std::optional<MacWindow> parse(const platform::defaults::Value& info, bool onScreen);
  // The list in the window server's order, unparsable entries left out.
  static std::vector<MacWindow> list(const WindowServer& server, std::uint32_t options, std::uint32_t relativeTo);
  // The window with this number and owner.
  static std::optional<MacWindow> lookup(const WindowServer& server, std::uint32_t number, std::int32_t pid);
  // Where an app's window may be looked for: the on-screen list; or, including
  // off-screen windows, those on screen and the titled ones of 100 x 100 or more.
  static std::vector<MacWindow> candidates(const WindowServer& server, bool includingOffscreen);
  // Every window number listed, without any filter.
  static std::set<std::uint32_t> allNumbers(const WindowServer& server);
  // Windows of at least 100 x 100 points, on screen or not.
  static std::vector<MacWindow> largeWindows(const WindowServer& server);

  // --- matching
  // This window's element in its app: by number first, then by one window and
  // one element in the same place, then by the title among same-place ones;
  // any ambiguity gives none.
  std::optional<AXUIElement> element(const AXUIElement& app, const WindowServer& server,
                                     const WindowNumberCall& call) const;
  // The same, looking among off-screen windows only while the launcher's
  // phone stage exists.
  std::optional<AXUIElement> element(const AXUIElement& app, const std::weak_ptr<PhoneStage>& stage,
                                     const WindowServer& server, const WindowNumberCall& call) const;
  // The app's front standard window (dialogs and sheets are passed over).
  static std::optional<MacWindow> frontWindow(std::int32_t pid, const AXUIElement& app, const WindowServer& server,
                                              const WindowNumberCall& call);
  // Window number -> accessibility title of the windows of these processes
  // (each read once, in a task of its own off the main actor, with a 1 s
  // messaging timeout); windows of subrole "AXUnknown" left out; the first
  // answer for a number stays.
  static QCoro::Task<std::map<std::uint32_t, std::string>> titles(
      std::vector<std::int32_t> pids, platform::accessibility::Accessibility& accessibility, WindowNumberCall call,
      platform::Runtime& runtime = platform::Runtime::current());

  // --- thumbnails (long side at most 480 pixels, never enlarged, JPEG at
  // quality 65, 38, then 20: the first of at most 36864 bytes)
  // The first of encode(0.65), encode(0.38), encode(0.2) of at most 36864 bytes.
  static std::optional<Bytes> jpegLadder(const std::function<std::optional<Bytes>(double quality)>& encode);
  // The thumbnail's pixel size for an image of w x h.
  static std::pair<int, int> thumbnailSize(int width, int height);
  // A rendered window image scaled smoothly onto black; none when no quality fits.
  static std::optional<Bytes> thumbnailJPEG(const platform::windowserver::Image& image);
  static std::optional<Bytes> thumbnailJPEG(const QImage& image);
  // A screenshot of the window alone at the thumbnail size, encoded as it
  // comes; the capture's error as it comes.
  static QCoro::Task<std::expected<std::optional<Bytes>, platform::capture::Error>> screenshotJPEG(
      platform::capture::ScreenCaptureKit& capture, platform::capture::SCWindow window,
      platform::Runtime& runtime = platform::Runtime::current());
};

}  // namespace brimlock::host
