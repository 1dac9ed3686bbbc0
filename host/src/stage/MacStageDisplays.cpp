#include "host/stage/MacStageDisplays.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "protocol/XText.hpp"

namespace brimlock::host {

using platform::displays::DisplayMode;
using protocol::XText;

namespace {
constexpr std::size_t listRoom = 32;
constexpr std::size_t mirrorRoom = 16;
}  // namespace

MacStageDisplays::MacStageDisplays(StagePlatform platform)
    : platform(platform), queries(platform.windows.privateCalls()) {}

MacStageDisplays::~MacStageDisplays() {
  *alive_ = false;
  releaseKeptScreen();
}

bool MacStageDisplays::isOwn(DisplayID id) const {
  return platform.displays.vendorNumber(id) == BRQPhoneDisplay::vendor;
}

bool MacStageDisplays::isOnline(DisplayID id) const {
  auto online = platform.displays.onlineDisplayList(listRoom);
  return online && std::find(online->begin(), online->end(), id) != online->end();
}

std::vector<MacStageDisplays::Rect> MacStageDisplays::leftoverBounds() const {
  std::vector<Rect> bounds;
  if (auto online = platform.displays.onlineDisplayList(listRoom))
    for (auto id : *online)
      if (isOwn(id)) bounds.push_back(platform.displays.bounds(id));
  return bounds;
}

std::map<MacStageDisplays::DisplayID, DisplayMode> MacStageDisplays::otherDisplayModes() const {
  std::map<DisplayID, DisplayMode> modes;
  if (auto online = platform.displays.onlineDisplayList(mirrorRoom))
    for (auto id : *online)
      if (!isOwn(id))
        if (auto mode = platform.displays.currentMode(id)) modes.emplace(id, *mode);
  return modes;
}

void MacStageDisplays::restoreModes(const std::map<DisplayID, DisplayMode>& modes) {
  std::vector<std::pair<DisplayID, DisplayMode>> changed;
  for (const auto& [id, recorded] : modes) {
    if (!isOnline(id)) continue;
    auto now = platform.displays.currentMode(id);
    if (now && now->ioModeID != recorded.ioModeID) changed.emplace_back(id, recorded);
  }
  if (changed.empty()) return;
  auto config = platform.displays.beginConfiguration();
  if (!config) return;
  for (const auto& [id, mode] : changed) platform.displays.configureDisplayWithMode(*config, id, mode);
  platform.displays.completeConfiguration(*config, platform::displays::configurePermanently);
}

void MacStageDisplays::unmirrorOwnDisplays() {
  auto online = platform.displays.onlineDisplayList(mirrorRoom);
  if (!online) return;
  std::vector<DisplayID> mirrored;
  for (auto d : *online) {
    const auto m = platform.displays.mirrorsDisplay(d);
    if (m != platform::displays::nullDisplay && (isOwn(d) || isOwn(m))) mirrored.push_back(d);
  }
  if (mirrored.empty()) return;
  auto config = platform.displays.beginConfiguration();
  if (!config) return;
  for (auto d : mirrored) platform.displays.configureMirrorOfDisplay(*config, d, platform::displays::nullDisplay);
  platform.displays.completeConfiguration(*config, platform::displays::configurePermanently);
}

void MacStageDisplays::registerReconfiguration() {
  if (registered) return;
  registered = true;
  std::weak_ptr<bool> alive = alive_;
  auto& runtime = platform.runtime;
  platform.displays.registerReconfigurationCallback([this, alive, &runtime](DisplayID, std::uint32_t flags) {
    if (flags & platform::displays::beginConfigurationFlag) return;
    // Does nothing itself: the work runs later on the main actor.
    platform::Task::start(
        [this, alive](platform::CancelToken) -> QCoro::Task<void> {
          if (auto live = alive.lock(); live && *live) unmirrorOwnDisplays();
          co_return;
        },
        runtime);
  });
}

void MacStageDisplays::releaseKeptScreen() {
  if (!keptScreen) return;
  auto display = std::move(keptScreen);
  auto activity = std::exchange(keptActivity, std::nullopt);
  auto task = std::exchange(keptTask, {});
  keptScreen = nullptr;
  task.cancel();
  if (activity) platform.power.endActivity(*activity);
  display.reset();  // removes it from the system
}

std::shared_ptr<BRQPhoneDisplay> MacStageDisplays::takeKeptScreen() {
  if (!keptScreen) return nullptr;
  auto display = std::move(keptScreen);
  auto activity = std::exchange(keptActivity, std::nullopt);
  auto task = std::exchange(keptTask, {});
  keptScreen = nullptr;
  task.cancel();
  if (activity) platform.power.endActivity(*activity);
  if (!isOnline(display->displayID())) return nullptr;
  return display;
}

void MacStageDisplays::keepScreen(std::shared_ptr<BRQPhoneDisplay> display) {
  releaseKeptScreen();
  if (!display || !isOnline(display->displayID())) return;
  const auto token = platform.power.beginActivity(platform::power::activity::idleDisplaySleepDisabled,
                                                  XText::text("Tovik 保留手机专属屏"));
  std::weak_ptr<BRQPhoneDisplay> mine = display;
  auto& runtime = platform.runtime;
  auto task = platform::Task::start(
      [this, mine, &runtime](platform::CancelToken cancel) -> QCoro::Task<void> {
        co_await runtime.sleep(keep, cancel);
        if (cancel.isCancelled()) co_return;
        // A newer keep is never ended by an older task.
        if (auto kept = mine.lock(); kept && kept == keptScreen) releaseKeptScreen();
      },
      runtime);
  keptScreen = std::move(display);
  keptActivity = token;
  keptTask = task;
}

int MacStageDisplays::disconnectedColorSyncDisplays() {
  std::set<std::string> ids;
  platform.displays.iterateDeviceProfiles([&](const std::optional<std::map<std::string, std::string>>& info) {
    if (!info) return true;
    auto deviceClass = info->find(platform::displays::colorSyncDeviceClass);
    if (deviceClass == info->end() || deviceClass->second != platform::displays::colorSyncDisplayDeviceClass)
      return true;
    auto id = info->find(platform::displays::colorSyncDeviceID);
    if (id == info->end()) return true;
    ids.insert(id->second);
    return true;  // every profile is visited
  });
  std::set<std::string> online;
  if (auto list = platform.displays.onlineDisplayList(listRoom))
    for (auto id : *list)
      if (auto uuid = platform.displays.uuid(id)) online.insert(*uuid);
  return static_cast<int>(std::count_if(ids.begin(), ids.end(), [&](const auto& id) { return !online.contains(id); }));
}

}  // namespace brimlock::host
