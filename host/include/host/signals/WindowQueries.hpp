#pragma once
// Facts about other apps' windows that only the window server knows, read
// through its private calls: a window's minimum size, which windows are not
// wholly on the current spaces, a window's image without a capture session,
// and the accessibility call that gives a window element's number.
//
// Each group of calls is looked up by name once, on first use, and kept; a
// group counts only when all of its calls are found. Every query degrades
// quietly to its neutral answer: size (0, 0), all windows, no image. Main
// actor only, except the window capture: once canCaptureWindows() has looked
// its calls up on the main actor, captureWindowImage may run on any thread,
// so that no capture holds up the main actor.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/accessibility/Accessibility.hpp"
#include "platform/windowserver/Symbols.hpp"

namespace brimlock::host {

class WindowQueries final {
 public:
  // The process's queries, over `symbols` on the first call.
  static WindowQueries& shared(platform::windowserver::Symbols& symbols);
  explicit WindowQueries(platform::windowserver::Symbols& symbols) : symbols_(symbols) {}

  // The minimum size the window server holds for the window; (0, 0) when
  // unknown or outside 0...16384 (or not finite).
  platform::windowserver::Size windowSizeConstraint(std::uint32_t window);
  // Those of `windows` that are not wholly on the displays' current spaces.
  std::set<std::uint32_t> windowsOffCurrentSpaces(const std::vector<std::uint32_t>& windows);
  // Looks the capture calls up (once) and says whether both exist.
  bool canCaptureWindows();
  // One picture of the window; none unless the capture gives one that is not empty.
  std::optional<platform::windowserver::ImageRef> captureWindowImage(std::uint32_t window);
  // The call that gives a window element's number; none when missing.
  const std::optional<platform::accessibility::WindowNumberCall>& windowNumberCall();

 private:
  struct QueryGroup {
    platform::windowserver::MainConnectionID connection;
    platform::windowserver::WindowQueryWindows query;
    platform::windowserver::WindowQueryResultCopyWindows copyWindows;
    platform::windowserver::WindowIteratorAdvance advance;
    platform::windowserver::WindowIteratorGetConstraints constraints;
  };
  struct SpacesGroup {
    platform::windowserver::CopyManagedDisplaySpaces managedSpaces;
    platform::windowserver::CopySpacesForWindows windowSpaces;
    platform::windowserver::WindowIteratorGetWindowID windowID;
    platform::windowserver::WindowIteratorGetTags tags;
  };
  const std::optional<QueryGroup>& queryGroup();
  const std::optional<SpacesGroup>& spacesGroup();

  platform::windowserver::Symbols& symbols_;
  std::optional<std::optional<QueryGroup>> query_;
  std::optional<std::optional<SpacesGroup>> spaces_;
  std::mutex captureMutex_;  // guards the two below, which captures read from other threads
  std::optional<std::optional<platform::windowserver::HWCaptureWindowList>> capture_;
  std::optional<std::optional<platform::windowserver::MainConnectionID>> imageConnection_;
  std::optional<std::optional<platform::accessibility::WindowNumberCall>> windowNumber_;
};

}  // namespace brimlock::host
