#pragma once
// Password prompts of the app in front while the Mac is unlocked: a system
// authentication sheet, the passcode dialog of local authentication, an
// AutoFill authentication sheet, or the lock screen of the Passwords app.
// Found through the accessibility interface, described for the phone, and
// answered by typing the login password into the prompt's focused password
// field. Nothing is kept between calls. Main actor only, except where said.

#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "host/HostPlatform.hpp"
#include "host/windows/AXUIElement.hpp"
#include "protocol/SecretString.hpp"

namespace brimlock::host {

// The descendants to depth 4 of the prompt the front app shows; none when it
// shows none, when no app is in front, or when the host itself is.
std::optional<std::vector<AXUIElement>> passwordPromptElements(HostPlatform& platform);
// The same for the front app the caller read on the main actor (its pid and
// bundle identifier): it touches only the accessibility interface, so it may
// run on another thread.
std::optional<std::vector<AXUIElement>> passwordPromptElements(platform::accessibility::Accessibility& accessibility,
                                                               int pid, const std::optional<std::string>& bundleID);

// At most two of the prompt's static texts, trimmed, the empty ones left
// out, joined by a line feed.
std::string passwordPromptText(const std::vector<AXUIElement>& elements);

// Makes the prompt's password field take focus and types the password into
// it, then Return. A prompt with two or more buttons and no password field
// first gets Return (to move on to its field); only the Passwords app's field
// is focused here, elsewhere it must take focus itself. Looks up to 40 times,
// 50 ms apart; false when no prompt shows or no focused field appeared.
QCoro::Task<bool> fillPasswordField(HostPlatform& platform, protocol::SecretString password,
                                    platform::CancelToken token = {});

}  // namespace brimlock::host
