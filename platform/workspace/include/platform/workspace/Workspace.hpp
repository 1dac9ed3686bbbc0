#pragma once
// The workspace: running applications, the one in front, opening URLs and
// files, the notices that an application came to the front or was launched,
// and the machine's sleep and wake notices.
//
// SimWorkspace (platform/sim) is a view of the virtual Mac. OwnCopiesWorkspace
// (below) lets the real process table answer for the host's own bundle
// identifier, so that copies of the host started on this machine see each
// other.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Subscription.hpp"

namespace platform::workspace {

class RunningApplication {
 public:
  virtual ~RunningApplication() = default;
  virtual int processIdentifier() const = 0;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual bool isTerminated() const = 0;
  // The polite request, which the application may refuse or delay.
  virtual bool terminate() = 0;
  virtual bool forceTerminate() = 0;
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

 private:
  Workspace& inner_;
  std::string own_;
};

// The processes of this user that run the executable file at `executable`:
// the same file (device and inode), by whatever path each process sees it.
std::vector<int> processesRunning(const std::string& executable);

}  // namespace platform::workspace
