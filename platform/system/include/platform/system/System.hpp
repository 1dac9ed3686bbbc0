#pragma once
// The process and the machine as the host sees them: environment, arguments,
// process id, the computer's name and the general pasteboard. (The user's
// preferred languages belong to the text lookup, protocol::TextBundle.)
//
// LinuxSystem reads the real process (the computer's name is the pretty host
// name, else the host name); SimSystem (platform/sim) is a view of the
// virtual Mac.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Subscription.hpp"

namespace platform::system {

class System {
 public:
  virtual ~System() = default;
  // The value of an environment variable; an empty value is a value.
  virtual std::optional<std::string> environment(std::string_view name) const = 0;
  // The whole argument list, the executable's own path first.
  virtual std::vector<std::string> arguments() const = 0;
  virtual int processIdentifier() const = 0;
  // The computer's name as the user set it; none when the system has none.
  virtual std::optional<std::string> computerName() const = 0;
  // Clears the general pasteboard and puts `text` on it as plain text.
  virtual void setPasteboardText(std::string text) = 0;

  // --- reduce motion (the accessibility display setting): views animate
  // nothing but the press dimming while it is on. The handler runs after
  // each change. Linux has no such setting: off, and never told.
  virtual bool reduceMotion() const { return false; }
  virtual Subscription observeReduceMotion(std::function<void()> /*handler*/) { return {}; }
};

// The running process on Linux.
class LinuxSystem final : public System {
 public:
  LinuxSystem(int argc, char** argv);
  std::optional<std::string> environment(std::string_view name) const override;
  std::vector<std::string> arguments() const override { return arguments_; }
  int processIdentifier() const override;
  std::optional<std::string> computerName() const override;
  void setPasteboardText(std::string text) override { pasteboard_ = std::move(text); }
  const std::string& pasteboardText() const { return pasteboard_; }

 private:
  std::vector<std::string> arguments_;
  std::string pasteboard_;
};

}  // namespace platform::system
