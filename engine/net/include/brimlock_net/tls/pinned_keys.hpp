#pragma once
// Which peer keys a transport connection accepts, and the verifier that both
// ends install. No certificate authority is involved: a peer is accepted
// exactly when the pin of the key in its end-entity certificate is in the
// accepted set. The server name, intermediate certificates, stapled status and
// the validity period are never looked at.

#include "brimlock_net/tls/error.hpp"

#include <openssl/x509.h>

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace brimlock_net::tls {

// Accepts a peer whose pin is in `pins` (exact text; an empty set refuses
// every peer).
struct Only {
  std::unordered_set<std::string> pins;
  friend bool operator==(const Only&, const Only&) = default;
};

// Accepts every P-256 certificate, whatever its pin or validity period.
//
// Any is safe only because of how its one user works: the engine
// interface's standing direct listener builds its server configuration with
// Any, and before it hands a connection out it takes the peer's pin
// (tls::peer_key) and checks it against its own replaceable set of pins,
// dropping the connection when the pin is not in that set. Every other
// configuration names its peers with Only.
struct Any {
  friend bool operator==(const Any&, const Any&) = default;
};

using Accepted = std::variant<Only, Any>;

// "Only" or "Any".
std::ostream& operator<<(std::ostream& out, const Accepted& accepted);

class PinnedKeys {
 public:
  // `algorithms`: the signature schemes the provider verifies and advertises,
  // in order (tls::Provider::signature_schemes()).
  PinnedKeys(Accepted accepted, std::vector<std::uint16_t> algorithms);

  const Accepted& accepted() const noexcept { return accepted_; }
  std::span<const std::uint16_t> algorithms() const noexcept { return algorithms_; }

  // The pin check on the peer's end-entity certificate: BadEncoding when its
  // pin cannot be formed (unparsable, not P-256, malformed point; the peer
  // gets bad_certificate, 42), ApplicationVerificationFailure when the pin is
  // not accepted (the peer gets access_denied, 49).
  std::expected<void, Error> check(std::span<const std::uint8_t> der) const;
  std::expected<void, Error> check(const X509* cert) const;

  // PinnedKeys { accepted: Only, algorithms: [0x0503, ...] }
  friend std::ostream& operator<<(std::ostream& out, const PinnedKeys& keys);

 private:
  std::expected<void, Error> admit(const std::string& pin) const;

  Accepted accepted_;
  std::vector<std::uint16_t> algorithms_;
};

}  // namespace brimlock_net::tls
