#pragma once
// The window server's private calls, reached by name at run time as on the
// Mac (where they are looked up with dlsym and may be missing on any given
// system). A lookup answers the call as a std::function of the shape declared
// below for its name, or nothing.
//
// SimSymbols (platform/sim) answers from the virtual Mac and can withhold any
// name, or the whole SkyLight image.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/defaults/Value.hpp"

namespace platform::windowserver {

using ConnectionID = std::uint32_t;
using WindowNumber = std::uint32_t;
using CGError = std::int32_t;

// The image of the private window-server framework.
inline constexpr std::string_view skyLightImage = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";

class Symbols {
 public:
  virtual ~Symbols() = default;
  // The call `name` among the images already loaded (`image` empty) or in the
  // image at that path, opened with immediate binding. Empty when the image
  // cannot be opened or has no such name.
  virtual std::any lookup(std::string_view name, std::string_view image = {}) = 0;
};

// The lookup typed as `Call`; none when missing or of another shape.
template <class Call>
std::optional<Call> lookup(Symbols& symbols, std::string_view name, std::string_view image = {}) {
  auto found = symbols.lookup(name, image);
  if (auto* call = std::any_cast<Call>(&found); call && *call) return *call;
  return std::nullopt;
}

// --- the connection: "SLSMainConnectionID", "CGSMainConnectionID"
using MainConnectionID = std::function<ConnectionID()>;

// --- notifications: "SLSRequestNotificationsForWindows", "SLSRegisterNotifyProc"
// The procedure runs on whatever thread the window server calls it from.
using NotifyProc = void (*)(std::uint32_t type, const void* data, std::size_t length, void* context);
using RequestNotificationsForWindows =
    std::function<CGError(ConnectionID, const WindowNumber* windows, std::int32_t count)>;
using RegisterNotifyProc = std::function<CGError(NotifyProc proc, std::uint32_t type, void* context)>;

// --- window queries: "SLSWindowQueryWindows", "SLSWindowQueryResultCopyWindows",
// "SLSWindowIteratorAdvance", "SLSWindowIteratorGetConstraints",
// "SLSWindowIteratorGetWindowID", "SLSWindowIteratorGetTags"
class QueryResult {
 public:
  virtual ~QueryResult() = default;
};
class WindowIterator {
 public:
  virtual ~WindowIterator() = default;
};
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
using WindowQueryWindows =
    std::function<std::shared_ptr<QueryResult>(ConnectionID, const std::vector<WindowNumber>& windows, int options)>;
using WindowQueryResultCopyWindows = std::function<std::shared_ptr<WindowIterator>(QueryResult&)>;
using WindowIteratorAdvance = std::function<bool(WindowIterator&)>;
using WindowIteratorGetConstraints = std::function<void(WindowIterator&, Size& first, Size& second, Size& third)>;
using WindowIteratorGetWindowID = std::function<WindowNumber(WindowIterator&)>;
using WindowIteratorGetTags = std::function<std::uint64_t(WindowIterator&)>;

// --- spaces: "SLSCopyManagedDisplaySpaces", "SLSCopySpacesForWindows"
// Property lists: none when the window server answers nothing.
using CopyManagedDisplaySpaces = std::function<std::optional<defaults::Value>(ConnectionID)>;
using CopySpacesForWindows =
    std::function<std::optional<defaults::Value>(ConnectionID, int mask, const std::vector<WindowNumber>& windows)>;

// --- window images: "CGSHWCaptureWindowList"
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4, rows top down
};
using ImageRef = std::shared_ptr<const Image>;
using HWCaptureWindowList = std::function<std::optional<std::vector<ImageRef>>(
    ConnectionID, const WindowNumber* windows, std::int32_t count, std::uint32_t options)>;

}  // namespace platform::windowserver
