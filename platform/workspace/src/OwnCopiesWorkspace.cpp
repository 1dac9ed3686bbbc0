/*
 * Copies are found by scanning /proc for processes whose executable is the same file, and each pid
 * found is wrapped in an object that signals it and rereads its state on every query. The list is
 * a snapshot: later copies appear only in a new call.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/workspace/Workspace.hpp"

namespace platform::workspace {

namespace {

// A process's state letter from /proc/<pid>/stat: the field after the
// parenthesised command name, which may itself hold spaces and parentheses.
char processState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  // In "42 (a) b) S 1" the last parenthesis is at index 8, so the state is at 10. A process that
  // is gone leaves the text empty and gives 0.
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

class ProcessCopy final : public RunningApplication {
 public:
  ProcessCopy(int pid, std::string bundle) : pid_(pid), bundle_(std::move(bundle)) {}
  int processIdentifier() const override { return pid_; }
  std::optional<std::string> bundleIdentifier() const override { return bundle_; }
  bool isTerminated() const override {
    char state = processState(pid_);
    return state == 0 || state == 'Z' || state == 'X';
  }
  // True means the signal was sent, not that the process has ended; isTerminated tells that.
  bool terminate() override { return ::kill(pid_, SIGTERM) == 0; }
  bool forceTerminate() override { return ::kill(pid_, SIGKILL) == 0; }

 private:
  int pid_;
  std::string bundle_;
};

}  // namespace

std::vector<int> processesRunning(const std::string& executable) {
  std::vector<int> pids;
  // The file itself, not its path: a copy started from another mount
  // namespace (another build root's session) sees the same file by another
  // path, or none at all from here.
  struct stat own{};
  if (::stat(executable.c_str(), &own) != 0) return pids;
  std::error_code error;
  const auto uid = ::getuid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    // Without this, /proc/self would pass the checks below and make stoi throw.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat seen{};
    // Inode numbers are unique only within one device, so both must match. A process that has just
    // ended fails the stat and is skipped.
    if (::stat((entry.path() / "exe").c_str(), &seen) != 0 || seen.st_dev != own.st_dev || seen.st_ino != own.st_ino)
      continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool sameUser = false;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) {
        // The first number is the real uid, as getuid gives: stoul skips the tab and stops after
        // 1000 in "Uid:\t1000\t1001".
        sameUser = std::stoul(line.substr(4)) == uid;
        break;
      }
    }
    if (sameUser) pids.push_back(std::stoi(name));
  }
  return pids;
}

OwnCopiesWorkspace::OwnCopiesWorkspace(Workspace& inner, std::string ownBundleIdentifier)
    : inner_(inner), own_(std::move(ownBundleIdentifier)) {}

std::vector<std::shared_ptr<RunningApplication>> OwnCopiesWorkspace::runningApplications(
    std::string_view bundleIdentifier) {
  if (bundleIdentifier != own_) return inner_.runningApplications(bundleIdentifier);
  std::vector<std::shared_ptr<RunningApplication>> apps;
  for (int pid : processesRunning("/proc/self/exe")) apps.push_back(std::make_shared<ProcessCopy>(pid, own_));
  return apps;
}

}  // namespace platform::workspace
