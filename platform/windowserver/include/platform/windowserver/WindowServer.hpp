#pragma once
// The window server's window list, and its private calls (Symbols.hpp).
//
// The list is the window server's info dictionaries (one per window, front to
// back) under the keys below; any key may be missing or of another type, so
// readers check each one. windowList() is the typed reading of the on-screen
// or whole list that the permission probe uses.
//
// SimWindowServer (platform/sim) lists the virtual Mac's windows. As on the
// Mac, the name of another process's window is withheld unless screen
// recording has been granted to this process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/Value.hpp"
#include "platform/windowserver/Symbols.hpp"

namespace platform::windowserver {

// Window-list options (combined by addition, as the Mac's bit values).
inline constexpr std::uint32_t listOnScreenOnly = 1;
inline constexpr std::uint32_t listIncludingWindow = 8;  // only the window given as relativeTo
inline constexpr std::uint32_t listExcludeDesktopElements = 16;

// Info dictionary keys.
inline constexpr const char* windowNumberKey = "kCGWindowNumber";
inline constexpr const char* ownerPidKey = "kCGWindowOwnerPID";
inline constexpr const char* ownerNameKey = "kCGWindowOwnerName";
inline constexpr const char* nameKey = "kCGWindowName";
inline constexpr const char* layerKey = "kCGWindowLayer";
inline constexpr const char* boundsKey = "kCGWindowBounds";  // {"X", "Y", "Width", "Height"}
inline constexpr const char* alphaKey = "kCGWindowAlpha";
inline constexpr const char* onScreenKey = "kCGWindowIsOnscreen";

struct WindowInfo {
  std::uint32_t number = 0;
  std::optional<int> ownerPid{};
  std::string ownerName{};
  std::optional<std::string> name{};  // withheld without screen recording
  int layer = 0;
  bool onScreen = true;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // The info dictionaries of the windows the options select, front to back;
  // none when the window server answers nothing.
  virtual std::optional<defaults::Array> copyWindowInfo(std::uint32_t options, WindowNumber relativeTo) const = 0;
  // The private calls by name.
  virtual Symbols& privateCalls() = 0;

  // The on-screen (or every) window, desktop elements left out, front to
  // back: entries without a number are skipped; the owner's pid is absent
  // when the entry has none, a missing on-screen flag counts as the list's.
  std::vector<WindowInfo> windowList(bool onScreenOnly) const {
    std::vector<WindowInfo> list;
    auto info = copyWindowInfo(listExcludeDesktopElements + (onScreenOnly ? listOnScreenOnly : 0), 0);
    if (!info) return list;
    for (const auto& entry : *info) {
      const auto* keys = std::get_if<defaults::Dictionary>(&entry);
      if (!keys) continue;
      auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = keys->find(key);
        return it == keys->end() ? std::nullopt : it->second.as<std::int64_t>();
      };
      auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = keys->find(key);
        return it == keys->end() ? std::nullopt : it->second.as<std::string>();
      };
      auto number = integer(windowNumberKey);
      if (!number || *number < 0 || *number > UINT32_MAX) continue;
      WindowInfo w{.number = static_cast<std::uint32_t>(*number)};
      if (auto pid = integer(ownerPidKey); pid && *pid >= INT32_MIN && *pid <= INT32_MAX)
        w.ownerPid = static_cast<int>(*pid);
      w.ownerName = text(ownerNameKey).value_or("");
      w.name = text(nameKey);
      w.layer = static_cast<int>(integer(layerKey).value_or(0));
      auto on = keys->find(onScreenKey);
      w.onScreen = on != keys->end() && on->second.as<bool>() ? *on->second.as<bool>() : onScreenOnly;
      list.push_back(std::move(w));
    }
    return list;
  }
};

}  // namespace platform::windowserver
