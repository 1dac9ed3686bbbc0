// The stand-ins agree because they are views of one world: an app asked to
// quit later is gone on the world's clock; window names of other processes are
// withheld until screen recording is granted; a notice replaces the shown one
// with its identifier; locking posts the distributed lock notice.

#include <gtest/gtest.h>

#include "platform/sim/SimDevices.hpp"
#include "platform/sim/SimNotifications.hpp"
#include "platform/sim/SimWorkspace.hpp"

namespace {

using namespace platform::sim;
using namespace std::chrono_literals;

TEST(SimWorkspace, AppsQuitAsScriptedOnTheWorldsClock) {
  Mac mac;
  Duration now{0};
  // The clock reads the local by reference, so assigning to it moves the world's time without any
  // waiting.
  mac.setClock([&] { return now; });
  mac.launch({.pid = 10, .bundleIdentifier = "app.x", .name = "X"});
  mac.launch({.pid = 11,
              .bundleIdentifier = "app.x",
              .name = "X",
              .onTerminate = App::OnTerminate::quitAfterDelay,
              .quitDelay = 2s});
  mac.launch({.pid = 12, .bundleIdentifier = "app.x", .name = "X", .onTerminate = App::OnTerminate::ignore});
  SimWorkspace workspace(mac);

  // The handles come in launch order, so indexes 0, 1 and 2 are the apps that quit at once, after
  // 2 s and not at all. They are kept through the whole test to show that a handle outlives its
  // app.
  auto apps = workspace.runningApplications("app.x");
  ASSERT_EQ(apps.size(), 3u);
  for (auto& a : apps) a->terminate();
  EXPECT_TRUE(apps[0]->isTerminated());
  EXPECT_FALSE(apps[1]->isTerminated());
  now = 2s;
  // Asked at 0 s with a delay of 2 s, the app is due at 2 s, and reaching that time exactly is
  // enough. No call but isTerminated is needed to apply the quit.
  EXPECT_TRUE(apps[1]->isTerminated());
  EXPECT_FALSE(apps[2]->isTerminated());
  EXPECT_TRUE(apps[2]->forceTerminate());
  EXPECT_TRUE(apps[2]->isTerminated() && mac.app(12)->forced);
  EXPECT_TRUE(workspace.runningApplications("app.x").empty());
}

TEST(SimWindowServer, OtherProcessesWindowNamesNeedScreenRecording) {
  Mac mac;
  mac.ownPid = 1;
  mac.launch({.pid = 1, .bundleIdentifier = "app.self", .name = "Self"});
  mac.launch({.pid = 2, .bundleIdentifier = "app.other", .name = "Other"});
  // The first window belongs to another process and the second to this one; the list keeps that
  // order.
  mac.windows = {{.number = 5, .ownerPid = 2, .name = "Report"}, {.number = 6, .ownerPid = 1, .name = "Mine"}};
  SimWindowServer server(mac);
  SimPermissions permissions(mac);

  mac.screenRecording = ScreenRecording::missing;
  auto list = server.windowList(true);
  // The name is absent rather than empty, since the key was left out of the window's dictionary.
  EXPECT_EQ(list[0].name, std::nullopt);
  EXPECT_EQ(list[1].name, "Mine");
  EXPECT_FALSE(permissions.screenCapturePreflight());

  // In this state the two answers differ: names are already visible while the preflight still says
  // no.
  mac.screenRecording = ScreenRecording::grantedNeedsRelaunch;
  EXPECT_EQ(server.windowList(true)[0].name, "Report");
  EXPECT_FALSE(permissions.screenCapturePreflight());
  mac.screenRecording = ScreenRecording::granted;
  EXPECT_TRUE(permissions.screenCapturePreflight());
}

TEST(SimNotifications, OneNoticePerIdentifierAndLockNotices) {
  Mac mac;
  SimUserNotifications center(mac);
  center.add({"host.connection", "a", "1"});
  center.add({"host.pairing", "b", "2"});
  center.add({"host.connection", "c", "3"});
  // The third request erases "a" and is appended, which leaves "b" and then "c". That is why the
  // replacement is found at index 1.
  ASSERT_EQ(mac.notices.size(), 2u);
  EXPECT_EQ(mac.notices[1].title, "c");
  center.removeDelivered({"host.connection"});
  ASSERT_EQ(mac.notices.size(), 1u);
  EXPECT_EQ(mac.notices[0].identifier, "host.pairing");

  SimDistributedNotifications distributed(mac);
  std::vector<std::string> heard;
  auto a = distributed.observe("com.apple.screenIsLocked", [&] { heard.push_back("locked"); });
  auto b = distributed.observe("com.apple.screenIsUnlocked", [&] { heard.push_back("unlocked"); });
  mac.setLocked(true);
  // Locking again while locked changes nothing and must post no second notice, so "locked" is
  // heard once.
  mac.setLocked(true);
  mac.setLocked(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"locked", "unlocked"}));
}

}  // namespace
