#pragma once
// The transport identity: this end's P-256 key pair, the self-signed
// certificate it presents in every transport handshake, and its pin.
//
// A pin names a transport key: the SHA-256 of the key's 65-byte uncompressed
// P-256 point (0x04, X, Y; not the DER SubjectPublicKeyInfo), written as 64
// lowercase hexadecimal digits. Pins are compared as exact text, so the same
// digest in upper case is a different pin and never matches.
//
// An identity is made once (generated, or restored from the stored DER) and
// never changes. Restoring does not look at the private key: a key that does
// not belong to the certificate is found when a client or server
// configuration is built from the identity (tls/config.hpp).

#include "brimlock_net/tls/secret_der.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brimlock_net::tls {

struct IdentityError {
  enum class Kind {
    InvalidPoint,  // not a 65-byte uncompressed point starting with 04
    Parse,         // the certificate does not parse; detail: the parser's text
    NotP256,       // the certificate's key is not on P-256
    Generate,      // making a certificate failed; detail: the generator's text
  };

  Kind kind;
  std::string detail;

  // "a P-256 public key is a 65-byte uncompressed point starting with 04",
  // "certificate does not parse: <detail>", "certificate key is not P-256",
  // "could not make a certificate: <detail>".
  std::string text() const;

  friend bool operator==(const IdentityError&, const IdentityError&) = default;
};

// The pin of a public key point; InvalidPoint unless the input is exactly 65
// bytes and starts with 0x04.
std::expected<std::string, IdentityError> key_for_point(std::span<const std::uint8_t> point);

// The pin of the key in a DER certificate. Bytes after the certificate are
// ignored; its signature, validity period and extensions are not examined.
// Parse, NotP256 (the key is not id-ecPublicKey on prime256v1) or InvalidPoint.
std::expected<std::string, IdentityError> key_for_certificate(std::span<const std::uint8_t> der);

struct Identity {
  std::string pin;                 // pin of this end's public key
  std::vector<std::uint8_t> cert;  // the self-signed X.509 certificate, DER
  SecretDer key;                   // the private key, PKCS#8 DER (ECDSA P-256), wiped when dropped

  // A fresh P-256 key from the system's random source and a version 3
  // certificate signed by itself with ECDSA-SHA256: one common name, one DNS
  // subject alternative name "brimlock", valid from 1975-01-01 to 4096-01-01.
  static std::expected<Identity, IdentityError> generate();

  // Rebuilds a stored identity; the pin comes from the certificate. Both byte
  // strings are taken over (and dropped on failure).
  static std::expected<Identity, IdentityError> from_der(std::vector<std::uint8_t> cert, SecretDer key);
};

}  // namespace brimlock_net::tls
