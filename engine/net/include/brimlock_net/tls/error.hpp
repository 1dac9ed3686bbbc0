#pragma once
// The failures of the transport's TLS module: building a configuration,
// reading the peer's key after a handshake, and the checks of the hybrid key
// exchange. Each carries the TLS library's own description where it has one.

#include <string>

namespace brimlock_net::tls {

struct Error {
  enum class Kind {
    // The TLS library refused a setting, a certificate or a private key
    // (including a key that does not belong to the certificate).
    Config,
    // The peer presented no certificate.
    NoCertificatesPresented,
    // The peer's certificate is invalid: it does not parse, its key is not
    // P-256 or its point is malformed.
    BadEncoding,
    // The peer's certificate is invalid: its key is not one we accept.
    ApplicationVerificationFailure,
    // The peer misbehaved: its key share has the wrong size or its ML-KEM
    // encapsulation key fails the modulus check.
    InvalidKeyShare,
    // The X25519 half of the key exchange failed (the library's description).
    KeyExchange,
    // The handshake agreed on no application protocol, or on another one
    // than "brimlock/2" (checked by the transports after the handshake).
    NoApplicationProtocol,
  };

  Kind kind;
  std::string detail;

  // A line for logs and error reports, e.g. "invalid certificate: bad encoding".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace brimlock_net::tls
