#include "platform/sim/SimDisplays.hpp"

#include <algorithm>
#include <cctype>

namespace platform::sim {

using displays::DisplayID;

std::optional<std::vector<DisplayID>> SimDisplays::onlineDisplayList(std::size_t max) const {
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
  if (d->mirrorOf) return true;
  return std::any_of(mac_.displays.begin(), mac_.displays.end(),
                     [&](const Display& other) { return other.mirrorOf == id; });
}

DisplayID SimDisplays::mirrorsDisplay(DisplayID id) const {
  auto* d = mac_.display(id);
  return d && d->mirrorOf ? *d->mirrorOf : displays::nullDisplay;
}

displays::Rect SimDisplays::bounds(DisplayID id) const {
  auto* d = mac_.display(id);
  return d ? d->bounds : displays::Rect{};
}

std::optional<displays::DisplayMode> SimDisplays::currentMode(DisplayID id) const {
  auto* d = mac_.display(id);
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
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& d : mac_.displays)
    if (d.uuid && upper(*d.uuid) == upper(uuid)) return d.id;
  return displays::nullDisplay;
}

std::vector<screens::Screen> SimScreens::screens() const {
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
  return list.front();
}

}  // namespace platform::sim
