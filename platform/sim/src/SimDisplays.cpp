/*
 * Answers display and screen queries from the Mac's own list of displays, and changes that list
 * through virtual displays and configuration transactions. A virtual display's new mode waits in
 * VirtualDisplaysState until it is due, and settle, called from several of the reads, applies it.
 * Changes to displays are announced to the registered callbacks through reconfigured. A
 * configuration must go through begin, configure and complete with the same ref. Cover windows are
 * entries in the Mac's window list, held by the SimWindow that made them.
 */
#include "platform/sim/SimDisplays.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace platform::sim {

using displays::DisplayID;

std::optional<std::vector<DisplayID>> SimDisplays::onlineDisplayList(std::size_t max) const {
  // Applies modes that have come due before reading. This can run reconfiguration callbacks, so
  // even a const query may call back into the client.
  mac_.state<VirtualDisplaysState>().settle(mac_);
  if (listFails) return std::nullopt;
  std::vector<DisplayID> ids;
  for (const auto& d : mac_.displays)
    if (d.online && ids.size() < max) ids.push_back(d.id);
  return ids;
}

DisplayID SimDisplays::mainDisplayID() const {
  auto* d = mac_.mainDisplayInfo();
  return d ? d->id : displays::nullDisplay;
}

bool SimDisplays::isActive(DisplayID id) const {
  auto* d = mac_.display(id);
  return d && d->online && d->active;
}

bool SimDisplays::isBuiltin(DisplayID id) const {
  auto* d = mac_.display(id);
  return d && d->builtIn;
}

std::uint32_t SimDisplays::vendorNumber(DisplayID id) const {
  auto* d = mac_.display(id);
  return d ? d->vendor : 0;
}

bool SimDisplays::isInMirrorSet(DisplayID id) const {
  auto* d = mac_.display(id);
  if (!d) return false;
  // Both sides belong to the set: if display 2 mirrors display 1, this test catches 2 and the
  // search below catches 1.
  if (d->mirrorOf) return true;
  return std::any_of(mac_.displays.begin(), mac_.displays.end(),
                     [&](const Display& other) { return other.mirrorOf == id; });
}

// Works in one direction only: with 2 mirroring 1, asking for 2 gives 1, while asking for 1 gives
// nullDisplay.
DisplayID SimDisplays::mirrorsDisplay(DisplayID id) const {
  auto* d = mac_.display(id);
  return d && d->mirrorOf ? *d->mirrorOf : displays::nullDisplay;
}

displays::Rect SimDisplays::bounds(DisplayID id) const {
  mac_.state<VirtualDisplaysState>().settle(mac_);
  auto* d = mac_.display(id);
  return d ? d->bounds : displays::Rect{};
}

std::optional<displays::DisplayMode> SimDisplays::currentMode(DisplayID id) const {
  mac_.state<VirtualDisplaysState>().settle(mac_);
  auto* d = mac_.display(id);
  // Empty both for an unknown display and for one that has no mode.
  return d ? d->mode : std::nullopt;
}

double SimDisplays::rotation(DisplayID id) const {
  auto* d = mac_.display(id);
  return d ? d->rotation : 0;
}

std::optional<std::string> SimDisplays::uuid(DisplayID id) const {
  auto* d = mac_.display(id);
  return d ? d->uuid : std::nullopt;
}

DisplayID SimDisplays::displayWithUUID(const std::string& uuid) const {
  auto upper = [](std::string s) {
    // toupper is undefined for negative values, hence the cast to unsigned char. Raising both
    // sides makes the match ignore case.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& d : mac_.displays)
    if (d.uuid && upper(*d.uuid) == upper(uuid)) return d.id;
  return displays::nullDisplay;
}

std::vector<screens::Screen> SimScreens::screens() const {
  // Must come before any pointers into the display list are taken, since the callbacks it may run
  // can add or remove displays.
  mac_.state<VirtualDisplaysState>().settle(mac_);
  std::vector<screens::Screen> list;
  auto* main = mac_.mainDisplayInfo();
  const double mainHeight = main ? main->bounds.height : 0;
  // Main screen first, as AppKit lists it, then the others in display order.
  std::vector<const Display*> order;
  if (main && main->hasScreen && main->online && main->active) order.push_back(main);
  for (const auto& d : mac_.displays)
    if (&d != main && d.hasScreen && d.online && d.active) order.push_back(&d);
  for (const Display* d : order) {
    // AppKit's y runs upwards from the bottom of the main screen.
    const displays::Rect frame{d->bounds.x, mainHeight - d->bounds.maxY(), d->bounds.width, d->bounds.height};
    list.push_back({.screenNumber = defaults::Value(static_cast<std::int64_t>(d->id)),
                    .frame = frame,
                    .visibleFrame = {frame.x, frame.y, frame.width, std::max(0.0, frame.height - 25)},
                    .localizedName = d->name});
  }
  return list;
}

std::optional<screens::Screen> SimScreens::mainScreen() const {
  auto list = screens();
  if (list.empty()) return std::nullopt;
  // The main display if it has a usable screen, otherwise the first of the others.
  return list.front();
}

}  // namespace platform::sim

// --- virtual displays, configuration, ColorSync and cover windows ------------------

namespace platform::sim {

// Applies the pending modes whose time has come and leaves the rest. An entry whose display is
// gone is dropped but still announced.
void VirtualDisplaysState::settle(Mac& mac) {
  for (auto it = pending.begin(); it != pending.end();) {
    if (mac.now() < it->second.due) {
      ++it;
      continue;
    }
    if (auto* d = mac.display(it->first)) {
      d->bounds.width = it->second.width;
      d->bounds.height = it->second.height;
      // The mode has two pixels per point each way: 1920 by 1080 becomes 3840 by 2160 pixels. The
      // display keeps its origin, and each applied mode gets a new ioModeID.
      d->mode = DisplayMode{.pixelWidth = static_cast<int>(it->second.width * 2),
                            .pixelHeight = static_cast<int>(it->second.height * 2),
                            .width = static_cast<int>(it->second.width),
                            .height = static_cast<int>(it->second.height),
                            .ioModeID = nextModeID++};
    }
    // Copied out first, because erase destroys the entry that holds it.
    const auto id = it->first;
    it = pending.erase(it);
    reconfigured(id);
  }
}

void VirtualDisplaysState::reconfigured(std::uint32_t display) {
  // A callback may register another one, which would change the vector during the loop. The copy
  // avoids that, and the newcomer hears only of later changes.
  auto copy = callbacks;
  // All callbacks get the begin flag before any gets the closing 0. The callers here have already
  // made their change, so a read during the begin call sees the new state.
  for (auto& callback : copy) callback(display, displays::beginConfigurationFlag);
  for (auto& callback : copy) callback(display, 0);
}

void VirtualDisplaysState::mirror(Mac& mac, std::uint32_t display, std::uint32_t master) {
  if (auto* d = mac.display(display)) d->mirrorOf = master;
  reconfigured(display);
}

namespace {

// The handle owns its display: the display stays in the Mac's list for as long as this object
// lives. It keeps a reference to the Mac, which must outlive it.
class SimVirtualDisplay final : public displays::VirtualDisplay {
 public:
  SimVirtualDisplay(Mac& mac, displays::DisplayID id) : mac_(mac), id_(id) {}
  ~SimVirtualDisplay() override {
    // A handle with the null id never added a display, so there is nothing to remove or announce.
    if (id_ == displays::nullDisplay) return;
    // Removed before the announcement, so callbacks no longer find the display. The pending mode
    // goes too, or settle would later announce a display that is gone.
    std::erase_if(mac_.displays, [&](const Display& d) { return d.id == id_; });
    auto& state = mac_.state<VirtualDisplaysState>();
    state.pending.erase(id_);
    state.reconfigured(id_);
  }
  displays::DisplayID displayID() const override { return id_; }
  bool applySettings(const displays::VirtualDisplaySettings& settings) override {
    auto& state = mac_.state<VirtualDisplaysState>();
    // A refusal returns before the settings are recorded, so state.settings lists accepted ones
    // only.
    if (state.raises || state.refusesSettings || settings.modes.empty() || !mac_.display(id_)) return false;
    state.settings.push_back(settings);
    // Only the first mode counts. A second call before the first is due replaces it, and the delay
    // starts again.
    state.pending[id_] = {mac_.now() + state.modeDelay, settings.modes.front().width, settings.modes.front().height};
    // With no delay the mode is already due, so it is in place when this method returns.
    state.settle(mac_);
    return true;
  }

 private:
  Mac& mac_;
  displays::DisplayID id_;
};

}  // namespace

std::unique_ptr<displays::VirtualDisplay> SimDisplays::makeVirtualDisplay(
    const displays::VirtualDisplayDescriptor& descriptor) {
  auto& state = mac_.state<VirtualDisplaysState>();
  // Recorded before the failure checks, so refused attempts show up as well.
  state.descriptors.push_back(descriptor);
  if (state.classesMissing || state.raises || state.nilSerials.contains(descriptor.serialNum)) return nullptr;
  // A different failure from the null pointer above: the caller gets an object, but its id is
  // nullDisplay and no display is added.
  if (state.zeroIDSerials.contains(descriptor.serialNum))
    return std::make_unique<SimVirtualDisplay>(mac_, displays::nullDisplay);
  double right = 0;
  // Finds the right edge of the rightmost display, so the new one overlaps nothing: with edges at
  // 1440 and 3360 it starts at x 3360. Its size stays 0 by 0 until a mode is applied.
  for (const auto& d : mac_.displays) right = std::max(right, d.bounds.maxX());
  const auto id = state.nextID++;
  char uuid[40];
  // The id fills the last twelve hex digits, so 10 ends in 00000000000A and each id gets its own
  // uuid. The text is 36 characters plus the terminator, which fits in 40.
  std::snprintf(uuid, sizeof uuid, "5156C0DE-0000-4000-8000-%012X", id);
  mac_.displays.push_back({.id = id,
                           .name = descriptor.name,
                           .bounds = {right, 0, 0, 0},
                           .vendor = descriptor.vendorID,
                           .uuid = std::string(uuid)});
  state.reconfigured(id);
  return std::make_unique<SimVirtualDisplay>(mac_, id);
}

std::optional<displays::ConfigRef> SimDisplays::beginConfiguration() {
  if (mac_.state<VirtualDisplaysState>().configurationFails) return std::nullopt;
  // Beginning again abandons a configuration still open: its changes are cleared and its ref no
  // longer matches open_.
  open_ = nextConfig_++;
  changes_.clear();
  return open_;
}

bool SimDisplays::configureMirrorOfDisplay(displays::ConfigRef config, DisplayID display, DisplayID master) {
  // A ref from an abandoned or completed configuration is refused, and nothing is logged for it.
  if (open_ != config) return false;
  mac_.state<VirtualDisplaysState>().configured.push_back("mirror " + std::to_string(display) + " of " +
                                                          std::to_string(master));
  // Only queued; the display changes in completeConfiguration. A master of nullDisplay asks for
  // mirroring to end.
  changes_.push_back({display, std::nullopt, master});
  return true;
}

bool SimDisplays::configureDisplayWithMode(displays::ConfigRef config, DisplayID display,
                                           const displays::DisplayMode& mode) {
  if (open_ != config) return false;
  mac_.state<VirtualDisplaysState>().configured.push_back("mode " + std::to_string(display) + " " +
                                                          std::to_string(mode.ioModeID));
  changes_.push_back({display, mode});
  return true;
}

bool SimDisplays::completeConfiguration(displays::ConfigRef config, std::uint32_t option) {
  if (open_ != config) return false;
  // Closed before the changes are applied, so the same ref cannot be completed twice, not even
  // from a callback.
  open_.reset();
  auto& state = mac_.state<VirtualDisplaysState>();
  state.configured.push_back("complete " + std::to_string(option));
  // Takes the changes out of the member, so a callback that begins a new configuration does not
  // clear the list being walked.
  for (const auto& change : std::exchange(changes_, {})) {
    // Looked up afresh for each change, as the callbacks for the previous one may have altered the
    // displays. An unknown display is skipped without an announcement, and the result is still
    // true.
    auto* d = mac_.display(change.display);
    if (!d) continue;
    if (change.mode)
      d->mode = *change.mode;
    else if (change.master == displays::nullDisplay)
      d->mirrorOf.reset();
    else
      d->mirrorOf = change.master;
    state.reconfigured(change.display);
  }
  return true;
}

void SimDisplays::registerReconfigurationCallback(displays::ReconfigurationCallback callback) {
  // Kept in the Mac's state and not in this object, so what the callback captures must stay valid
  // even after this object is gone.
  mac_.state<VirtualDisplaysState>().callbacks.push_back(std::move(callback));
}

void SimDisplays::iterateDeviceProfiles(
    const std::function<bool(const std::optional<std::map<std::string, std::string>>& info)>& visit) const {
  // The visitor ends the walk early by returning false.
  for (const auto& profile : mac_.state<VirtualDisplaysState>().profiles)
    if (!visit(profile)) return;
}

screens::Screens::ObserverToken SimScreens::addScreenParametersObserver(std::function<void()> handler) {
  auto& state = mac_.state<ScreensState>();
  const auto token = state.nextObserver++;
  // The map entry holds what add returned, and removeObserver only erases that entry. An unknown
  // token does nothing.
  state.observers.emplace(token, state.parametersChanged.add(std::move(handler)));
  return token;
}

void SimScreens::removeObserver(ObserverToken token) {
  mac_.state<ScreensState>().observers.erase(token);
}

namespace {

// A cover window: one of the Mac's own windows while it exists, on screen
// while ordered in. Frames come in AppKit's coordinates.
class SimWindow final : public screens::Window {
 public:
  // Puts the window at the front of the Mac's list but off screen, so it shows only after
  // orderFrontRegardless. The other methods find it again by number, because its place in the list
  // can change.
  SimWindow(Mac& mac, const screens::WindowStyle& style, std::uint32_t number,
            std::shared_ptr<screens::HostedView> content)
      : mac_(mac), style_(style), number_(number), content_(std::move(content)) {
    mac_.windows.insert(mac_.windows.begin(),
                        sim::Window{.number = number_,
                                    .ownerPid = mac_.ownPid,
                                    .layer = style_.level,
                                    .onScreen = false,
                                    .frame = toGlobal(style.contentRect),
                                    .fill = style.blackBackground ? Colour{0, 0, 0} : Colour{236, 236, 236}});
  }
  ~SimWindow() override {
    std::erase_if(mac_.windows, [&](const sim::Window& w) { return w.number == number_; });
    mac_.state<ScreensState>().hosted.erase(number_);
  }
  std::int64_t windowNumber() const override { return number_; }
  displays::Rect frame() const override {
    auto* w = mac_.window(number_);
    // An empty rectangle if the window is no longer in the Mac's list.
    return w ? toAppKit(w->frame) : displays::Rect{};
  }
  void setFrame(const displays::Rect& frame, bool) override {
    if (auto* w = mac_.window(number_)) w->frame = toGlobal(frame);
  }
  bool isVisible() const override {
    auto* w = mac_.window(number_);
    return w && w->onScreen;
  }
  void orderFrontRegardless() override {
    auto it = std::find_if(mac_.windows.begin(), mac_.windows.end(),
                           [&](const sim::Window& w) { return w.number == number_; });
    if (it == mac_.windows.end()) return;
    // Taken out before the erase, which would leave the iterator invalid. The front of the list is
    // the frontmost window, so inserting there raises it above the others.
    auto w = *it;
    w.onScreen = true;
    mac_.windows.erase(it);
    mac_.windows.insert(mac_.windows.begin(), std::move(w));
  }
  void orderOut() override {
    // Only hides the window; it keeps its place in the list.
    if (auto* w = mac_.window(number_)) w->onScreen = false;
  }

 private:
  double mainHeight() const {
    auto* main = mac_.mainDisplayInfo();
    return main ? main->bounds.height : 0;
  }
  // The flip is its own inverse, so toAppKit uses the same sum. With a main height of 900, a
  // window 600 high at AppKit y 200 has global y 100, and 100 turns back into 200. Both use the
  // current main height, so the AppKit frame reported shifts if that height changes.
  displays::Rect toGlobal(const displays::Rect& r) const { return {r.x, mainHeight() - r.maxY(), r.width, r.height}; }
  displays::Rect toAppKit(const displays::Rect& r) const { return {r.x, mainHeight() - r.maxY(), r.width, r.height}; }
  Mac& mac_;
  screens::WindowStyle style_;
  std::uint32_t number_;
  std::shared_ptr<screens::HostedView> content_;  // the window holds its view
};

}  // namespace

std::unique_ptr<screens::Window> SimScreens::makeWindow(const screens::WindowStyle& style,
                                                        std::shared_ptr<screens::HostedView> content) {
  auto& state = mac_.state<ScreensState>();
  const auto number = state.nextWindow++;
  // Counts the windows ever made; destroying one does not lower it.
  ++state.windowsMade;
  // Must come before the move below, which leaves content empty. The window's destructor removes
  // this entry.
  state.hosted[number] = content;
  return std::make_unique<SimWindow>(mac_, style, number, std::move(content));
}

}  // namespace platform::sim
