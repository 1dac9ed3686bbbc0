#pragma once
// Envelope: signed bytes between a phone and the host.
//
// `body` is what was signed: the JSON of a Description exactly as the sender
// wrote it, or the bytes of a check message. The receiver verifies the
// signature over these bytes as they arrived and only then decodes them;
// it never re-encodes a description before verifying (DeviceIdentity).
// `invitationProof`, an HMAC-SHA256 of `body` under an invitation secret, is
// present only in a phone's first offer after a pairing or a scanned
// invitation, and left out of the JSON otherwise.

#include <optional>
#include <tuple>

#include "protocol/Json.hpp"

namespace brimlock::session {

struct Envelope {
  Bytes body;
  Bytes signature;                       // Ed25519, 64 bytes, by the sender's key
  std::optional<Bytes> invitationProof;  // HMAC-SHA256, 32 bytes

  friend bool operator==(const Envelope&, const Envelope&) = default;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("body", &Envelope::body), json::field("signature", &Envelope::signature),
                      json::field("invitationProof", &Envelope::invitationProof)};
  }
};

}  // namespace brimlock::session
