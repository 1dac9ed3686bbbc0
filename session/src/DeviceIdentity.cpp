/*
 * Holds the device's long-term signing key and uses it to make and check signed envelopes. The key
 * is loaded from the keychain, or made and stored on first use. Descriptions are encoded to JSON
 * and signed as exact bytes; verify() decodes such a body and checks its addressing, signature and
 * age, while checkInvitation() separately checks the proof made with an invitation's secret. The
 * check messages are simpler: both sides build the same body from known values, and only its
 * signature is new.
 */
#include "session/DeviceIdentity.hpp"

#include <cmath>
#include <mutex>

#include "Crypto.hpp"
#include "brimlock/bytes.hpp"
#include "session/DomainLabels.hpp"

namespace brimlock::session {
namespace json = protocol::json;

platform::keychain::ItemQuery DeviceIdentity::keychainQuery(std::string_view prefix) {
  return {std::string(prefix) + ".identity", std::string(account)};
}

std::expected<DeviceIdentity, IdentityFailure> DeviceIdentity::load(HostKeychain& keychain) {
  const auto query = keychainQuery();
  // One load at a time, so two first loads cannot both make a key.
  std::lock_guard guard(keychain.lock());
  auto stored = keychain.keychainData(query);
  if (!stored) return std::unexpected(stored.error());
  // A stored key that cannot be parsed is reported, not replaced: a new key would change the
  // device's identity for every peer that knows the old one. The raw copy is wiped on both paths.
  if (*stored) {
    auto key = SigningKey::fromRaw(**stored);
    crypto::wipe(**stored);
    if (!key) return std::unexpected(key.error());
    return DeviceIdentity(std::move(*key));
  }
  SigningKey key = SigningKey::generate();
  // The key is handed out only once it is stored. Otherwise the device would act under an identity
  // that the next load could not find.
  if (auto added = keychain.addItem(query, key.rawRepresentation().bytes()); !added) {
    return std::unexpected(added.error());
  }
  return DeviceIdentity(std::move(key));
}

std::string DeviceIdentity::service(std::span<const std::uint8_t> publicKey) {
  const Bytes digest = crypto::sha256({publicKey});
  // Ten digest bytes give 20 hex digits, so the name is 29 characters long with its prefix, and
  // the same key gives the same name each time.
  return "Brimlock-" + brimlock::to_hex(std::span(digest).first(10));
}

Invitation DeviceIdentity::invite(protocol::Date now) const {
  return Invitation{publicKey(), crypto::randomBytes(32),
                    protocol::Date{now.sinceReferenceDate + Invitation::lifetime}};
}

std::expected<Envelope, IdentityFailure> DeviceIdentity::sign(const Description& description,
                                                              const std::optional<Bytes>& secret,
                                                              ServerClock::Estimate& clock) const {
  auto encoded = json::encode(description);
  if (!encoded) return std::unexpected(encoded.error());
  std::string text = std::move(*encoded);
  // The issue time is corrected in the encoded text, so the caller's description keeps its local
  // time. With an offset of +90 s that reaches the threshold, an issued value of 1000 is sent as
  // 1090. Without a clock sample the offset counts as 0.
  const double offset = clock.offset().value_or(0);
  if (std::fabs(offset) >= offsetThreshold) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error());
    auto issued = document->is_object() ? document->find("issued") : document->end();
    if (document->is_object() && issued != document->end() && issued->is_number()) {
      *issued = issued->get<double>() + offset;
      json::Writer writer;
      try {
        json::writeValue(writer, *document);
      } catch (json::EncodeError& e) {
        return std::unexpected(std::move(e));
      }
      text = writer.take();
    }
  }
  Envelope envelope;
  // From here the body must not change: the proof and the signature cover these exact bytes, and
  // even an equivalent re-encoding would break both.
  envelope.body.assign(text.begin(), text.end());
  if (secret) envelope.invitationProof = crypto::hmacSha256(*secret, envelope.body);
  envelope.signature = key_.sign(envelope.body);
  return envelope;
}

std::expected<Description, IdentityFailure> DeviceIdentity::verify(const Envelope& envelope, Description::Kind kind,
                                                                   const std::optional<Bytes>& from,
                                                                   const std::optional<protocol::Uuid>& request,
                                                                   protocol::Date now) const {
  const std::string_view body(reinterpret_cast<const char*>(envelope.body.data()), envelope.body.size());
  // The body is decoded before its signature is checked because the sender's key is inside it.
  // Nothing from it may be used until all the checks below have passed.
  auto decoded = json::decode<Description>(body);
  if (!decoded) return std::unexpected(decoded.error());
  const Description& d = *decoded;
  const auto rejected = std::unexpected(IdentityError::rejected());
  if (!d.wellFormed() || d.kind != kind) return rejected;
  if (!crypto::equalBytes(d.recipient, publicKey())) return rejected;
  // Without an expected sender, any key that signed its own description passes, so the caller must
  // then decide whether it knows d.sender.
  if (from && !crypto::equalBytes(d.sender, *from)) return rejected;
  if (request && d.request != *request) return rejected;
  auto signed_ = verifySignature(d.sender, envelope.body, envelope.signature);
  if (!signed_) return std::unexpected(signed_.error());
  if (!*signed_) return rejected;
  // Written as a negated "less than" so that a NaN time is refused as well. A difference of
  // exactly the tolerance also fails, in either direction.
  if (!(std::fabs(d.issued.sinceReferenceDate - now.sinceReferenceDate) < clockTolerance)) {
    return std::unexpected(IdentityError::clockSkew());
  }
  // d refers to this same object, so the move has to come after its last use.
  return std::move(*decoded);
}

std::expected<void, IdentityError> DeviceIdentity::checkInvitation(const Envelope& envelope,
                                                                   const std::optional<Invitation>& invitation,
                                                                   protocol::Date now) const {
  const auto rejected = std::unexpected(IdentityError::rejected());
  // This covers only the invitation: made for this host, still open, and its secret known to the
  // sender. The signature and the addressing are left to verify().
  if (!invitation || !crypto::equalBytes(invitation->hostKey, publicKey())) return rejected;
  if (!invitation->isOpen(now) || !envelope.invitationProof) return rejected;
  if (!crypto::hmacSha256Valid(invitation->secret, envelope.body, *envelope.invitationProof)) return rejected;
  return {};
}

Bytes DeviceIdentity::checkBody(const protocol::Uuid& id, std::span<const std::uint8_t> sender,
                                std::span<const std::uint8_t> recipient, bool reply) {
  const std::string_view label = reply ? labels::checkResponse : labels::checkRequest;
  const std::string text = id.string();
  // The label comes first and differs for requests and replies, so one cannot stand in for the
  // other. Both sides must keep this order of parts, or the bytes will not match.
  Bytes body(label.begin(), label.end());
  body.insert(body.end(), text.begin(), text.end());
  body.insert(body.end(), sender.begin(), sender.end());
  body.insert(body.end(), recipient.begin(), recipient.end());
  return body;
}

Envelope DeviceIdentity::checkMessage(const protocol::Uuid& id, std::span<const std::uint8_t> to, bool reply) const {
  Envelope envelope;
  envelope.body = checkBody(id, publicKey(), to, reply);
  envelope.signature = key_.sign(envelope.body);
  return envelope;
}

bool DeviceIdentity::validatesCheck(const Envelope& envelope, const protocol::Uuid& id,
                                    std::span<const std::uint8_t> from, bool reply) const {
  // The expected body is rebuilt with the peer as sender and this device as recipient. A message
  // from A to B therefore passes at B, but not when it is sent back to A.
  if (!crypto::equalBytes(envelope.body, checkBody(id, from, publicKey(), reply))) return false;
  auto valid = verifySignature(from, envelope.body, envelope.signature);
  // A sender key of the wrong size is an error in verifySignature() and counts as invalid here.
  return valid && *valid;
}

}  // namespace brimlock::session
