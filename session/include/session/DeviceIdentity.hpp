#pragma once
// DeviceIdentity: the Mac's long-term Ed25519 signing identity.
//
// Created on the first load() that finds none and kept in the keychain
// (service keychainPrefix() + ".identity", account "signing-v1", the 32-byte
// raw private key), it never changes afterwards. Phones pair with its public
// key, address their offers to it and find the Mac by its service name.
// With it the host signs the descriptions it sends, verifies the ones phones
// send, checks invitation proofs, makes and checks the messages of the
// paired-host check, and makes one-time invitations. Operations that involve
// a peer take the peer's key, so the dialing side uses them too.
//
// An immutable value: every operation but load() is a pure computation, safe
// on any thread. load() runs its keychain calls through HostKeychain.
//
// What verify() cannot know: which phones are paired. It checks that an
// envelope is well formed, addressed to this Mac, signed by the key it names
// as its sender and issued in time, nothing more. The admission of offers
// must then check the sender against the paired phones (and its grant), and
// keep the request identifiers it has seen for `replayWindow` seconds.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keychain/Keychain.hpp"
#include "protocol/Date.hpp"
#include "protocol/Uuid.hpp"
#include "session/Description.hpp"
#include "session/Envelope.hpp"
#include "session/HostEdition.hpp"
#include "session/HostKeychain.hpp"
#include "session/IdentityError.hpp"
#include "session/Invitation.hpp"
#include "session/Keys.hpp"
#include "session/ServerClock.hpp"

namespace brimlock::session {

class DeviceIdentity {
 public:
  // A description's `issued` must lie less than this many seconds from the
  // verifier's now.
  static constexpr double clockTolerance = 600;
  // How long the admission of offers remembers a request identifier.
  static constexpr double replayWindow = 1260;
  // An estimated server-clock offset of at least this many seconds shifts
  // the `issued` time of what sign() signs.
  static constexpr double offsetThreshold = 5;
  static constexpr std::string_view account = "signing-v1";

  explicit DeviceIdentity(SigningKey key) : key_(std::move(key)) {}

  // The keychain item of the identity under a service prefix.
  static platform::keychain::ItemQuery keychainQuery(std::string_view prefix = keychainPrefix());

  // The Mac's identity, made and stored on first use. Fails with `storage`
  // and the keychain status when the keychain refuses (or is paused), and
  // with a KeyError when the stored bytes are not a private key (the item is
  // left as it is).
  static std::expected<DeviceIdentity, IdentityFailure> load(HostKeychain& keychain = HostKeychain::shared());

  // The service name of a raw public key: "Brimlock-" and the first 10 bytes
  // of its SHA-256 as 20 lower-case hex digits (29 characters). The Bonjour
  // service name, and in lower case the overlay node's device name.
  static std::string service(std::span<const std::uint8_t> publicKey);

  const SigningKey& key() const { return key_; }
  // The 32-byte raw public key.
  const Bytes& publicKey() const { return key_.publicKey(); }

  // A new invitation: this identity's key, 32 fresh random bytes, expiring
  // Invitation::lifetime seconds after `now` (the local clock).
  Invitation invite(protocol::Date now = protocol::Date::now()) const;

  // Signs a description. The body is its JSON; when the server clock's
  // offset is 5 s or more either way, the body's "issued" is moved by the
  // offset and the JSON written again. With a secret, the envelope carries
  // the invitation proof over the final body.
  std::expected<Envelope, IdentityFailure> sign(const Description& description,
                                                const std::optional<Bytes>& secret = std::nullopt,
                                                ServerClock::Estimate& clock = ServerClock::process()) const;

  // Verifies a signed description, in this order: it decodes (else the JSON
  // error), has an accepted shape (Description::wellFormed), is of `kind`, is
  // addressed to this identity, comes from `from` and answers `request` when
  // those are given, is signed by its `sender` over the body as received (a
  // sender that is not a key is a KeyError), and lies less than
  // clockTolerance from `now` (else clockSkew). Every other failure is
  // `rejected`. Offers are verified with no sender, no request and
  // ServerClock::now().
  std::expected<Description, IdentityFailure> verify(const Envelope& envelope, Description::Kind kind,
                                                     const std::optional<Bytes>& from,
                                                     const std::optional<protocol::Uuid>& request,
                                                     protocol::Date now) const;

  // Passes when the invitation is given, is this identity's, has not expired
  // at `now` (local time) and the envelope's proof is the HMAC-SHA256 of its
  // body under the invitation's secret; `rejected` otherwise.
  std::expected<void, IdentityError> checkInvitation(const Envelope& envelope,
                                                     const std::optional<Invitation>& invitation,
                                                     protocol::Date now) const;

  // A signed check message for the peer `to`: the request (reply false) or
  // response label, the id's upper-case text, this identity's key and the
  // peer's key, signed, without a proof.
  Envelope checkMessage(const protocol::Uuid& id, std::span<const std::uint8_t> to, bool reply) const;

  // Whether the envelope is the check message of the given form that the
  // peer `from` made for this identity with this id, signed by `from`. Any
  // invitation proof is ignored.
  bool validatesCheck(const Envelope& envelope, const protocol::Uuid& id, std::span<const std::uint8_t> from,
                      bool reply) const;

  // The body of a check message (label, id text, sender key, recipient key).
  static Bytes checkBody(const protocol::Uuid& id, std::span<const std::uint8_t> sender,
                         std::span<const std::uint8_t> recipient, bool reply);

 private:
  SigningKey key_;
};

}  // namespace brimlock::session
