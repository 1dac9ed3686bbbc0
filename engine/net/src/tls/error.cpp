/*
 * Turns an error's kind into a fixed phrase and adds the detail where there is one.
 */
#include "brimlock_net/tls/error.hpp"

namespace brimlock_net::tls {

std::string Error::text() const {
  std::string base;
  switch (kind) {
    case Kind::Config: base = "TLS configuration refused"; break;
    case Kind::NoCertificatesPresented: base = "no certificates presented"; break;
    case Kind::BadEncoding: base = "invalid certificate: bad encoding"; break;
    case Kind::ApplicationVerificationFailure: base = "invalid certificate: application verification failure"; break;
    case Kind::InvalidKeyShare: base = "peer misbehaved: invalid key share"; break;
    case Kind::KeyExchange: base = "key exchange failed"; break;
    case Kind::NoApplicationProtocol: base = "no application protocol"; break;
  }
  // An empty detail leaves no dangling colon: KeyExchange with "X25519 agreement failed" gives
  // "key exchange failed: X25519 agreement failed", and without detail just "key exchange failed".
  return detail.empty() ? base : base + ": " + detail;
}

}  // namespace brimlock_net::tls
