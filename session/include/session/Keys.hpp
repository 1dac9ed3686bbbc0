#pragma once
// The key types of the identity layer, over OpenSSL.
//
// SigningKey is an Ed25519 private key (the Mac's long-term identity and a
// phone's), kept as its 32-byte raw representation; AgreementKey is an X25519
// private key (the ephemeral key of one pairing exchange). SecretBytes holds
// secret material (raw private keys, derived keys, shared secrets): it wipes
// its bytes when it goes and compares in constant time; never log or print
// its content. All types are immutable values, safe to share across threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brimlock/bytes.hpp"

namespace brimlock::session {

// A key that could not be built from its bytes (for example the wrong size).
struct KeyError {
  std::string description;
  friend bool operator==(const KeyError&, const KeyError&) = default;
};

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  ~SecretBytes();
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  // A copy of the bytes as plain Data (for a record that carries a secret).
  Bytes copy() const { return bytes_; }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void wipe();
  Bytes bytes_;
};

// A 256-bit symmetric key (the sealing key of a completed pairing exchange).
using SymmetricKey = SecretBytes;

class SigningKey {
 public:
  // A fresh random key.
  static SigningKey generate();
  // The key of a 32-byte raw representation.
  static std::expected<SigningKey, KeyError> fromRaw(std::span<const std::uint8_t> raw);

  SecretBytes rawRepresentation() const { return raw_; }
  // The 32-byte raw public key.
  const Bytes& publicKey() const { return public_; }
  // The 64-byte Ed25519 signature of `message`.
  Bytes sign(std::span<const std::uint8_t> message) const;

 private:
  SigningKey(SecretBytes raw, Bytes publicKey) : raw_(std::move(raw)), public_(std::move(publicKey)) {}
  SecretBytes raw_;
  Bytes public_;
};

// Whether `signature` is a valid Ed25519 signature of `message` by the raw
// public key; a key that is not 32 bytes is a KeyError.
std::expected<bool, KeyError> verifySignature(std::span<const std::uint8_t> publicKey,
                                              std::span<const std::uint8_t> message,
                                              std::span<const std::uint8_t> signature);

class AgreementKey {
 public:
  static AgreementKey generate();
  static std::expected<AgreementKey, KeyError> fromRaw(std::span<const std::uint8_t> raw);

  SecretBytes rawRepresentation() const { return raw_; }
  const Bytes& publicKey() const { return public_; }
  // The X25519 shared secret with a peer's 32-byte raw public key; none when
  // the key is not 32 bytes or the result is all zero (a low-order peer key).
  std::optional<SecretBytes> sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

 private:
  AgreementKey(SecretBytes raw, Bytes publicKey) : raw_(std::move(raw)), public_(std::move(publicKey)) {}
  SecretBytes raw_;
  Bytes public_;
};

}  // namespace brimlock::session
