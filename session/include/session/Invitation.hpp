#pragma once
// Invitation: the one-time pairing invitation the host shows as a QR code.
//
// The QR code's message is the invitation's JSON, {"hostKey": B, "secret": B,
// "expires": N} (Base64 bytes, seconds since 2001-01-01). A phone that scanned
// it proves the secret in its first signed offer (Envelope.invitationProof);
// the host accepts that only while the invitation is its own and not expired.
// DeviceIdentity::invite() makes one and DeviceIdentity::checkInvitation()
// checks a proof against it.

#include <tuple>

#include "protocol/Date.hpp"
#include "protocol/Json.hpp"

namespace brimlock::session {

struct Invitation {
  // Seconds from making an invitation to its expiry.
  static constexpr double lifetime = 120;

  Bytes hostKey;           // the host's raw 32-byte Ed25519 public key
  Bytes secret;            // 32 random bytes
  protocol::Date expires;  // void from this moment on

  // Whether the invitation still holds at `now`: it is void once `expires`
  // is reached, so one expiring exactly now is void.
  bool isOpen(protocol::Date now) const { return expires > now; }

  friend bool operator==(const Invitation&, const Invitation&) = default;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("hostKey", &Invitation::hostKey), json::field("secret", &Invitation::secret),
                      json::field("expires", &Invitation::expires)};
  }
};

}  // namespace brimlock::session
