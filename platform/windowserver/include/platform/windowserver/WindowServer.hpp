#pragma once
// The window server's window list, and its private calls (Symbols.hpp).
//
// SimWindowServer (platform/sim) lists the virtual Mac's windows. As on the
// Mac, the name of another process's window is withheld unless screen
// recording has been granted to this process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windowserver/Symbols.hpp"

namespace platform::windowserver {

struct WindowInfo {
  std::uint32_t number = 0;
  int ownerPid = 0;
  std::string ownerName{};
  std::optional<std::string> name{};  // withheld without screen recording
  int layer = 0;
  bool onScreen = true;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // Front to back.
  virtual std::vector<WindowInfo> windowList(bool onScreenOnly) const = 0;
  // The private calls by name.
  virtual Symbols& privateCalls() = 0;
};

}  // namespace platform::windowserver
