// What sessions read of the Mac: the lock state, the displays, and the
// services the peer and the capture run on.

#include "host/HostModel.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/input/RemoteUnlock.hpp"

namespace brimlock::host {

bool HostModel::screenLocked() const {
  return isScreenLocked(platform_.lock);
}

// A display list that cannot be read counts as offline, the same answer as for a display that is
// not in it.
bool HostModel::isOnline(DisplayID display) const {
  auto online = platform_.displays.onlineDisplayList(32);
  return online && std::ranges::find(*online, display) != online->end();
}

QSizeF HostModel::boundsSize(DisplayID display) const {
  const auto bounds = platform_.displays.bounds(display);
  return {bounds.width, bounds.height};
}

// The pixel size of the current mode, which can differ from boundsSize on a scaled display.
// Without a current mode the result is 0 by 0, so a caller must not divide by it unchecked.
QSizeF HostModel::modePixels(DisplayID display) const {
  const auto mode = platform_.displays.currentMode(display);
  if (!mode) return {0, 0};
  return QSizeF(mode->pixelWidth, mode->pixelHeight);
}

// Made on first use and kept in macDisplays_, so later calls share one object; the reference is
// valid as long as the model keeps it.
MacDisplays& HostModel::macDisplays() {
  if (!macDisplays_)
    macDisplays_ = std::make_unique<MacDisplays>(platform_.displays, platform_.screens, platform_.screenCapture,
                                                 platform_.defaults, platform_.runtime);
  return *macDisplays_;
}

connectivity::DesktopPeer::Environment HostModel::peerEnvironment() const {
  return connectivity::DesktopPeer::Environment{.webrtc = platform_.webrtc,
                                                .runtime = platform_.runtime,
                                                .stunServers = platform_.stunServers,
                                                .tailAddresses = platform_.tailAddresses};
}

// The values are matched to the fields by position, so their order here must follow the
// declaration of ScreenCapture::Services.
ScreenCapture::Services HostModel::captureServices() const {
  return ScreenCapture::Services{platform_.displays,
                                 platform_.screenCapture,
                                 platform_.audio,
                                 platform_.permissions,
                                 platform_.system.processIdentifier(),
                                 platform_.runtime};
}

}  // namespace brimlock::host
