#pragma once
// The process and the machine as the host sees them: environment, arguments,
// process id, the computer's name and the general pasteboard. (The user's
// preferred languages belong to the text lookup, protocol::TextBundle.)
//
// LinuxSystem reads the real process (the computer's name is the pretty host
// name, else the host name); SimSystem (platform/sim) is a view of the
// virtual Mac.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Subscription.hpp"

namespace platform::system {

// A child process run to its end: its exit status (-1 when a signal ended
// it) and everything it wrote to standard output.
struct ChildRun {
  int status = 0;
  std::string output;
};

// Runs `executable` with exactly `arguments` (no PATH search), environment,
// working folder, standard input and standard error inherited, standard
// output a pipe read to its end; then waits for it. None when it cannot be
// launched.
std::optional<ChildRun> runChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Starts `executable` with exactly `arguments` (no PATH search) in a session
// of its own, with the environment inherited, and does not wait for it: it
// may outlive this process. False when it cannot be launched.
bool spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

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
  // The machine's name on the local network, without ".local"; none when
  // the system has none.
  virtual std::optional<std::string> localHostName() const = 0;
  // Clears the general pasteboard and puts `text` on it as plain text.
  virtual void setPasteboardText(std::string text) = 0;

  // The secure random source: fills `bytes` from the system's default
  // generator; the status is 0 on success, another value when no random
  // bytes could be had (the buffer's contents are then undefined).
  virtual std::int32_t secureRandom(std::span<std::uint8_t> bytes) = 0;

  // --- files and child processes
  // The user's caches folder.
  virtual std::filesystem::path cachesDirectory() const = 0;
  // The system's version as it shows it (version and build).
  virtual std::string operatingSystemVersion() const = 0;
  // This process's own executable file; none when unknown.
  virtual std::optional<std::filesystem::path> executable() const = 0;
  // Runs a child process (runChild above).
  virtual std::optional<ChildRun> run(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments) {
    return runChild(executable, arguments);
  }
  // Starts a child process that may outlive this one (spawnDetached above).
  virtual bool spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    return spawnDetached(executable, arguments);
  }

  // --- the launcher
  // The folders installed applications lie in, in the order they are
  // searched: "/Applications", "/System/Applications",
  // "/System/Applications/Utilities" and the user's "Applications" folder.
  virtual std::vector<std::filesystem::path> applicationFolders() const = 0;
  // The Finder's bundle ("/System/Library/CoreServices/Finder.app").
  virtual std::filesystem::path finderBundle() const = 0;
  // The user's account picture as an encoded image; none without one.
  virtual std::optional<std::vector<std::uint8_t>> accountPicture() const = 0;

  // --- reduce motion (the accessibility display setting): views animate
  // nothing but the press dimming while it is on. The handler runs after
  // each change. Linux has no such setting: off, and never told.
  virtual bool reduceMotion() const { return false; }
  virtual Subscription observeReduceMotion(std::function<void()> /*handler*/) { return {}; }
};

// The Mac's application folders (the order above) under `root` ("/" on a
// Mac), the user's own under `home`.
std::vector<std::filesystem::path> macApplicationFolders(const std::filesystem::path& root,
                                                         const std::filesystem::path& home);

// The running process on Linux.
class LinuxSystem final : public System {
 public:
  LinuxSystem(int argc, char** argv);
  std::optional<std::string> environment(std::string_view name) const override;
  std::vector<std::string> arguments() const override { return arguments_; }
  int processIdentifier() const override;
  std::optional<std::string> computerName() const override;
  // The host name up to its first dot.
  std::optional<std::string> localHostName() const override;
  void setPasteboardText(std::string text) override { pasteboard_ = std::move(text); }
  // $XDG_CACHE_HOME, else ~/.cache.
  std::filesystem::path cachesDirectory() const override;
  // "Version <kernel release> (Build <kernel version>)".
  std::string operatingSystemVersion() const override;
  // /proc/self/exe.
  std::optional<std::filesystem::path> executable() const override;
  const std::string& pasteboardText() const { return pasteboard_; }
  std::int32_t secureRandom(std::span<std::uint8_t> bytes) override;
  // The Mac's folders under `macRoot`, the user's under $HOME (under
  // macRoot/Users/user once macRoot is set): Linux has no Mac folders of
  // its own, so a virtual Mac lays its applications out somewhere.
  std::vector<std::filesystem::path> applicationFolders() const override;
  std::filesystem::path finderBundle() const override;
  // ~/.face, the picture Linux desktops keep for the user.
  std::optional<std::vector<std::uint8_t>> accountPicture() const override;

  std::filesystem::path macRoot = "/";

 private:
  std::vector<std::string> arguments_;
  std::string pasteboard_;
};

}  // namespace platform::system
