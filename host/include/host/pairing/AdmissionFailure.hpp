#pragma once
// Why admission sent no answer, or why an answer could not be delivered: the
// link rule that was broken, the identity's verdict on the offer, the signal
// channel's, the WebRTC component's or the iCloud mailbox's failure, each
// passed on as it came.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "connectivity/cloud/CloudMailbox.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/webrtc/WebRtc.hpp"
#include "session/IdentityError.hpp"

namespace brimlock::host {

using AdmissionFailure =
    std::variant<connectivity::LinkError, session::IdentityFailure, connectivity::SignalChannel::Failure,
                 platform::webrtc::Error, connectivity::CloudFailure>;
template <class T>
using Admitted = std::expected<T, AdmissionFailure>;

inline std::unexpected<AdmissionFailure> fail(connectivity::LinkError error) {
  return std::unexpected(AdmissionFailure(error));
}
inline std::unexpected<AdmissionFailure> fail(session::IdentityError error) {
  return std::unexpected(AdmissionFailure(session::IdentityFailure(error)));
}

// The link error inside a failure (also one the signal channel reported).
std::optional<connectivity::LinkError> linkError(const AdmissionFailure& failure);
// The identity error inside a failure (also one the signal channel reported).
std::optional<session::IdentityError::Kind> identityErrorKind(const AdmissionFailure& failure);
// The failure's text for the user.
std::string describe(const AdmissionFailure& failure);

}  // namespace brimlock::host
