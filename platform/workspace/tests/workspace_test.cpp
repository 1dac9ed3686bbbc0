// The host's own copies come from the process table: a forked copy of this
// executable is listed, asked to terminate, and counts as terminated once it
// has ended (even before it is reaped). Other bundle identifiers go to the
// inner workspace.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/workspace/Workspace.hpp"

namespace {

using namespace platform::workspace;

// A copy of this test started with the variable set only waits to be found.
const bool waitsAsACopy = [] {
  if (std::getenv("BRIMLOCK_WORKSPACE_TEST_COPY"))
    for (;;) ::pause();
  return false;
}();

class EmptyWorkspace final : public Workspace {
 public:
  int asked = 0;
  std::vector<std::shared_ptr<RunningApplication>> runningApplications(std::string_view) override {
    ++asked;
    return {};
  }
  bool open(std::string_view) override { return false; }
  platform::Subscription observeWillSleep(std::function<void()>) override { return {}; }
  platform::Subscription observeDidWake(std::function<void()>) override { return {}; }
  std::shared_ptr<RunningApplication> frontmostApplication() override { return nullptr; }
  std::shared_ptr<RunningApplication> runningApplication(int) override { return nullptr; }
  platform::Subscription observeDidActivateApplication(std::function<void()>) override { return {}; }
  platform::Subscription observeDidLaunchApplication(std::function<void()>) override { return {}; }
  std::vector<std::shared_ptr<RunningApplication>> allRunningApplications() override { return {}; }
  void openApplication(const std::string&, bool, OpenDone done) override { done(nullptr, "no applications here"); }
  Icon iconForFile(const std::string&) override { return {}; }
  bool isVoiceOverEnabled() const override { return false; }
  bool isSwitchControlEnabled() const override { return false; }
};

TEST(OwnCopiesWorkspace, ListsAndTerminatesACopyOfThisExecutable) {
  EmptyWorkspace inner;
  OwnCopiesWorkspace workspace(inner, "app.brimlock.host");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) ::pause();
  }

  auto apps = workspace.runningApplications("app.brimlock.host");
  auto find = [&](int pid) {
    auto it = std::find_if(apps.begin(), apps.end(), [pid](auto& a) { return a->processIdentifier() == pid; });
    return it == apps.end() ? nullptr : *it;
  };
  ASSERT_TRUE(find(::getpid())) << "this process is among the copies";
  auto copy = find(child);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->bundleIdentifier(), "app.brimlock.host");
  EXPECT_FALSE(copy->isTerminated());
  // Only the copy this test made is touched: parallel test runs are copies too.
  EXPECT_TRUE(copy->terminate());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!copy->isTerminated() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(copy->isTerminated()) << "an unreaped zombie counts as terminated";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(copy->isTerminated());

  EXPECT_EQ(inner.asked, 0);
  workspace.runningApplications("com.example.other");
  EXPECT_EQ(inner.asked, 1);
}

TEST(OwnCopiesWorkspace, FindsACopyThatSeesTheExecutableByAnotherPath) {
  // A hard link stands for the path another mount namespace gives the same
  // file: the copy's /proc/PID/exe names the link, not this executable.
  (void)waitsAsACopy;
  EmptyWorkspace inner;
  OwnCopiesWorkspace workspace(inner, "app.brimlock.host");
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error);
  const auto link = self.parent_path() / ("copy-" + std::to_string(::getpid()));
  std::filesystem::remove(link, error);
  std::filesystem::create_hard_link(self, link, error);
  if (error) GTEST_SKIP() << "no hard link beside the executable: " << error.message();

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("BRIMLOCK_WORKSPACE_TEST_COPY", "1", 1);
    ::execl(link.c_str(), link.c_str(), nullptr);
    ::_exit(127);
  }
  std::shared_ptr<RunningApplication> copy;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!copy && std::chrono::steady_clock::now() < deadline) {
    for (auto& app : workspace.runningApplications("app.brimlock.host"))
      if (app->processIdentifier() == child &&
          std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == link)
        copy = app;
    if (!copy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::filesystem::remove(link, error);
  ASSERT_TRUE(copy) << "the copy running by the other path is found";
  EXPECT_TRUE(copy->terminate());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
