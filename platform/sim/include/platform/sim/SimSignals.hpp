#pragma once
// The virtual Mac's side of the Mac's signals: the apps' accessibility trees
// and observers, the window server's private calls (notifications, window
// queries, spaces, images), the session dictionary behind the screen lock and
// the login password the directory checks. Each stand-in is a view of state
// kept in the Mac (Mac::state<...>()).
//
// Everything is used on the main actor, except the window server's
// notifications: fire() may be called from any thread, as the window server
// calls its notification procedures from threads of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/accessibility/Accessibility.hpp"
#include "platform/defaults/Value.hpp"
#include "platform/directory/Directory.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/windowserver/Symbols.hpp"

namespace platform::sim {

// --- accessibility ------------------------------------------------------------------

namespace ax = platform::accessibility;

struct AXNode {
  int pid = 0;
  std::map<std::string, ax::Value, std::less<>> attributes{};  // "AXChildren" comes from `children`
  std::vector<ax::Element> children{};
  std::set<std::string, std::less<>> settable{};
  std::optional<std::uint32_t> windowNumber{};  // what the window-number call answers

  // --- scripted depth: menus, the Dock, the function row
  std::map<std::string, ax::Error, std::less<>> errors{};  // attributes that fail with a code
  std::vector<std::string> actions{};                      // the action names the element offers
  std::map<std::string, ax::Error, std::less<>> actionErrors{};
  // What an action does besides being recorded (a press that changes the tree).
  std::map<std::string, std::function<void()>, std::less<>> onAction{};
  // Parameterised attributes: the answer for a parameter.
  std::map<std::string, std::function<std::expected<ax::Value, ax::Error>(const ax::Value&)>, std::less<>>
      parameterized{};
  bool multipleDropsLast = false;  // the several-attribute read answers one value too few
  // A Dock item's menu: "AXShowMenu" shows it, "AXShownMenuUIElement" gives
  // it after `menuShowsAfter` reads (never when none).
  ax::Element menu{};
  std::optional<int> menuShowsAfter = 0;
  bool menuShown = false;
  int menuReads = 0;
  // The Mac's window (Mac::windows) this element stands for: its "AXPosition",
  // "AXSize", "AXMinimized" and "AXFullScreen" read and set that window, and
  // "AXRaise" brings it to the front.
  std::optional<std::uint32_t> macWindow{};
  // A part of that window (a title-bar button): its "AXPosition" is the
  // window's origin moved by `offset`, so it goes where the window goes.
  std::optional<std::uint32_t> inWindow{};
  ax::Point offset{};
};

struct AXObserverRecord {
  int pid = 0;
  ax::Observer::Callback callback{};
  bool attached = false;
  std::vector<std::tuple<ax::Element, std::string, void*>> registrations{};
};

struct AccessibilityState {
  // Held by every call of SimAccessibility: the window-title reader and the
  // Touch Bar reader reach the trees from other threads.
  std::recursive_mutex mutex;
  std::vector<std::pair<ax::Element, std::string>> performed;  // actions, in order
  std::map<int, int> windowListReads;                          // "AXWindows" reads by pid
  std::map<std::uint64_t, AXNode> nodes;
  std::uint64_t nextID = 1;
  std::map<int, ax::Element> apps;
  std::set<int> unresponsive;                                         // every call to the app times out
  std::set<int> refusesNotifications;                                 // no notification can be added
  std::set<int> observerFails;                                        // no observer can be made
  std::map<std::uint64_t, float> timeouts;                            // messaging timeouts set, by element
  std::vector<std::tuple<ax::Element, std::string, ax::Value>> sets;  // successful sets, in order
  std::vector<std::weak_ptr<AXObserverRecord>> observers;

  // The app's element (made on first use, role "AXApplication").
  ax::Element app(int pid);
  // A new element under `parent` (its last child), of the parent's app.
  ax::Element add(ax::Element parent, std::map<std::string, ax::Value, std::less<>> attributes);
  // A new element of the app that is nobody's child (a function-row element
  // or a Dock menu, reached through an attribute).
  ax::Element make(int pid, std::map<std::string, ax::Value, std::less<>> attributes);
  AXNode* node(ax::Element element);
  // The app's notification `name` from `from`: runs the callbacks of the
  // attached observers registered for it on `from` or on the app's element.
  void post(ax::Element from, const std::string& name);
  // A standard window element of the Mac's window `number` (also one that
  // opens later), under its app (its size settable unless the window's is
  // fixed), which it may raise.
  ax::Element window(std::uint32_t number);
  // The same for a dialog ("AXDialog") and for a sheet ("AXSheet").
  ax::Element dialog(std::uint32_t number);
  ax::Element sheet(std::uint32_t number);
  // The app makes `window` its focused window and tells its observers.
  void focus(ax::Element window);
  // The title-bar buttons of `window` at the usual places (close, minimise
  // and zoom 20 points apart from 8 points in, full screen 300 points in),
  // 14 x 14 each; the close button enabled or not.
  void titleBar(ax::Element window, bool closeEnabled = true);
  Mac* mac = nullptr;  // set by SimAccessibility
};

// The scripted Mac's menu bars, Dock items with their menus and function rows.
void scriptTrees(Mac& mac);

class SimAccessibility final : public ax::Accessibility {
 public:
  explicit SimAccessibility(Mac& mac) : state_(mac.state<AccessibilityState>()) { state_.mac = &mac; }
  ax::Element application(int pid) override { return state_.app(pid); }
  ax::Element systemWide() override { return state_.app(0); }
  std::expected<ax::Value, ax::Error> attribute(ax::Element element, std::string_view name) override;
  ax::Error setAttribute(ax::Element element, std::string_view name, const ax::Value& value) override;
  ax::Error setMessagingTimeout(ax::Element element, float seconds) override;
  std::expected<std::unique_ptr<ax::Observer>, ax::Error> makeObserver(int pid,
                                                                       ax::Observer::Callback callback) override;
  std::expected<int, ax::Error> pid(ax::Element element) override;
  std::expected<std::vector<std::expected<ax::Value, ax::Error>>, ax::Error> attributes(
      ax::Element element, const std::vector<std::string>& names) override;
  std::expected<ax::Value, ax::Error> parameterizedAttribute(ax::Element element, std::string_view name,
                                                             const ax::Value& parameter) override;
  std::expected<bool, ax::Error> isSettable(ax::Element element, std::string_view name) override;
  std::expected<std::vector<std::string>, ax::Error> actionNames(ax::Element element) override;
  ax::Error performAction(ax::Element element, std::string_view action) override;

 private:
  AccessibilityState& state_;
};

// --- the window server's private calls ------------------------------------------------

struct WindowServerState {
  std::set<std::string, std::less<>> withheld;  // names no lookup finds
  bool skyLightMissing = false;                 // the framework's image cannot be opened
  windowserver::ConnectionID connection = 0x5eed;

  // Notifications. fire() may run on any thread.
  void fire(std::uint32_t type, const void* data, std::size_t length);
  void fire(std::uint32_t type, const std::vector<std::uint32_t>& words) {
    fire(type, words.data(), words.size() * sizeof(std::uint32_t));
  }
  std::vector<std::uint32_t> registeredTypes() const;
  std::vector<std::vector<windowserver::WindowNumber>> requests() const;  // each request's windows, in order

  // Queries: the windows of the world (Mac::windows) are found.
  bool queryFails = false;     // a query answers nothing
  bool iteratorFails = false;  // a result gives no iterator
  std::map<windowserver::WindowNumber, windowserver::Size> minimumSizes;
  std::map<windowserver::WindowNumber, std::uint64_t> tags;
  std::optional<defaults::Value> managedSpaces;                        // the displays' spaces
  std::map<windowserver::WindowNumber, defaults::Value> windowSpaces;  // absent: nothing answered
  // Window images may be captured from any thread: the capture holds `mutex`
  // while it reads `images` and records itself in `captures`.
  std::map<windowserver::WindowNumber, std::vector<windowserver::ImageRef>> images;
  std::vector<std::tuple<std::vector<windowserver::WindowNumber>, std::uint32_t>> captures;  // windows, options
  std::vector<std::thread::id> captureThreads;  // the thread of each capture

  struct Registration {
    windowserver::NotifyProc proc;
    std::uint32_t type;
    void* context;
  };
  mutable std::mutex mutex;  // guards the two below, and the images' capture
  std::vector<Registration> registrations;
  std::vector<std::vector<windowserver::WindowNumber>> requested;
};

// The managed displays' spaces as the window server lists them: one
// dictionary per display with its current space's "id64".
defaults::Value displaySpaces(const std::vector<std::uint64_t>& currentSpaces);

class SimSymbols final : public windowserver::Symbols {
 public:
  explicit SimSymbols(Mac& mac) : mac_(mac) {}
  std::any lookup(std::string_view name, std::string_view image = {}) override;

 private:
  Mac& mac_;
};

// --- the session dictionary and the directory --------------------------------------

struct LockState {
  // Set: the session dictionary answered in place of the one made from the lock.
  std::optional<std::optional<defaults::Value>> dictionary;
};

struct DirectoryState {
  std::string password = "correct horse";
  bool unreachable = false;  // every check fails
  int checks = 0;            // (off the main actor: read after the check's answer arrived)
};

class SimDirectory final : public directory::Directory {
 public:
  explicit SimDirectory(Mac& mac) : state_(mac.state<DirectoryState>()) {}
  bool verifyPassword(std::string_view password) override {
    ++state_.checks;
    return !state_.unreachable && password == state_.password;
  }

 private:
  DirectoryState& state_;
};

}  // namespace platform::sim
