#pragma once
// Keyboard input sources: the selected one with its identifier and type, the
// current ASCII-capable keyboard layout, the enabled sources by identifier,
// selecting one, and the notice that the selected source changed.
//
// SimInputSources (platform/sim) keeps the sources in the virtual Mac.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Subscription.hpp"

namespace platform::inputsources {

// Source types.
inline constexpr std::string_view keyboardLayout = "keyboardLayout";
inline constexpr std::string_view keyboardInputMethod = "keyboardInputMethod";
inline constexpr std::string_view keyboardInputMode = "keyboardInputMode";

struct SourceInfo {
  std::optional<std::string> id;
  std::optional<std::string> type;
};

class InputSources {
 public:
  virtual ~InputSources() = default;
  // The selected keyboard input source; none when the system reports none.
  virtual std::optional<SourceInfo> current() const = 0;
  // The identifier of the current ASCII-capable keyboard layout, if any.
  virtual std::optional<std::string> currentASCIICapableLayout() const = 0;
  // Identifiers of the enabled (not merely installed) sources with this ID.
  virtual std::vector<std::string> enabledSources(std::string_view id) const = 0;
  virtual void select(std::string_view id) = 0;
  // The selected keyboard input source changed (delivered on the main actor).
  virtual Subscription observeSelectedChanged(std::function<void()> handler) = 0;
};

}  // namespace platform::inputsources
