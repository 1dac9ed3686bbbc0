/*
 * Simulates in memory the macOS accessibility API and the window server's private calls, with
 * state that can be set up and read back. AccessibilityState keeps a tree of nodes keyed by
 * element id. SimAccessibility answers the API from those nodes under the state's mutex, and takes
 * geometry, minimized and full-screen state from the linked Mac when a node is tied to a window.
 * AccessibilityState::post delivers notifications to observer records that the handles from
 * makeObserver keep alive. SimSymbols::lookup hands out callables by symbol name, which read and
 * record WindowServerState when they are called.
 */
#include "platform/sim/SimSignals.hpp"

#include <algorithm>

#include "platform/accessibility/Accessibility.hpp"

namespace platform::sim {

// --- accessibility ------------------------------------------------------------------

ax::Element AccessibilityState::app(int pid) {
  auto it = apps.find(pid);
  if (it != apps.end()) return it->second;
  ax::Element element{nextID++};
  nodes[element.id] = AXNode{.pid = pid, .attributes = {{"AXRole", pid == 0 ? "AXSystemWide" : "AXApplication"}}};
  apps.emplace(pid, element);
  return element;
}

// The new element inherits its parent's pid, which decides whose observers hear it and whether it
// counts as unresponsive. With an unknown parent the element is still created, under pid 0 and in
// nobody's children.
ax::Element AccessibilityState::add(ax::Element parent, std::map<std::string, ax::Value, std::less<>> attributes) {
  ax::Element element{nextID++};
  const int pid = node(parent) ? node(parent)->pid : 0;
  nodes[element.id] = AXNode{.pid = pid, .attributes = std::move(attributes)};
  if (auto* p = node(parent)) p->children.push_back(element);
  return element;
}

// Unlike add, this links the element to no parent, so it does not show up in AXChildren and has to
// be reached another way, such as through an attribute holding it.
ax::Element AccessibilityState::make(int pid, std::map<std::string, ax::Value, std::less<>> attributes) {
  ax::Element element{nextID++};
  nodes[element.id] = AXNode{.pid = pid, .attributes = std::move(attributes)};
  return element;
}

// Returns null for an unknown id; the pointer refers to the stored node, so changes through it
// take effect directly.
AXNode* AccessibilityState::node(ax::Element element) {
  auto it = nodes.find(element.id);
  return it == nodes.end() ? nullptr : &it->second;
}

// Delivers a notification synchronously to attached observers of the sender's process. A
// registration matches on the sending element itself or on its application element, so observing
// the application catches events from all its elements. An unknown sender is ignored.
void AccessibilityState::post(ax::Element from, const std::string& name) {
  auto* sender = node(from);
  if (!sender) return;
  const int pid = sender->pid;
  const auto appElement = app(pid);
  // Strong references are gathered before any callback runs: they keep each record alive while its
  // callback executes, and a callback that creates an observer can change the observers list
  // without disturbing this loop.
  std::vector<std::shared_ptr<AXObserverRecord>> live;
  for (auto& weak : observers)
    if (auto record = weak.lock()) live.push_back(std::move(record));
  for (auto& record : live) {
    // Checked just before each delivery, so an observer detached by an earlier callback in the
    // same post is skipped.
    if (record->pid != pid || !record->attached) continue;
    for (const auto& [element, notification, reference] : record->registrations)
      if (notification == name && (element == from || element == appElement)) {
        record->callback(from, name, reference);
        // One call per record, even when both the element and its application are registered.
        // Leaving the loop here also means a callback may add or remove registrations, since the
        // vector is not walked any further afterwards.
        break;
      }
  }
}

// Builds an accessibility window for a Mac window number. The title is copied now, so a later
// rename of the Mac window does not reach AXTitle, whereas position, size, minimized and
// full-screen state are read live through macWindow.
ax::Element AccessibilityState::window(std::uint32_t number) {
  Window* w = mac ? mac->window(number) : nullptr;
  // A window still waiting in the opening list can be given its element in advance, with the right
  // owner, title and size rule. If neither lookup finds the number, the element goes under pid 0
  // with an empty title.
  if (!w && mac)
    for (auto& [at, late] : mac->opening)
      if (late.number == number) w = &late;
  const int pid = w ? w->ownerPid : 0;
  auto element = add(
      app(pid), {{"AXRole", "AXWindow"}, {"AXSubrole", "AXStandardWindow"}, {"AXTitle", w ? w->name : std::string()}});
  auto* n = node(element);
  // The two numbers serve different readers: windowNumber answers the window-number call in
  // SimSymbols::lookup, while macWindow ties attribute reads, sets and AXRaise to the Mac's
  // window.
  n->windowNumber = number;
  n->macWindow = number;
  n->settable = {"AXPosition", "AXMinimized", "AXFullScreen", "AXMain"};
  if (!w || !w->fixedSize) n->settable.insert("AXSize");
  n->actions = {"AXRaise"};
  return element;
}

// Keeps the AXWindow role and changes just the subrole, so a dialog still counts in the
// application's derived AXWindows list.
ax::Element AccessibilityState::dialog(std::uint32_t number) {
  auto element = window(number);
  node(element)->attributes.insert_or_assign("AXSubrole", "AXDialog");
  return element;
}

// Replacing the role as well keeps a sheet out of the derived AXWindows list, which picks children
// whose role is AXWindow; it remains among the application's AXChildren.
ax::Element AccessibilityState::sheet(std::uint32_t number) {
  auto element = window(number);
  node(element)->attributes.insert_or_assign("AXRole", "AXSheet");
  node(element)->attributes.insert_or_assign("AXSubrole", "AXSheet");
  return element;
}

// The attribute is stored before the notification goes out, so a callback that reads
// AXFocusedWindow already sees the new window. The sender is the application element, so
// registrations on the window element do not match.
void AccessibilityState::focus(ax::Element window) {
  auto* n = node(window);
  if (!n) return;
  const auto owner = app(n->pid);
  node(owner)->attributes.insert_or_assign("AXFocusedWindow", window);
  post(owner, "AXFocusedWindowChanged");
}

// Attaches the title bar buttons to a window backed by the Mac; other elements are left alone. The
// buttons come from make, so they are reachable through the window's attributes and not through
// its AXChildren.
void AccessibilityState::titleBar(ax::Element window, bool closeEnabled) {
  auto* n = node(window);
  if (!n || !n->macWindow) return;
  const auto number = *n->macWindow;
  const int pid = n->pid;
  auto button = [&](const char* attribute, const char* subrole, double x, bool enabled) {
    auto b = make(pid, {{"AXRole", "AXButton"},
                        {"AXSubrole", subrole},
                        {"AXSize", ax::Value(ax::Size{14, 14})},
                        {"AXEnabled", enabled}});
    node(b)->inWindow = number;
    // The offset is relative to the window's top-left corner and is added to the current frame on
    // every AXPosition read, so buttons follow a moved window. With the window at (100, 50), the
    // zoom button at offset (48, 6) reads as (148, 56).
    node(b)->offset = {x, 6};
    node(window)->attributes.insert_or_assign(attribute, b);
  };
  button("AXCloseButton", "AXCloseButton", 8, closeEnabled);
  button("AXMinimizeButton", "AXMinimizeButton", 28, true);
  button("AXZoomButton", "AXZoomButton", 48, true);
  button("AXFullScreenButton", "AXFullScreenButton", 300, true);
}

namespace {
// A window-backed attribute of the Mac's window; none for other names.
std::optional<ax::Value> windowAttribute(Mac& mac, std::uint32_t number, std::string_view name) {
  // Other names leave before settleWindows, so reading a title, for example, does not settle
  // pending window changes.
  if (name != "AXPosition" && name != "AXSize" && name != "AXMinimized" && name != "AXFullScreen") return std::nullopt;
  mac.settleWindows();
  auto* w = mac.window(number);
  if (!w) return std::nullopt;
  if (name == "AXPosition") return ax::Value(ax::Point{w->frame.x, w->frame.y});
  if (name == "AXSize") return ax::Value(ax::Size{w->frame.width, w->frame.height});
  if (name == "AXMinimized") return ax::Value(w->minimized);
  return ax::Value(w->fullScreen);
}
}  // namespace

// The order of checks decides which answer wins: an unknown element, then an unresponsive process,
// then an error planted for this name, then live window state, then stored attributes, and last
// the lists derived from children.
std::expected<ax::Value, ax::Error> SimAccessibility::attribute(ax::Element element, std::string_view name) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return std::unexpected(ax::Error::invalidElement);
  if (state_.unresponsive.contains(node->pid)) return std::unexpected(ax::Error::cannotComplete);
  if (auto it = node->errors.find(name); it != node->errors.end()) return std::unexpected(it->second);
  if (node->macWindow && state_.mac) {
    // Once the Mac no longer has the window, every name fails as invalidElement, including those
    // still stored on the node such as AXTitle.
    if (!state_.mac->window(*node->macWindow)) return std::unexpected(ax::Error::invalidElement);
    if (auto v = windowAttribute(*state_.mac, *node->macWindow, name)) return *v;
  }
  if (node->inWindow && state_.mac && name == "AXPosition") {
    state_.mac->settleWindows();
    auto* w = state_.mac->window(*node->inWindow);
    if (!w) return std::unexpected(ax::Error::invalidElement);
    return ax::Value(ax::Point{w->frame.x + node->offset.x, w->frame.y + node->offset.y});
  }
  if (name == "AXShownMenuUIElement" && node->menu) {
    // The menu needs both a successful AXShowMenu and a configured menuShowsAfter before it can
    // appear.
    if (!node->menuShown || !node->menuShowsAfter) return std::unexpected(ax::Error::noValue);
    // Imitates a menu that takes a while to appear by counting reads. With menuShowsAfter at 2,
    // the first two reads give noValue and the third returns the menu; AXShowMenu sets the count
    // back to zero.
    if (node->menuReads++ < *node->menuShowsAfter) return std::unexpected(ax::Error::noValue);
    return ax::Value(node->menu);
  }
  // Counted ahead of the stored lookup, so reads are tallied even when an explicit AXWindows value
  // replaces the derived list. Reads that failed in the checks above are not counted.
  if (name == "AXWindows" && state_.app(node->pid) == element) ++state_.windowListReads[node->pid];
  // A stored value takes precedence over the derived AXChildren and AXWindows below, which lets a
  // setup present a list that differs from the tree.
  if (auto it = node->attributes.find(name); it != node->attributes.end()) return it->second;
  if (name == "AXChildren") {
    ax::Array children(node->children.begin(), node->children.end());
    return ax::Value(std::move(children));
  }
  if (name == "AXWindows" && state_.app(node->pid) == element) {
    ax::Array windows;
    for (auto child : node->children)
      if (auto* c = state_.node(child)) {
        auto role = c->attributes.find("AXRole");
        if (role != c->attributes.end() && role->second == ax::Value("AXWindow")) windows.emplace_back(child);
      }
    return ax::Value(std::move(windows));
  }
  return std::unexpected(ax::Error::noValue);
}

// Window-backed nodes pass the change to the Mac instead of storing it, so the next read reflects
// the Mac's state. Other nodes simply store the value. In both cases the name must be in the
// node's settable set.
ax::Error SimAccessibility::setAttribute(ax::Element element, std::string_view name, const ax::Value& value) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return ax::Error::invalidElement;
  if (state_.unresponsive.contains(node->pid)) return ax::Error::cannotComplete;
  if (!node->settable.contains(name)) return ax::Error::attributeUnsupported;
  if (node->macWindow && state_.mac) {
    auto* w = state_.mac->window(*node->macWindow);
    if (!w) return ax::Error::invalidElement;
    // Recorded before the value is examined, so a set that ends in illegalArgument still appears
    // in the log, while one refused by the earlier checks does not.
    state_.sets.emplace_back(element, std::string(name), value);
    // Each branch requires the matching value type: a Size given for AXPosition falls through the
    // whole chain to illegalArgument. AXMain is accepted with any value and changes nothing on the
    // Mac.
    if (name == "AXPosition" && value.as<ax::Point>())
      state_.mac->setWindowFrame(*w, *value.as<ax::Point>(), std::nullopt);
    else if (name == "AXSize" && value.as<ax::Size>())
      state_.mac->setWindowFrame(*w, std::nullopt, *value.as<ax::Size>());
    else if (name == "AXFullScreen" && value.as<bool>())
      state_.mac->setFullScreen(*w, *value.as<bool>());
    else if (name == "AXMinimized" && value.as<bool>())
      state_.mac->setMinimized(*w, *value.as<bool>());
    else if (name != "AXMain")
      return ax::Error::illegalArgument;
    return ax::Error::success;
  }
  node->attributes.insert_or_assign(std::string(name), value);
  state_.sets.emplace_back(element, std::string(name), value);
  return ax::Error::success;
}

// Keeps the value by element id for later inspection; the call itself neither waits nor checks
// whether the process responds.
ax::Error SimAccessibility::setMessagingTimeout(ax::Element element, float seconds) {
  std::lock_guard guard(state_.mutex);
  if (!state_.node(element)) return ax::Error::invalidElement;
  state_.timeouts[element.id] = seconds;
  return ax::Error::success;
}

namespace {

// The handle a client owns. It holds the strong reference to the record while
// AccessibilityState::observers holds a weak one, so destroying the handle ends delivery without
// an explicit removal.
class SimObserver final : public ax::Observer {
 public:
  SimObserver(AccessibilityState& state, std::shared_ptr<AXObserverRecord> record)
      : state_(state), record_(std::move(record)) {}
  ax::Error addNotification(ax::Element element, std::string_view notification, void* reference) override {
    auto* node = state_.node(element);
    if (!node) return ax::Error::invalidElement;
    if (state_.refusesNotifications.contains(node->pid)) return ax::Error::notificationUnsupported;
    // The reference is not part of the comparison: registering the same element and notification
    // again with a different reference is refused and the first reference stays.
    for (const auto& [e, n, r] : record_->registrations)
      if (e == element && n == notification) return ax::Error::notificationAlreadyRegistered;
    record_->registrations.emplace_back(element, std::string(notification), reference);
    return ax::Error::success;
  }
  ax::Error removeNotification(ax::Element element, std::string_view notification) override {
    auto before = record_->registrations.size();
    std::erase_if(record_->registrations,
                  [&](const auto& r) { return std::get<0>(r) == element && std::get<1>(r) == notification; });
    // An unchanged size means nothing matched, which is reported as notificationUnsupported.
    return before == record_->registrations.size() ? ax::Error::notificationUnsupported : ax::Error::success;
  }
  void attachToMainRunLoop() override { record_->attached = true; }
  void detachFromMainRunLoop() override { record_->attached = false; }

 private:
  AccessibilityState& state_;
  std::shared_ptr<AXObserverRecord> record_;
};

}  // namespace

// Refuses pid 0 and below, so the system-wide element cannot be observed this way, as well as any
// pid set up to fail. The result delivers nothing while its record is detached.
std::expected<std::unique_ptr<ax::Observer>, ax::Error> SimAccessibility::makeObserver(
    int pid, ax::Observer::Callback callback) {
  std::lock_guard guard(state_.mutex);
  if (pid <= 0 || state_.observerFails.contains(pid)) return std::unexpected(ax::Error::failure);
  auto record = std::make_shared<AXObserverRecord>(AXObserverRecord{.pid = pid, .callback = std::move(callback)});
  // Records of destroyed observers are dropped here, which keeps the list from growing as
  // observers come and go.
  std::erase_if(state_.observers, [](const auto& weak) { return weak.expired(); });
  // Must precede the move below, which empties this pointer; a weak reference taken from it
  // afterwards would be expired from the start.
  state_.observers.push_back(record);
  return std::make_unique<SimObserver>(state_, std::move(record));
}

std::expected<int, ax::Error> SimAccessibility::pid(ax::Element element) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return std::unexpected(ax::Error::invalidElement);
  return node->pid;
}

// Fails as a whole for an unknown element or unresponsive process; otherwise each slot holds its
// own value or error, in the order of the names.
std::expected<std::vector<std::expected<ax::Value, ax::Error>>, ax::Error> SimAccessibility::attributes(
    ax::Element element, const std::vector<std::string>& names) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return std::unexpected(ax::Error::invalidElement);
  if (state_.unresponsive.contains(node->pid)) return std::unexpected(ax::Error::cannotComplete);
  std::vector<std::expected<ax::Value, ax::Error>> values;
  // Goes through attribute, so menu and window-list read counters advance as they do for single
  // reads. That call locks the mutex again on the same thread, so the mutex has to be recursive.
  for (const auto& name : names) values.push_back(attribute(element, name));
  // Imitates a reply shorter than the request: three names then give two results, so a caller may
  // not assume that the sizes match.
  if (node->multipleDropsLast && !values.empty()) values.pop_back();
  return values;
}

std::expected<ax::Value, ax::Error> SimAccessibility::parameterizedAttribute(ax::Element element, std::string_view name,
                                                                             const ax::Value& parameter) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return std::unexpected(ax::Error::invalidElement);
  if (state_.unresponsive.contains(node->pid)) return std::unexpected(ax::Error::cannotComplete);
  auto it = node->parameterized.find(name);
  if (it == node->parameterized.end()) return std::unexpected(ax::Error::attributeUnsupported);
  // The handler runs while the mutex is held, so other threads using this state wait until it
  // returns.
  return it->second(parameter);
}

// A name the node does not know yields false, not an error.
std::expected<bool, ax::Error> SimAccessibility::isSettable(ax::Element element, std::string_view name) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return std::unexpected(ax::Error::invalidElement);
  if (state_.unresponsive.contains(node->pid)) return std::unexpected(ax::Error::cannotComplete);
  return node->settable.contains(name);
}

std::expected<std::vector<std::string>, ax::Error> SimAccessibility::actionNames(ax::Element element) {
  std::lock_guard guard(state_.mutex);
  auto* node = state_.node(element);
  if (!node) return std::unexpected(ax::Error::invalidElement);
  if (state_.unresponsive.contains(node->pid)) return std::unexpected(ax::Error::cannotComplete);
  return node->actions;
}

// A planted action error is returned even for an action the node does not list, and neither
// failure is logged in performed.
ax::Error SimAccessibility::performAction(ax::Element element, std::string_view action) {
  std::function<void()> effect;
  {
    std::lock_guard guard(state_.mutex);
    auto* node = state_.node(element);
    if (!node) return ax::Error::invalidElement;
    if (state_.unresponsive.contains(node->pid)) return ax::Error::cannotComplete;
    if (auto it = node->actionErrors.find(action); it != node->actionErrors.end()) return it->second;
    if (std::find(node->actions.begin(), node->actions.end(), action) == node->actions.end())
      return ax::Error::actionUnsupported;
    state_.performed.emplace_back(element, std::string(action));
    if (action == "AXShowMenu" && node->menu) {
      node->menuShown = true;
      node->menuReads = 0;
    }
    // The effect is copied and run after the lock's scope ends, so other threads are not held up
    // by it, and an effect that replaces its own onAction entry does not destroy the function
    // being executed.
    if (auto it = node->onAction.find(action); it != node->onAction.end()) effect = it->second;
    if (action == "AXRaise" && node->macWindow && state_.mac) {
      auto& windows = state_.mac->windows;
      auto it =
          std::find_if(windows.begin(), windows.end(), [&](const Window& w) { return w.number == *node->macWindow; });
      // Moves the raised window to the front and shifts those before it back by one, keeping their
      // order: 5, 7, 9 becomes 9, 5, 7 when 9 is raised. Window objects change places, so a
      // pointer taken earlier may now refer to a different window.
      if (it != windows.end()) std::rotate(windows.begin(), it, it + 1);
    }
  }
  if (effect) effect();
  return ax::Error::success;
}

// --- the window server's private calls ------------------------------------------------

void WindowServerState::fire(std::uint32_t type, const void* data, std::size_t length) {
  std::vector<Registration> procs;
  {
    std::lock_guard guard(mutex);
    procs = registrations;
  }
  for (const auto& r : procs)
    if (r.type == type) r.proc(type, data, length, r.context);
}

// One entry per registration in order, so a type registered twice is listed twice.
std::vector<std::uint32_t> WindowServerState::registeredTypes() const {
  std::lock_guard guard(mutex);
  std::vector<std::uint32_t> types;
  for (const auto& r : registrations) types.push_back(r.type);
  return types;
}

std::vector<std::vector<windowserver::WindowNumber>> WindowServerState::requests() const {
  std::lock_guard guard(mutex);
  return requested;
}

// Builds the nested shape that managedSpaces can hand out, one dictionary per display. For spaces
// 3 and 8 the array has two entries with id64 3 and 8, both under the same display identifier.
defaults::Value displaySpaces(const std::vector<std::uint64_t>& currentSpaces) {
  defaults::Array displays;
  for (auto id : currentSpaces)
    displays.emplace_back(defaults::Dictionary{
        {"Current Space",
         defaults::Value(defaults::Dictionary{{"id64", defaults::Value(static_cast<std::int64_t>(id))}})},
        {"Display Identifier", "Main"}});
  return defaults::Value(std::move(displays));
}

namespace {

namespace ws = platform::windowserver;

class SimQueryResult final : public ws::QueryResult {
 public:
  std::vector<ws::WindowNumber> windows;
};

// Starts before the first window, so it must be advanced before it is read. With windows 11 and
// 12, current gives 0, then 11 and 12 after one and two advances; a third advance returns false
// and stays on 12.
class SimIterator final : public ws::WindowIterator {
 public:
  std::vector<ws::WindowNumber> windows;
  std::size_t next = 0;  // the window after the current one
  ws::WindowNumber current() const { return next == 0 ? 0 : windows[next - 1]; }
};

// Null when the iterator is of another type; the calls below then answer with false, zero or an
// untouched output.
SimIterator* iterator(ws::WindowIterator& it) {
  return dynamic_cast<SimIterator*>(&it);
}

}  // namespace

// Returns an empty any for a symbol that cannot be found. Otherwise the any holds the exact
// function type named in the branch, which the caller must use to get it out. The callables
// capture plain pointers to the Mac and its state, so both must outlive them.
std::any SimSymbols::lookup(std::string_view name, std::string_view image) {
  auto& state = mac_.state<WindowServerState>();
  // skyLightMissing matters just when the image is named; a lookup without an image still
  // succeeds.
  if (!image.empty() && (image != ws::skyLightImage || state.skyLightMissing)) return {};
  // Applies at lookup time, so withholding a name later does not affect a callable already handed
  // out. Flags such as queryFails are read on every call instead.
  if (state.withheld.contains(name)) return {};
  auto* s = &state;
  auto* mac = &mac_;
  if (name == "SLSMainConnectionID" || name == "CGSMainConnectionID")
    return ws::MainConnectionID([s] { return s->connection; });
  if (name == "SLSRegisterNotifyProc")
    return ws::RegisterNotifyProc([s](ws::NotifyProc proc, std::uint32_t type, void* context) -> ws::CGError {
      std::lock_guard guard(s->mutex);
      s->registrations.push_back({proc, type, context});
      return 0;
    });
  if (name == "SLSRequestNotificationsForWindows")
    return ws::RequestNotificationsForWindows(
        [s](ws::ConnectionID, const ws::WindowNumber* windows, std::int32_t count) -> ws::CGError {
          std::lock_guard guard(s->mutex);
          // A negative count is treated as zero and recorded as an empty request.
          s->requested.emplace_back(windows, windows + std::max(count, 0));
          return 0;
        });
  if (name == "SLSWindowQueryWindows")
    return ws::WindowQueryWindows([s, mac](ws::ConnectionID, const std::vector<ws::WindowNumber>& windows,
                                           int) -> std::shared_ptr<ws::QueryResult> {
      if (s->queryFails) return nullptr;
      auto result = std::make_shared<SimQueryResult>();
      // Numbers the Mac has no window for are dropped, so the result can be shorter than the
      // request; the order asked for is kept.
      for (auto number : windows)
        if (std::any_of(mac->windows.begin(), mac->windows.end(), [&](const Window& w) { return w.number == number; }))
          result->windows.push_back(number);
      return result;
    });
  if (name == "SLSWindowQueryResultCopyWindows")
    return ws::WindowQueryResultCopyWindows([s](ws::QueryResult& result) -> std::shared_ptr<ws::WindowIterator> {
      auto* r = dynamic_cast<SimQueryResult*>(&result);
      if (s->iteratorFails || !r) return nullptr;
      auto it = std::make_shared<SimIterator>();
      // Each iterator gets its own copy of the list and its own position, so several can walk one
      // result independently.
      it->windows = r->windows;
      return it;
    });
  if (name == "SLSWindowIteratorAdvance")
    return ws::WindowIteratorAdvance([](ws::WindowIterator& it) {
      auto* i = iterator(it);
      if (!i || i->next >= i->windows.size()) return false;
      ++i->next;
      return true;
    });
  if (name == "SLSWindowIteratorGetConstraints")
    return ws::WindowIteratorGetConstraints([s](ws::WindowIterator& it, ws::Size& first, ws::Size&, ws::Size&) {
      auto* i = iterator(it);
      if (!i) return;
      // Writes just the first size, and just for a window with a configured minimum; otherwise the
      // caller's values remain, so they should be initialised beforehand.
      if (auto found = s->minimumSizes.find(i->current()); found != s->minimumSizes.end()) first = found->second;
    });
  if (name == "SLSWindowIteratorGetWindowID")
    return ws::WindowIteratorGetWindowID([](ws::WindowIterator& it) {
      auto* i = iterator(it);
      return i ? i->current() : 0;
    });
  if (name == "SLSWindowIteratorGetTags")
    return ws::WindowIteratorGetTags([s](ws::WindowIterator& it) -> std::uint64_t {
      auto* i = iterator(it);
      if (!i) return 0;
      auto found = s->tags.find(i->current());
      // Zero covers a window without configured tags as well as an iterator that has not been
      // advanced, unless tags are configured for number 0.
      return found == s->tags.end() ? 0 : found->second;
    });
  if (name == "SLSCopyManagedDisplaySpaces")
    return ws::CopyManagedDisplaySpaces([s](ws::ConnectionID) { return s->managedSpaces; });
  if (name == "SLSCopySpacesForWindows")
    return ws::CopySpacesForWindows(
        [s](ws::ConnectionID, int, const std::vector<ws::WindowNumber>& windows) -> std::optional<defaults::Value> {
          // Answers for exactly one window at a time; an empty or longer list gives no value, just
          // like a window without configured spaces.
          if (windows.size() != 1) return std::nullopt;
          auto found = s->windowSpaces.find(windows.front());
          if (found == s->windowSpaces.end()) return std::nullopt;
          return found->second;
        });
  if (name == "CGSHWCaptureWindowList")
    return ws::HWCaptureWindowList([s](ws::ConnectionID, const ws::WindowNumber* windows, std::int32_t count,
                                       std::uint32_t options) -> std::optional<std::vector<ws::ImageRef>> {
      std::vector<ws::WindowNumber> list(windows, windows + std::max(count, 0));
      std::lock_guard guard(s->mutex);  // captures come from the launcher's queue
      // The request and its thread are recorded before the checks, so captures that return nothing
      // are logged too, and the two lists stay in step by index.
      s->captures.emplace_back(list, options);
      s->captureThreads.push_back(std::this_thread::get_id());
      if (list.size() != 1) return std::nullopt;
      auto found = s->images.find(list.front());
      if (found == s->images.end()) return std::nullopt;
      return found->second;
    });
  if (name == ax::windowNumberCallName) {
    auto* axState = &mac_.state<AccessibilityState>();
    return ax::WindowNumberCall([axState](ax::Element element, std::uint32_t& number) {
      std::lock_guard guard(axState->mutex);
      auto* node = axState->node(element);
      if (!node) return ax::Error::invalidElement;
      // An element without a window number reports failure, as distinct from invalidElement for an
      // unknown one; in both cases the output number is left unchanged.
      if (!node->windowNumber) return ax::Error::failure;
      number = *node->windowNumber;
      return ax::Error::success;
    });
  }
  return {};
}

}  // namespace platform::sim
