#pragma once
// The virtual Mac: one world model that every stand-in of platform/ reads and
// changes, so that the stand-ins agree with each other. Tests build their own
// world in a few lines; the default run of the host starts on a small
// scripted one (scriptedMac()).
//
// The world keeps time through a clock function (the runtime's clock in tests,
// so that a scripted app that quits after 2 s does so in virtual time).
// Everything here is used on the main actor only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/defaults/Value.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/sim/Display.hpp"
#include "platform/system/Subscription.hpp"

namespace platform::sim {

using Duration = std::chrono::nanoseconds;

// An application running on the virtual Mac.
struct App {
  // What the app does when asked politely to terminate.
  enum class OnTerminate { quit, quitAfterDelay, ignore };

  int pid = 0;
  std::optional<std::string> bundleIdentifier{};
  std::string name{};
  OnTerminate onTerminate = OnTerminate::quit;
  Duration quitDelay{0};
  std::optional<Duration> quitsAt{};  // on the world's clock, once asked
  bool terminated = false;
  bool forced = false;
  int terminateRequests = 0;
  // --- what the workspace tells of it
  std::optional<std::string> bundlePath{};
  std::optional<std::chrono::system_clock::time_point> launchDate{};
  int activationPolicy = 0;  // 0 regular, 1 accessory, 2 prohibited
  bool hidden = false;
  std::optional<Duration> launchingUntil{};  // still launching before this (on the clock)
  bool finishedLaunching(Duration now) const { return !launchingUntil || now >= *launchingUntil; }
};

// An app's icon (premultiplied RGBA, rows top down).
struct FileIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba{};
};

struct Window {
  std::uint32_t number = 0;
  int ownerPid = 0;
  std::string name{};
  int layer = 0;
  bool onScreen = true;

  // Where the capture fake draws it: global points, and its fill colour.
  displays::Rect frame{};
  Colour fill{200, 200, 200};

  // --- the window server's info dictionary beyond the fields above
  std::optional<double> alpha{};  // "kCGWindowAlpha" (absent: no such key)
  bool onScreenKeyMissing = false;
  // Keys given another value (or type) than the fields make.
  std::map<std::string, defaults::Value, std::less<>> infoOverrides{};
  std::set<std::string, std::less<>> infoMissing{};  // keys left out

  // --- how it takes the frames and states set through its accessibility
  // element (AccessibilityState::window)
  bool minimized = false;
  bool fullScreen = false;
  std::optional<displays::Size> minimumSize{};  // it keeps at least this size
  bool fixedSize = false;                       // its size cannot be set
  bool immovable = false;                       // it ignores every frame set
  Duration frameDelay{0};                       // it takes a new frame this late
  Duration fullScreenExitAway{0};               // leaving full screen takes it off screen this long
  bool staysMinimized = false;                  // it does not come back from the Dock
  // The app lays the window out anew `relayoutAfter` after each frame set
  // through accessibility, taking `relayoutSize` (at its origin), `relayouts`
  // times (below 0: every time).
  std::optional<displays::Size> relayoutSize{};
  Duration relayoutAfter{0};
  int relayouts = 0;
  // Kept by the Mac.
  std::optional<displays::Rect> pendingFrame{};
  Duration pendingDue{};
  displays::Rect windowedFrame{};  // its frame before full screen
  std::optional<Duration> awayUntil{};
  std::optional<Duration> relayoutDue{};
};

enum class ScreenRecording { missing, grantedNeedsRelaunch, granted };

// A user notification on show.
using Notice = notifications::NotificationRequest;

struct Activity {
  std::uint64_t options = 0;
  std::string reason{};
};

class Mac {
 public:
  Mac();

  // --- time
  void setClock(std::function<Duration()> now) { clock_ = std::move(now); }
  Duration now() const { return clock_(); }

  // --- the process and the machine
  int ownPid = 4242;
  std::optional<std::string> computerName = std::string("Mac");
  std::optional<std::string> localHostName = std::string("Mac");
  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments{"tovik-host"};
  std::string pasteboard;
  // The secure random source's status: 0 gives random bytes, another value fails.
  std::int32_t randomStatus = 0;
  // Files and child processes: the caches folder, the system's version text,
  // this process's executable (child runs are real processes, counted).
  std::filesystem::path cachesDirectory = "/tmp/brimlock-sim-caches";
  std::string osVersion = "Version 14.5 (Build 23F79)";
  std::optional<std::filesystem::path> executable{};
  int childRuns = 0;
  // The reduce-motion setting; a change tells its observers.
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    reduceMotionChanged_.notify();
  }
  Subscription observeReduceMotion(std::function<void()> handler) {
    return reduceMotionChanged_.add(std::move(handler));
  }

  // --- applications
  App& launch(App app);
  App* app(int pid);
  // Settles apps whose delayed quit is due on the clock.
  void settleApps();
  std::vector<App> apps;

  // --- windows (front to back)
  std::vector<Window> windows;
  Window* window(std::uint32_t number);
  // A frame set through accessibility (origin, size or both), as the window takes it.
  void setWindowFrame(Window& window, std::optional<displays::Point> origin, std::optional<displays::Size> size);
  void setFullScreen(Window& window, bool on);
  void setMinimized(Window& window, bool on);
  // Applies late frames, re-layouts and full-screen exits that are due on
  // the clock, and opens the late windows that are due.
  void settleWindows();
  // A window its app opens at `at` on the clock, in front of the others.
  void openLater(Window window, Duration at) { opening.emplace_back(at, std::move(window)); }
  std::vector<std::pair<Duration, Window>> opening;
  // The window closes: gone from the list, its elements tell their
  // observers "AXUIElementDestroyed" and the window server notifies 804.
  void closeWindow(std::uint32_t number);

  // --- permissions
  bool accessibilityTrusted = true;
  ScreenRecording screenRecording = ScreenRecording::granted;

  // --- screen lock, sleep and wake
  bool locked() const { return locked_; }
  // Changes the lock and posts the distributed lock notice.
  void setLocked(bool locked);
  void sleep() { willSleep_.notify(); }
  void wake() { didWake_.notify(); }
  Subscription observeDistributed(const std::string& name, std::function<void()> handler);
  Subscription observeWillSleep(std::function<void()> handler) { return willSleep_.add(std::move(handler)); }
  Subscription observeDidWake(std::function<void()> handler) { return didWake_.add(std::move(handler)); }
  void postDistributed(const std::string& name);
  // The login framework's immediate lock: whether it can be found, whether
  // it locks when called, and how often it ran.
  bool loginFramework = true;
  bool lockTakesEffect = true;
  int immediateLocks = 0;
  // The user's own input (keyboard, mouse, trackpad) now.
  void localInput();

  // --- user notifications shown, in delivery order (one per identifier)
  std::vector<Notice> notices;
  int noticeRequests = 0;

  // --- power
  std::map<std::uint64_t, Activity> activities;  // held process activities by token
  std::uint64_t nextActivity = 1;
  std::vector<std::string> userActivityDeclarations;  // names, in order
  std::map<std::uint32_t, std::string> assertions;    // held user-activity assertions
  std::uint32_t nextAssertion = 1;
  bool userActivityFails = false;

  // --- the workspace's opened URLs, in order
  std::vector<std::string> openedURLs;
  // --- the launcher's side of the workspace and the file system
  // Opening an application's bundle: a running app of that bundle comes to
  // the front; otherwise an existing bundle folder launches a new app (its
  // name the folder's, without ".app"); a missing one fails. Paths in order.
  std::vector<std::string> openedApplications;
  std::set<std::string> openFails;  // bundle paths whose opening fails
  // The Finder's icons by path; a path without one gets a plain generated icon.
  std::map<std::string, FileIcon> fileIcons;
  bool voiceOver = false;
  bool switchControl = false;
  // Where the Mac's folders lie ("/Applications" is applicationRoot /
  // "Applications"); empty: the real root. The user's home is
  // applicationRoot / "Users/user".
  std::filesystem::path applicationRoot{};
  std::filesystem::path root() const { return applicationRoot.empty() ? std::filesystem::path("/") : applicationRoot; }
  std::optional<std::vector<std::uint8_t>> accountPicture{};  // an encoded image

  // --- displays, in the system's screen order, and the desktop behind the windows
  std::vector<Display> displays;
  std::uint32_t mainDisplay = 0;  // a display id; 0 = the first display
  Colour desktop{30, 60, 110};
  Display* display(std::uint32_t id);
  const Display* display(std::uint32_t id) const;
  // The main display, if any display exists.
  const Display* mainDisplayInfo() const;
  // The audio-capture preflight's answer (0: granted); none: unreachable.
  std::optional<int> audioCapture = 0;
  // --- the front app and the workspace's app notices (Mac signals)
  // Launching posts the launch notice; activating brings the app to the front
  // and posts the activation notice. Neither moves the other.
  std::optional<int> frontmostPid{};
  void activate(int pid);
  Subscription observeActivated(std::function<void()> handler) { return activated_.add(std::move(handler)); }
  Subscription observeLaunched(std::function<void()> handler) { return launched_.add(std::move(handler)); }

  // --- onboarding: the prompts the system shows, System Settings and its switches
  // Notification authorisation; a request while not determined waits in
  // notificationPrompts until answerNotificationPrompt().
  notifications::AuthorizationStatus notificationStatus = notifications::AuthorizationStatus::authorized;
  std::vector<std::function<void(bool)>> notificationPrompts;
  void answerNotificationPrompt(bool allow);
  // The audio-capture request function resolves; a request while the
  // preflight is 2 waits in audioPrompts until answerAudioPrompt().
  bool audioRequestAvailable = true;
  std::vector<std::function<void(bool)>> audioPrompts;
  void answerAudioPrompt(bool allow);
  bool localNetworkAllowed = true;
  // Files revealed in Finder, and the child processes spawned to outlive the host.
  std::vector<std::filesystem::path> revealedFiles;
  std::vector<std::vector<std::string>> spawned;
  // System Settings: opening one of its URLs ("x-apple.systempreferences:...")
  // launches it, shows the pane (the URL's anchor or id) in its window, which
  // moves a little for each pane, and brings it to the front. Its switches
  // grant: Screen Recording as grantedNeedsRelaunch while this process runs.
  static constexpr int systemSettingsPid = 190;
  static constexpr std::uint32_t systemSettingsWindow = 190;
  std::optional<std::string> settingsPane;
  enum class SettingsSwitch { accessibility, screenRecording, localNetwork, audioCapture, notifications };
  void openURL(std::string url);
  void setSwitch(SettingsSwitch which, bool on);
  bool switchOn(SettingsSwitch which) const;
  // Tells observers after every change that System Settings makes.
  Subscription observeSettings(std::function<void()> handler) { return settingsChanged_.add(std::move(handler)); }

  // State of other stand-ins kept in the world (defaults contents, the
  // updater, ...), created on first use.
  template <class T>
  T& state() {
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(std::make_shared<T>());
    return *static_cast<T*>(slot.get());
  }

 private:
  std::function<Duration()> clock_;
  bool locked_ = false;
  HandlerList<> willSleep_, didWake_;
  std::map<std::string, HandlerList<>> distributed_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  HandlerList<> activated_, launched_;  // Mac signals
  bool reduceMotion_ = false;
  HandlerList<> reduceMotionChanged_;
  HandlerList<> settingsChanged_;
};

// The small scripted Mac that the default run of the host starts on: a few
// apps and windows, unlocked, permissions granted.
// Its apps' bundles and Dock items lie under `applicationRoot` (the real
// root when empty).
std::unique_ptr<Mac> scriptedMac(int ownPid, std::string ownBundleIdentifier,
                                 std::filesystem::path applicationRoot = {});

}  // namespace platform::sim
