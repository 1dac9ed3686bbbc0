#pragma once
// The local notices of a waiting request and the display wake of a request.
//
// One notice per kind, under a fixed identifier: "host.pairing" for a pairing
// request, "host.connection" for a connection request; a newer request of the
// same kind replaces the shown notice, and clearing a kind withdraws only its
// own notice. Under the test environment nothing touches the notification
// centre.

#include <optional>
#include <string>
#include <string_view>

#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/power/Power.hpp"
#include "platform/system/System.hpp"

namespace brimlock::host {

inline constexpr std::string_view pairingNoticeID = "host.pairing";
inline constexpr std::string_view connectionNoticeID = "host.connection";

// Posts one notice at once, with the default sound.
void postLocalNotification(platform::notifications::UserNotificationCenter& center, std::string title, std::string body,
                           std::string identifier);

void updateRequestNotice(const platform::system::System& system,
                         platform::notifications::UserNotificationCenter& center, std::optional<std::string> name,
                         bool pairing);

// Declares local user activity, which lights the display; the assertion is
// released at once. A failed declaration is not reported.
void wakeDisplayForRequest(platform::power::Power& power);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
std::string firstCharacters(std::string_view text, int count);

}  // namespace brimlock::host
