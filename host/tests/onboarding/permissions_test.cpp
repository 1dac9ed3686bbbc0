// The permission probes: the Screen Recording status from the window list,
// the audio-capture probe, the Settings links, and the relaunch, also once
// for real: a shell that outlives its parent starts a new executable whose
// path holds spaces and quotes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../HostWorld.hpp"
#include "host/onboarding/HostPermissions.hpp"

namespace brimlock::host {
namespace {

using platform::defaults::Dictionary;
using Status = HostPermissions::Status;
namespace ws = platform::windowserver;

// Launches the Dock and Safari under fixed process numbers, so that the window entries below can
// name their owners as 102 and 103. The application itself is 500.
struct Probes : ::testing::Test {
  Probes() {
    w.mac.launch({.pid = 102, .bundleIdentifier = "com.apple.dock", .name = "Dock"});
    w.mac.launch({.pid = 103, .bundleIdentifier = "com.apple.Safari", .name = "Safari"});
  }
  testing::HostWorld w;
};

// A window proves the grant when it has a name and its owner is a known, foreign process. Our own
// windows, the window server's and the Dock's prove nothing, since their names can be read without
// the permission.
TEST_F(Probes, AWindowOfAnotherAppWithANameProvesTheGrant) {
  struct Case {
    const char* name;
    Dictionary window;
    // What counts is that the name is present, not what it says: the third row has an empty name
    // and still passes.
    bool reveals;
  } cases[] = {
      {"a foreign named window", {{ws::ownerPidKey, 103}, {ws::ownerNameKey, "Safari"}, {ws::nameKey, "Start"}}, true},
      {"a missing owner name passes", {{ws::ownerPidKey, 103}, {ws::nameKey, "Start"}}, true},
      {"an owner name of another type passes",
       {{ws::ownerPidKey, 103}, {ws::ownerNameKey, 7}, {ws::nameKey, ""}},
       true},
      {"our own window", {{ws::ownerPidKey, 500}, {ws::ownerNameKey, "Tovik"}, {ws::nameKey, "Tovik"}}, false},
      {"the window server's",
       {{ws::ownerPidKey, 88}, {ws::ownerNameKey, "Window Server"}, {ws::nameKey, "Menubar"}},
       false},
      {"the Dock's, by bundle not by name",
       {{ws::ownerPidKey, 102}, {ws::ownerNameKey, "Docky"}, {ws::nameKey, "Dock"}},
       false},
      {"a Dock-named window of another app",
       {{ws::ownerPidKey, 103}, {ws::ownerNameKey, "Dock"}, {ws::nameKey, "x"}},
       true},
      {"no owner pid", {{ws::ownerNameKey, "Safari"}, {ws::nameKey, "Start"}}, false},
      {"an owner pid of another type", {{ws::ownerPidKey, "103"}, {ws::nameKey, "Start"}}, false},
      {"an owner pid beyond 32 bits", {{ws::ownerPidKey, std::int64_t{1} << 33}, {ws::nameKey, "Start"}}, false},
      {"no name", {{ws::ownerPidKey, 103}, {ws::ownerNameKey, "Safari"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 500 is passed as our own process, which rules out the fourth row. The workspace turns an
    // owner's number into its bundle, so the Dock is recognised even when its window claims the
    // owner "Docky", and Safari is accepted even when it claims "Dock".
    EXPECT_EQ(HostPermissions::revealsWindowName(c.window, 500, w.workspace), c.reveals);
    // The same entry as the whole window list, before the preflight says yes.
    w.mac.screenRecording = platform::sim::ScreenRecording::grantedNeedsRelaunch;
    // One window whose own owner is 1; the loop below replaces its details with those of the row.
    w.mac.windows = {{.number = 9, .ownerPid = 1}};
    Dictionary entry = c.window;
    entry.emplace(ws::windowNumberKey, 9);
    // Starts with all three keys withheld and gives back just those the row holds. For "no name"
    // the owner's number and name are restored and the name key stays missing, so the list does
    // not fill in what the row leaves out.
    w.mac.windows[0].infoMissing = {ws::ownerPidKey, ws::ownerNameKey, ws::nameKey};
    for (const auto& [key, value] : c.window) {
      w.mac.windows[0].infoMissing.erase(key);
      w.mac.windows[0].infoOverrides.insert_or_assign(key, value);
    }
    // The virtual Mac shows names here while its preflight still says no. A revealing window
    // therefore means that the grant exists and waits for a relaunch; any other entry leaves it
    // missing.
    EXPECT_EQ(HostPermissions::screenCaptureStatus(w.platform), c.reveals ? Status::needsRelaunch : Status::missing);
    w.mac.screenRecording = platform::sim::ScreenRecording::granted;
    // The window list is unchanged, so even the rows that reveal nothing give granted.
    EXPECT_EQ(HostPermissions::screenCaptureStatus(w.platform), Status::granted) << "the preflight decides first";
  }
}

// Both windows have names, but the virtual Mac withholds them without the grant. The second status
// shows the same list with the names readable.
TEST_F(Probes, WithoutTheGrantNamesAreWithheldAndTheStatusIsMissing) {
  w.mac.screenRecording = platform::sim::ScreenRecording::missing;
  w.mac.windows = {{.number = 11, .ownerPid = 103, .name = "Start"}, {.number = 1, .ownerPid = 102, .name = "Dock"}};
  EXPECT_EQ(HostPermissions::screenCaptureStatus(w.platform), Status::missing);
  w.mac.screenRecording = platform::sim::ScreenRecording::grantedNeedsRelaunch;
  EXPECT_EQ(HostPermissions::screenCaptureStatus(w.platform), Status::needsRelaunch);
  w.mac.windows.erase(w.mac.windows.begin());  // only the Dock's is left
  // The grant still exists, but the Dock's window is no evidence of it, so the probe has to answer
  // missing.
  EXPECT_EQ(HostPermissions::screenCaptureStatus(w.platform), Status::missing);
}

// Three answers from the version, the preflight value and the presence of a request function. The
// first two depend on the version; whether audio is undetermined does not.
TEST_F(Probes, AudioCaptureByVersionAndPreflight) {
  struct Case {
    const char* version;
    // In a supported system 0 gives granted and 2 undetermined. Values such as 1 or the unknown 7
    // are plainly missing, and no value means that there is no preflight to call.
    std::optional<int> preflight;
    bool requestable;
    // Needs both 14.2 or later and a preflight; a missing request function does not matter, as the
    // sixth row shows.
    bool available;
    // Where the permission does not exist the status is granted, so that nothing waits for it: the
    // 14.1 row gives granted although its preflight value is 2.
    Status status;
    // True only for the value 2 together with a request function, since only then can a prompt
    // still be raised.
    bool undetermined;
  } cases[] = {
      {"Version 14.1 (Build 23B74)", 2, true, false, Status::granted, true},
      {"Version 14.2 (Build 23C64)", 0, true, true, Status::granted, false},
      {"Version 14.5 (Build 23F79)", 1, true, true, Status::missing, false},
      {"Version 15.0 (Build 24A335)", 2, true, true, Status::missing, true},
      {"Version 15.0 (Build 24A335)", 7, true, true, Status::missing, false},
      {"Version 15.0 (Build 24A335)", 2, false, true, Status::missing, false},
      {"Version 15.0 (Build 24A335)", std::nullopt, false, false, Status::granted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " preflight " + (c.preflight ? std::to_string(*c.preflight) : "none"));
    w.mac.osVersion = c.version;
    w.mac.audioCapture = c.preflight;
    w.mac.audioRequestAvailable = c.requestable;
    EXPECT_EQ(HostPermissions::audioCaptureAvailable(w.system, w.permissions), c.available);
    EXPECT_EQ(HostPermissions::audioCaptureStatus(w.system, w.permissions), c.status);
    EXPECT_EQ(HostPermissions::audioCaptureUndetermined(w.permissions), c.undetermined);
  }
}

// Screen Recording and audio share one pane. The notification link carries the bundle identifier,
// so it opens the application's own entry.
TEST_F(Probes, SettingsLinksOpenTheirPanes) {
  for (auto [permission, url] : {
           std::pair{HostPermission::accessibility,
                     "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
           std::pair{HostPermission::screen,
                     "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
           std::pair{HostPermission::audio,
                     "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
           std::pair{HostPermission::network,
                     "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"},
           std::pair{HostPermission::notices,
                     "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=app.brimlock.host"},
       }) {
    HostPermissions::openSettings(permission, w.workspace, w.bundle);
    // Opened links are appended to a list, so the last one belongs to this round.
    EXPECT_EQ(w.mac.openedURLs.back(), url);
  }
  w.bundle.info.erase("CFBundleIdentifier");
  HostPermissions::openSettings(HostPermission::notices, w.workspace, w.bundle);
  // Without an identifier the link is still opened, with an empty id.
  EXPECT_EQ(w.mac.openedURLs.back(), "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=");
  EXPECT_EQ(w.mac.frontmostPid, platform::sim::Mac::systemSettingsPid) << "System Settings came to the front";
}

// In `sh -c script sh 4321 path` the shell takes the second "sh" as $0, the process number as $1
// and the path as $2. The quotes, the $HOME and the apostrophe in this path are thus data and are
// not parsed as script.
TEST_F(Probes, TheRelaunchPassesPidAndPathAsArguments) {
  const std::string path = R"(/Applications/My "Tovik" $HOME's copy/tovik-host)";
  const auto args = HostPermissions::relaunchArguments(4321, path);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], "-c");
  // Searching the script for both values guards against building them into its text, which would
  // break on a path like this one.
  EXPECT_EQ(args[1].find("4321"), std::string::npos) << "the script text holds neither pid";
  EXPECT_EQ(args[1].find("Tovik"), std::string::npos) << "nor path";
  EXPECT_EQ(args[2], "sh");
  EXPECT_EQ(args[3], "4321");
  EXPECT_EQ(args[4], path) << "the path unchanged";

  w.mac.executable = path;
  HostPermissions::relaunchApp(w.system, w.application);
  ASSERT_EQ(w.mac.spawned.size(), 1u);
  // The record starts with the program, followed by the same arguments as above but with 500, the
  // virtual application's own number.
  EXPECT_EQ(w.mac.spawned[0], (std::vector<std::string>{"/bin/sh", "-c", args[1], "sh", "500", path}));
  EXPECT_EQ(w.application.terminateRequests, 1);
  // Without a known executable nothing is started, but the application still ends.
  w.mac.executable.reset();
  HostPermissions::relaunchApp(w.system, w.application);
  EXPECT_EQ(w.mac.spawned.size(), 1u);
  // Two requests but one spawn: the second call had no path to start.
  EXPECT_EQ(w.application.terminateRequests, 2);
}

// Uses real processes and the real clock. A forked child plays the application, asks for its own
// relaunch and exits; the test then waits for the file that the relaunched script leaves behind.
TEST(Relaunch, ANewExecutableStartsAfterItsParentHasGone) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / R"(it's a "new" $copy)";
  // A marker left by an earlier run would satisfy the wait below at once.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto app = folder / "tovik host";
  const auto marker = folder / "started";
  {
    // The inner block closes the file before it is run; until then the text may not be written
    // out, and a system may refuse to execute a file that is open for writing.
    std::ofstream script(app);
    // The script finds its folder from $0, so the marker turns up in the expected place only if
    // the path arrived whole.
    script << "#!/bin/sh\necho \"$PPID\" > \"$(dirname \"$0\")/started\"\n";
  }
  // A newly written file is not executable, and the relaunch runs it directly.
  std::filesystem::permissions(app, std::filesystem::perms::owner_all);
  // The parent: starts the relaunch for itself, then ends before it can run.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  // In the child, getpid() is the number the relaunch has to wait for. _exit() leaves without
  // running the test program's exit handlers or flushing its copied buffers, and its code tells
  // the parent whether the spawn worked.
  if (parent == 0) {
    const bool spawned =
        platform::system::spawnDetached("/bin/sh", HostPermissions::relaunchArguments(::getpid(), app.string()));
    ::_exit(spawned ? 0 : 1);
  }
  int status = 0;
  // Also reaps the child. Until then it would remain as a zombie and its process number would
  // still exist.
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A real process on the real clock: wait for its mark, at most 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Looks every 20 ms and stops at the deadline, so a relaunch that does not happen fails the
  // check below and does not hang the test.
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the executable at the path with spaces and quotes ran";
}

}  // namespace
}  // namespace brimlock::host
