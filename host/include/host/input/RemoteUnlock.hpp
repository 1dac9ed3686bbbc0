#pragma once
// Remote unlock of the lock screen: the lock probe, the directory's password
// check, waking the display and typing the password into the login window.
//
// The password travels as one SecretString: it reaches only the directory
// check and the posted key events, and is wiped when its last copy goes.
// Nothing here logs it. Main actor, except the directory check, which runs on
// the given serial queue.

#include <optional>

#include <QCoro/QCoroTask>

#include "host/HostPlatform.hpp"
#include "host/input/UnlockLimiter.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/SecretString.hpp"

namespace brimlock::host {

// Whether the login session is locked: its dictionary holds
// "CGSSessionScreenIsLocked" as a Boolean true. A missing dictionary, another
// type or a missing entry count as unlocked.
bool isScreenLocked(const platform::lock::ScreenLock& lock);

// Checks the password of the user who runs the host against the directory, on
// `queue`, resuming on the main actor. Any failure answers false.
QCoro::Task<bool> verifyAccountPassword(platform::directory::Directory& directory, platform::SerialQueue& queue,
                                        protocol::SecretString password,
                                        platform::Runtime& runtime = platform::Runtime::current());
// The limiter's default check: verifyAccountPassword on `queue`.
UnlockLimiter::Verify directoryCheck(platform::directory::Directory& directory, platform::SerialQueue& queue,
                                     platform::Runtime& runtime = platform::Runtime::current());

// Wakes the display: declares user activity ("Tovik", no handle kept) and
// posts left Shift (key 56) as two flags-changed events from the HID state,
// with the Shift flag and then none. Answers the instant of the wake.
platform::Instant wakeDisplay(HostPlatform& platform);

// Types the password into the login window when the Mac is locked. A wake
// less than 8 s old (`lastWake`) is used as it is; otherwise the display is
// woken now. Typing starts no sooner than 0.5 s after the wake. Answers true
// when the Mac turned out not to be locked (nothing typed), false when it
// typed; only later lock probes tell whether the unlock took.
QCoro::Task<bool> unlockLoginWindow(HostPlatform& platform, protocol::SecretString password,
                                    std::optional<platform::Instant> lastWake, platform::CancelToken token = {});

// Posts the text to whatever has keyboard focus, one key pair (key 49
// carrying the UTF-16 units) per grapheme cluster, then Return (36) from a
// fresh source; all from the HID state. An empty text posts Return alone.
void typePassword(platform::events::Events& events, const protocol::SecretString& text);

}  // namespace brimlock::host
