#pragma once
// The session's launcher on the Mac: it lists the running apps, the Dock's
// apps, the open windows and the installed apps for the phone, in pages with
// their icons and thumbnails, and tells the phone which app and window are in
// front on the area it sees and whether a text field there has the focus.
//
// One per session, made by the host when control input starts and reset
// before it is dropped; everything runs on the main actor. Work that waits
// runs as tasks whose handles live in the fields below (a newer request
// cancels the older); every reply passes the gate of reply(): the launcher
// is active, the session valid, Accessibility trusted and the task not
// cancelled. The installed-app scan, icon drawing and window captures run on
// serial queues, awaited; the main actor re-tests its state after each.
//
// Ids: apps, Dock apps, installed apps and windows are named to the phone by
// random UUIDs that stay while the thing they name stays.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "brimlock/bytes.hpp"
#include "host/HostPlatform.hpp"
#include "host/launcher/MacLauncher.hpp"
#include "host/menus/AppMenus.hpp"
#include "host/menus/DockMenus.hpp"
#include "host/signals/FrontAppSignals.hpp"
#include "host/signals/Hub.hpp"
#include "host/signals/WindowQueries.hpp"
#include "host/touchbar/TouchBarReader.hpp"
#include "host/windows/AXUIElement.hpp"
#include "host/windows/MacWindow.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/LaunchItem.hpp"
#include "protocol/TouchBar.hpp"

namespace brimlock::host {

using RunningApp = std::shared_ptr<platform::workspace::RunningApplication>;

// The focus observer of the front app: it calls `changed` on the main actor
// for every "AXFocusedUIElementChanged" of the process.
class FocusWatch {
 public:
  // None when the observer cannot be made or registered.
  static std::unique_ptr<FocusWatch> make(platform::accessibility::Accessibility& accessibility, int pid,
                                          std::function<void()> changed);
  ~FocusWatch() { stop(); }
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;
  void stop();

  const int pid;
  std::unique_ptr<platform::accessibility::Observer> observer;
  const platform::accessibility::Element element;
  const std::function<void()> changed;

 private:
  FocusWatch(int pid, platform::accessibility::Element element, std::function<void()> changed)
      : pid(pid), element(element), changed(std::move(changed)) {}
};

// Marks that the installed-app scan of one catalog push has finished.
struct ScanDone {
  bool done = false;
};

// A Dock place: the 0-based position among the Dock's apps and its badge.
struct DockPlace {
  std::int64_t index = 0;
  std::optional<std::string> badge;
};

// Names in the Finder's order (the locale's collation, digit runs as numbers).
bool nameOrder(const protocol::LaunchItem& a, const protocol::LaunchItem& b);
// By Dock position, an absent one counting as 0.
bool dockOrder(const protocol::LaunchItem& a, const protocol::LaunchItem& b);
bool pairNameOrder(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b);
// The titles of the scrubbers' buttons, in order (buttons without a title left out).
std::vector<std::string> scrubberTitles(const std::vector<protocol::TouchBarItem>& items);
// The non-empty title of the first selected button of the first scrubber that has one.
std::optional<std::string> selectedScrubberTitle(const std::vector<protocol::TouchBarItem>& items);

class AppLauncher final : public MacLauncher, public std::enable_shared_from_this<AppLauncher> {
 public:
  using Rect = platform::displays::Rect;
  using Uuid = protocol::Uuid;
  using LaunchItem = protocol::LaunchItem;
  using Task = platform::Task;
  using Token = platform::CancelToken;
  // An installed app: its bundle path and display name.
  using Pair = std::pair<std::string, std::string>;

  // One entry of an image push.
  struct Push {
    enum class Kind { icon, thumbnail };
    Kind kind = Kind::icon;
    LaunchItem item;
  };
  // A text field inferred from an I-beam pointer.
  struct PointerField {
    std::optional<Uuid> window;
    Rect rect;
  };

  // Most installed apps listed, and the icon limits.
  static constexpr std::size_t maxInstalled = 1500;
  static constexpr std::size_t maxCachedIcons = 600;
  static constexpr int iconSides[] = {160, 120, 88};
  // The folder the Finder's bundle is always listed from, and the launchers never listed.
  static constexpr const char* launcherIDs[] = {"com.apple.apps.launcher", "com.apple.launchpad.launcher"};

  // Made with the stage's waiting callbacks installed (holding it weakly);
  // the window watches use `hub` when there is one.
  static std::shared_ptr<AppLauncher> make(HostPlatform& platform, DisplayID display, std::weak_ptr<PhoneStage> stage,
                                           Valid valid, Send send, Hub* hub = nullptr);
  // The host's factory of real launchers over these roles.
  static LauncherFactory factory(HostPlatform& platform, Hub* hub = nullptr);
  ~AppLauncher() override;

  // --- MacLauncher
  bool active() const override { return isActive; }
  std::optional<Uuid> selectionID() const override { return selection; }
  bool actionRunning() const override { return actionTask.has_value(); }
  void handle(const protocol::LauncherRequest& request) override;
  protocol::AppContext currentContext() override { return contextFor(std::nullopt); }
  void sendContext(bool tapped) override;
  bool frontWindowOnDisplay() override;
  void restartCaretWatch() override;
  void restartFocusWatch() override;
  // Sends the user's picture once, then the lock state and the password
  // prompt in front: at once, and again when either changes (probed every
  // second) or a lock notice arrives.
  void watchLock() override;
  void reset() override;

  // --- the reply gate
  // The launcher may act: active, the session valid, Accessibility trusted.
  bool usable() const;
  bool reply(const protocol::LauncherReply& answer, const Token& token = {});

  // --- front-app context
  Rect mirroredBounds() const;
  Uuid appID(const RunningApp& app);
  Uuid windowID(const MacWindow& window, const Uuid& owner);
  // The context for `area`; without one, for the mirrored area, recording
  // the previous app and turning the app's accessibility tree on.
  protocol::AppContext contextFor(std::optional<Rect> area);
  void watchFrontAppFocus();
  void focusChanged();
  void leaveText();
  std::optional<AXUIElement> focusedTextElement(int pid);

  // --- catalog
  std::vector<LaunchItem> catalog(const std::optional<std::map<std::uint32_t, std::string>>& titles);
  std::optional<DockPlace> dockPlace(const RunningApp& app, const std::optional<std::string>& bundlePath,
                                     const std::map<std::string, RunningApp>& byPath,
                                     const std::map<std::string, DockPlace>& dockPlaces) const;
  std::vector<LaunchItem> runningItems(const std::vector<RunningApp>& running, std::map<int, Uuid>& appsByPid,
                                       const std::map<std::string, RunningApp>& byPath,
                                       const std::map<std::string, DockPlace>& dockPlaces);
  std::vector<LaunchItem> windowItems(const std::vector<MacWindow>& list, const std::map<int, Uuid>& appsByPid,
                                      const std::optional<std::map<std::uint32_t, std::string>>& titles,
                                      const std::set<std::uint32_t>& offscreen);
  std::optional<MacWindow> liveWindow(const Uuid& id);
  QCoro::Task<RunningApp> openApp(Uuid id, Token token = {});
  // The bundle path of an entry: installed, else docked, else the running app's.
  std::optional<std::string> bundlePath(const Uuid& id) const;
  std::optional<Bytes> userPicture() const;

  // --- the installed-app scan (any thread; no launcher state)
  static std::vector<Pair> installedApps(const std::set<std::string>& excluding,
                                         const std::vector<std::filesystem::path>& folders,
                                         const std::filesystem::path& finder,
                                         const std::optional<std::string>& ownIdentifier);
  static std::vector<Pair> installedPairs(const std::vector<std::string>& candidates, std::set<std::string>& seen,
                                          const std::set<std::string>& excluded,
                                          const std::optional<std::string>& ownIdentifier);
  static std::optional<Pair> readBundle(const std::string& path, std::set<std::string>& seen,
                                        const std::set<std::string>& excluded,
                                        const std::optional<std::string>& ownIdentifier);

  // --- window switching
  // What a settle run keeps in front: the window reached and its app.
  struct Chosen {
    MacWindow window;
    AXUIElement element;
    RunningApp app;
    AXUIElement appElement;
    Uuid request;
    Uuid appItem;
  };
  // Takes a select (refused while another action runs) and starts its task.
  void startSelection(const Uuid& request, const Uuid& target);
  // Brings the app and its item's window (for an app, its front window)
  // forward, onto the stage or on the mirrored screen; answers selected or
  // failed at most once.
  QCoro::Task<void> select(Uuid target, Uuid request, Token token);
  // Activates the app and raises the window; true when the window server
  // then shows it on screen with its midpoint inside `into`.
  bool raiseWindow(const RunningApp& app, const AXUIElement& appElement, const AXUIElement& window,
                   const MacWindow& record, const Rect& into, const Token& token);
  // Keeps the chosen window in front for up to 1.92 s (two raises at most),
  // then sends the context; stops silently when superseded.
  // Holds the launcher weakly: a launcher that has gone ends it.
  static QCoro::Task<void> settleSelection(std::weak_ptr<AppLauncher> weak, Chosen chosen, Token token);

  // --- window, menu and Dock actions
  void closeActive(const Uuid& request);
  // An action runs, or the stage is being changed.
  bool busy() const;
  void fail(const Uuid& request, std::string_view text, const Token& token = {});
  void close(const Uuid& request, const Uuid& window);
  void resize(const protocol::LauncherRequest& request, int width, int height);
  void menu(const Uuid& request, const Uuid& app, const std::optional<Uuid>& parent);
  void perform(const Uuid& request, const Uuid& app, const Uuid& command);
  void dockMenu(const Uuid& request, const Uuid& item);
  void performDock(const Uuid& request, const Uuid& app, const Uuid& command);

  // --- the Touch Bar
  using Reader = std::shared_ptr<TouchBarReader>;
  // Starts following from scratch (true) or ends it (false).
  void followTouchBar(bool follow);
  void touchBarSignal(FrontAppSignals::Change change, const Reader& reader);
  void scheduleTouchBarSync(const Reader& reader, double first, double second, bool once);
  QCoro::Task<void> syncTouchBar(Reader reader, Token token = {});
  void runTouchBarAction(const Uuid& request, const Reader& reader,
                         std::function<TouchBarReader::Result<void>()> operation);
  static std::string touchBarFailureText(const TouchBarReadError& error);
  // A JPEG of the focused window's web content, 288 x 180 (any thread; the
  // caller has checked screen-capture access and looked the capture up).
  static std::optional<Bytes> tabPreview(platform::accessibility::Accessibility& accessibility, WindowQueries& queries,
                                         int pid);
  // The largest 16:10 rectangle at the web area's top left corner, in the
  // window image's pixels; none when it is 20 points or less either way.
  static std::optional<Rect> previewCrop(const Rect& window, const Rect& webArea, double imageWidth);

  // --- icons and thumbnails
  QCoro::Task<std::optional<Bytes>> iconPNG(std::string key, std::string path);
  // Draws the icon square at the largest side whose PNG fits (any thread).
  static std::optional<Bytes> appIconPNG(const platform::workspace::Icon& icon);
  QCoro::Task<std::optional<Bytes>> thumbnail(Uuid id, Token token = {});
  QCoro::Task<std::optional<Bytes>> imageData(Uuid id, Token token = {});
  // The process-wide icon cache, by icon key (main actor).
  static std::map<std::string, Bytes>& iconPNGCache();
  // Waits until the scan and image queues have run what they hold (their
  // answers are then posted to the main actor).
  static void drainQueues();

  // --- the catalog push
  QCoro::Task<void> pushCatalog(Uuid request, Token token);
  QCoro::Task<bool> waitUntilReady(Token token);
  QCoro::Task<bool> sendPages(std::vector<LaunchItem> entries, Uuid request, bool final, Token token);
  QCoro::Task<std::size_t> pushImages(std::vector<Push> pushes, std::function<bool()> stop, Token token);

  // --- state (the host reads active, valid, actionTask and selectionID)
  const DisplayID display;
  const std::weak_ptr<PhoneStage> stage;
  Hub* hub = nullptr;  // the window server's notifications; none without them
  AppMenus menus;
  DockMenus dockMenus;
  std::map<Uuid, std::string> docked;  // Dock apps listed while not running, by bundle path
  bool isActive = true;
  Reader touchBarReader;  // shared with the reads, presses and previews under way
  std::optional<Task> touchBarWatch;
  std::unique_ptr<FrontAppSignals> touchBarSignals;
  std::optional<std::pair<Task, platform::Instant>> touchBarSync;
  int touchBarReads = 0;
  int touchBarShown = 0;
  std::optional<std::pair<std::int32_t, std::vector<protocol::TouchBarItem>>> lastTouchBar;
  std::map<std::string, Bytes> tabPreviews;
  std::map<Uuid, RunningApp> apps;
  std::map<Uuid, std::string> installed;  // by bundle path
  std::map<Uuid, MacWindow> windows;
  std::map<Uuid, Uuid> owners;
  std::map<std::uint32_t, platform::capture::SCWindow> thumbnails;
  std::optional<Task> catalogTask;
  std::optional<Task> focusTask;
  std::optional<Task> focusSettle;
  std::optional<Task> actionTask;
  std::uint64_t actionNumber = 0;  // counts the tasks put into actionTask
  std::optional<Task> queuedResize;
  std::map<Uuid, Task> imageTasks;
  std::optional<std::set<std::string>> phoneIcons;
  std::optional<protocol::AppContext> last;
  std::optional<Uuid> previousID;
  std::optional<Uuid> selection;
  std::optional<Task> caretTask;
  std::set<std::int32_t> treesOn;
  std::optional<PointerField> pointerField;
  std::unique_ptr<FocusWatch> focusWatch;
  bool sentPicture = false;
  std::optional<Task> lockWatch;
  // The lock notices' observers: they end with the launcher.
  std::vector<platform::Subscription> lockObservers;

 private:
  AppLauncher(HostPlatform& platform, DisplayID display, std::weak_ptr<PhoneStage> stage, Valid valid, Send send);
  std::weak_ptr<AppLauncher> weak() { return weak_from_this(); }
  // Cancels the task held in `slot` and starts `body` there.
  void restartTask(std::optional<Task>& slot,
                   std::function<QCoro::Task<void>(std::shared_ptr<AppLauncher>, Token)> body);
  std::shared_ptr<PhoneStage> stageNow() const { return stage.lock(); }
  void dispatch(const protocol::LauncherRequest& request);
  void startCatalog(const Uuid& request);
  void startImage(const Uuid& request, const Uuid& target);
  QCoro::Task<std::optional<Bytes>> windowServerThumbnail(std::uint32_t number);
  QCoro::Task<std::optional<platform::capture::ShareableContent>> shareableContent(bool onScreenOnly);
  bool readerIs(const Reader& reader) const { return touchBarReader && touchBarReader == reader; }
  // Starts `body` as the action in actionTask; it gets its number for endAction.
  void startAction(std::function<QCoro::Task<void>(std::shared_ptr<AppLauncher>, Token, std::uint64_t)> body);
  // Clears actionTask while it still holds the action `number`.
  void endAction(std::uint64_t number);

  HostPlatform& platform_;
  platform::Runtime& runtime_;
  // The window server's private calls, over this launcher's roles (the
  // window capture reads them from the image queue too).
  WindowQueries queries_;
  std::set<std::int32_t> treesChecked_;  // processes whose "AXManualAccessibility" was read
};

}  // namespace brimlock::host
