/*
 * Implements the Ed25519 signing key, the X25519 agreement key and the buffer that holds their
 * private halves. Both key types are built by fromRawKey(), which has OpenSSL compute the public
 * half, and are kept as raw bytes; an OpenSSL key object exists only during an operation. Input of
 * the wrong size is reported through the return value, while failures of OpenSSL itself mostly
 * throw through require().
 */
#include "session/Keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <utility>

#include "Crypto.hpp"
#include "brimlock/openssl.hpp"

namespace brimlock::session {
namespace {

using PKey = brimlock::openssl::UniqueEvpPkey;

// Raw private and public keys of both Ed25519 and X25519 have this size, and so does an X25519
// shared secret.
constexpr std::size_t keySize = 32;

using crypto::require;

PKey privateKey(int type, std::span<const std::uint8_t> raw) {
  return PKey(EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
}

PKey publicKeyOf(int type, std::span<const std::uint8_t> raw) {
  return PKey(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
}

Bytes rawPublic(const EVP_PKEY* key) {
  Bytes out(keySize);
  std::size_t length = out.size();
  require(EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == keySize, "raw public key");
  return out;
}

template <class Key, class Make>
std::expected<Key, KeyError> fromRawKey(int type, std::span<const std::uint8_t> raw, Make make) {
  if (raw.size() != keySize) return std::unexpected(KeyError{"a raw key must be 32 bytes"});
  PKey key = privateKey(type, raw);
  // The size has been checked by now and any 32 bytes are a private key for both algorithms, so
  // null here means that OpenSSL failed, not that the input was bad.
  require(key != nullptr, "private key");
  return make(SecretBytes(raw), rawPublic(key.get()));
}

template <class Key>
Key generated() {
  Bytes seed = crypto::randomBytes(keySize);
  auto key = Key::fromRaw(seed);
  crypto::wipe(seed);
  // fromRaw() returns an error only for a wrong size, and the seed always has the right one, so
  // the result is used without a check.
  return std::move(*key);
}

}  // namespace

// --- SecretBytes ------------------------------------------------------------

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
SecretBytes::~SecretBytes() {
  wipe();
}
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // The old bytes are wiped before the assignment, because the vector may free or partly reuse
    // its buffer without clearing it.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // The buffer itself changes owner, so no second copy of the secret stays behind; clearing makes
  // the source reliably empty.
  other.bytes_.clear();
}
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}
void SecretBytes::wipe() {
  // Cleansing must come before clear(), which only sets the size to 0 and leaves the bytes in
  // memory. OPENSSL_cleanse is used because a plain memset before a free may be optimized away.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}
bool operator==(const SecretBytes& a, const SecretBytes& b) {
  return crypto::equalBytes(a.bytes_, b.bytes_);
}

// --- SigningKey -------------------------------------------------------------

SigningKey SigningKey::generate() {
  return generated<SigningKey>();
}

std::expected<SigningKey, KeyError> SigningKey::fromRaw(std::span<const std::uint8_t> raw) {
  return fromRawKey<SigningKey>(EVP_PKEY_ED25519, raw,
                                [](SecretBytes r, Bytes p) { return SigningKey(std::move(r), std::move(p)); });
}

Bytes SigningKey::sign(std::span<const std::uint8_t> message) const {
  PKey key = privateKey(EVP_PKEY_ED25519, raw_.bytes());
  brimlock::openssl::UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing. For the same reason the message is
  // signed in one call, not in pieces.
  require(key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1, "Ed25519 sign");
  Bytes signature(64);
  std::size_t length = signature.size();
  require(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) == 1 && length == 64,
          "Ed25519 sign");
  return signature;
}

std::expected<bool, KeyError> verifySignature(std::span<const std::uint8_t> publicKey,
                                              std::span<const std::uint8_t> message,
                                              std::span<const std::uint8_t> signature) {
  // A public key of the wrong size is an error, but a signature of the wrong size is simply not
  // valid. A caller must therefore look at both the expected and the bool inside it.
  if (publicKey.size() != keySize) return std::unexpected(KeyError{"a raw public key must be 32 bytes"});
  PKey key = publicKeyOf(EVP_PKEY_ED25519, publicKey);
  require(key != nullptr, "Ed25519 public key");
  if (signature.size() != 64) return false;
  brimlock::openssl::UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
  require(ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1, "Ed25519 verify");
  // Only 1 means valid; 0 and negative error results both become false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// --- AgreementKey -----------------------------------------------------------

AgreementKey AgreementKey::generate() {
  return generated<AgreementKey>();
}

std::expected<AgreementKey, KeyError> AgreementKey::fromRaw(std::span<const std::uint8_t> raw) {
  return fromRawKey<AgreementKey>(EVP_PKEY_X25519, raw,
                                  [](SecretBytes r, Bytes p) { return AgreementKey(std::move(r), std::move(p)); });
}

std::optional<SecretBytes> AgreementKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
  // Every failure in this method ends in nullopt and not in an exception, so a bad peer key and a
  // failed derivation look the same to the caller.
  if (peerPublicKey.size() != keySize) return std::nullopt;
  PKey own = privateKey(EVP_PKEY_X25519, raw_.bytes());
  PKey peer = publicKeyOf(EVP_PKEY_X25519, peerPublicKey);
  if (!own || !peer) return std::nullopt;
  brimlock::openssl::UniqueEvpPkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return std::nullopt;
  }
  Bytes secret(keySize);
  std::size_t length = secret.size();
  const bool derived = EVP_PKEY_derive(ctx.get(), secret.data(), &length) == 1 && length == keySize;
  // A low-order peer key gives the all-zero secret, which proves nothing.
  const Bytes zero(keySize, 0);
  // If the zero secret were let through, a peer could fix the result without knowing any private
  // key. The comparison takes constant time because one side is secret.
  const bool usable = derived && !crypto::equalBytes(secret, zero);
  std::optional<SecretBytes> result;
  if (usable) result.emplace(secret);
  // The local buffer is cleansed whether or not the secret was usable; by now result holds its own
  // copy.
  OPENSSL_cleanse(secret.data(), secret.size());
  return result;
}

}  // namespace brimlock::session
