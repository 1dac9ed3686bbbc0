#pragma once
// The workspace: running applications, the one in front, opening URLs and
// files, the notices that an application came to the front or was launched,
// and the machine's sleep and wake notices.
//
// SimWorkspace (platform/sim) is a view of the virtual Mac. OwnCopiesWorkspace
// (below) lets the real process table answer for the host's own bundle
// identifier, so that copies of the host started on this machine see each
// other.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Subscription.hpp"

namespace platform::workspace {

// Whether an app shows in the Dock and may come to the front (regular), only
// comes forward for its windows (accessory) or never does (prohibited).
enum class ActivationPolicy { regular, accessory, prohibited };

class RunningApplication {
 public:
  virtual ~RunningApplication() = default;
  virtual int processIdentifier() const = 0;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual bool isTerminated() const = 0;
  // The polite request, which the application may refuse or delay.
  virtual bool terminate() = 0;
  virtual bool forceTerminate() = 0;

  // --- what the launcher reads of an app; neutral answers where a kind of
  // app cannot tell
  // The app's name in the user's language; none when it has none.
  virtual std::optional<std::string> localizedName() const { return std::nullopt; }
  // The path of the app's bundle (its bundle URL); none without a bundle.
  virtual std::optional<std::string> bundlePath() const { return std::nullopt; }
  virtual std::optional<std::chrono::system_clock::time_point> launchDate() const { return std::nullopt; }
  virtual ActivationPolicy activationPolicy() const { return ActivationPolicy::regular; }
  virtual bool isHidden() const { return false; }
  // The app has finished launching (its first windows may still be coming otherwise).
  virtual bool isFinishedLaunching() const { return true; }
  // The app is the active (front) one.
  virtual bool isActive() const { return false; }
  // Brings the app to the front, without options; false when refused.
  virtual bool activate() { return false; }
  // Shows a hidden app's windows again; false when refused.
  virtual bool unhide() { return false; }
};

// An app's icon at its largest representation: premultiplied RGBA, rows top down.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba{};
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // The running applications with this bundle identifier (this process included).
  virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications(std::string_view bundleIdentifier) = 0;
  // Opens a URL (web, mail or file URL) with its default application.
  virtual bool open(std::string_view url) = 0;
  // The machine is about to sleep / has woken; handlers run on the main actor.
  virtual Subscription observeWillSleep(std::function<void()> handler) = 0;
  virtual Subscription observeDidWake(std::function<void()> handler) = 0;

  // The application in front, and the running application of a process; none when there is none.
  virtual std::shared_ptr<RunningApplication> frontmostApplication() = 0;
  virtual std::shared_ptr<RunningApplication> runningApplication(int pid) = 0;
  // Some application came to the front / was launched (from any sender);
  // handlers run on the main actor.
  virtual Subscription observeDidActivateApplication(std::function<void()> handler) = 0;
  virtual Subscription observeDidLaunchApplication(std::function<void()> handler) = 0;

  // Brings this application to the front, ignoring the one in front now.
  virtual void activateSelf() {}
  // Selects the file or bundle at `path` in a file-viewer (Finder) window.
  virtual void revealInFileViewer(const std::filesystem::path& /*path*/) {}
  // --- the launcher
  // Every running application, in the system's order.
  virtual std::vector<std::shared_ptr<RunningApplication>> allRunningApplications() = 0;
  // Opens the application whose bundle is at `path` (activating it when
  // asked); `done` gets the application now serving it, or an error text.
  // It runs later (never inside the call), on the main actor.
  using OpenDone = std::function<void(std::shared_ptr<RunningApplication> app, std::optional<std::string> error)>;
  virtual void openApplication(const std::string& path, bool activates, OpenDone done) = 0;
  // The icon the Finder shows for the file at `path` (a generic one for an unknown file).
  virtual Icon iconForFile(const std::string& path) = 0;
  // Assistive technologies the user runs.
  virtual bool isVoiceOverEnabled() const = 0;
  virtual bool isSwitchControlEnabled() const = 0;
};

// Answers runningApplications(ownBundleIdentifier) from the process table:
// every process of this user that runs the same executable file as this one
// (this process included), also one started from another mount namespace; terminate sends SIGTERM, forceTerminate
// SIGKILL, and a process counts as terminated once it is gone or a zombie. Everything else goes to `inner`.
class OwnCopiesWorkspace final : public Workspace {
 public:
  OwnCopiesWorkspace(Workspace& inner, std::string ownBundleIdentifier);
  std::vector<std::shared_ptr<RunningApplication>> runningApplications(std::string_view bundleIdentifier) override;
  bool open(std::string_view url) override { return inner_.open(url); }
  Subscription observeWillSleep(std::function<void()> handler) override {
    return inner_.observeWillSleep(std::move(handler));
  }
  Subscription observeDidWake(std::function<void()> handler) override {
    return inner_.observeDidWake(std::move(handler));
  }
  std::shared_ptr<RunningApplication> frontmostApplication() override { return inner_.frontmostApplication(); }
  std::shared_ptr<RunningApplication> runningApplication(int pid) override { return inner_.runningApplication(pid); }
  Subscription observeDidActivateApplication(std::function<void()> handler) override {
    return inner_.observeDidActivateApplication(std::move(handler));
  }
  Subscription observeDidLaunchApplication(std::function<void()> handler) override {
    return inner_.observeDidLaunchApplication(std::move(handler));
  }
  void activateSelf() override { inner_.activateSelf(); }
  void revealInFileViewer(const std::filesystem::path& path) override { inner_.revealInFileViewer(path); }
  std::vector<std::shared_ptr<RunningApplication>> allRunningApplications() override {
    return inner_.allRunningApplications();
  }
  void openApplication(const std::string& path, bool activates, OpenDone done) override {
    inner_.openApplication(path, activates, std::move(done));
  }
  Icon iconForFile(const std::string& path) override { return inner_.iconForFile(path); }
  bool isVoiceOverEnabled() const override { return inner_.isVoiceOverEnabled(); }
  bool isSwitchControlEnabled() const override { return inner_.isSwitchControlEnabled(); }

 private:
  Workspace& inner_;
  std::string own_;
};

// The processes of this user that run the executable file at `executable`:
// the same file (device and inode), by whatever path each process sees it.
std::vector<int> processesRunning(const std::string& executable);

}  // namespace platform::workspace
