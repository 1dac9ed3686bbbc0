#pragma once
// The one-time reset of the main window's frame: once per installation the
// window "host" is brought to 832 x 570, centred where it is and kept inside
// the screen's available area, and the frame is saved under "host".

#include <QRect>

#include "platform/runtime/Runtime.hpp"

namespace platform::defaults {
class UserDefaults;
}
namespace platform::system {
class System;
}

namespace brimlock::host {

namespace windowlayout {
inline constexpr int width = 832;
inline constexpr int height = 570;
inline constexpr const char* doneKey = "brimlock.host.panelLayout.v2";
inline constexpr const char* frameKey = "NSWindow Frame host";

// The new frame for a window at `frame` on a screen whose available area is
// `available` and whose full height is `screenHeight`, all in Qt's
// coordinates (y grows downwards). The rule is the Mac's (y grows upwards):
// centred on the old centre, then no further right or up than the area
// allows, then no further left or down; the left and bottom limits win.
QRect migratedFrame(const QRect& frame, const QRect& available, int screenHeight);
}  // namespace windowlayout

// Looks for the visible window "host" up to 30 times, 0.1 s apart, and moves
// it once; leaves the key unset when the window is in full screen or the
// screen cannot hold the size. Qt cannot tell a live resize: none counts.
QCoro::Task<void> migrateHostWindowLayout(platform::Runtime& runtime, platform::defaults::UserDefaults& defaults,
                                          const platform::system::System& system, platform::CancelToken token);

}  // namespace brimlock::host
