/*
 * Turns OpenSSL calls into functions that return plain byte vectors, or SecretBytes for derived
 * keys. OpenSSL failures go through require() and leave as exceptions, so a returned value is
 * complete. Tag checks recompute the tag and hand both to equalBytes(), which is also the
 * comparison other code uses for keys.
 */
#include "Crypto.hpp"

#include "brimlock/openssl.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace brimlock::session::crypto {
namespace {

// OpenSSL refuses a null key pointer even with length 0.
const std::uint8_t* keyPointer(ByteView key) {
  // Static storage keeps the address usable after the return; the byte itself is not read, since
  // the key's length of 0 is passed along with it.
  static constexpr std::uint8_t empty = 0;
  return key.empty() ? &empty : key.data();
}

}  // namespace

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

Bytes sha256(std::initializer_list<ByteView> parts) {
  const auto digest = brimlock::openssl::sha256(parts);
  require(digest.has_value(), "SHA-256");
  return Bytes(digest->begin(), digest->end());
}

Bytes hmacSha256(ByteView key, ByteView message) {
  Bytes out(32);
  std::size_t length = 0;
  // A null return means failure. The length is checked too, so a result of another size cannot
  // pass as a 32-byte tag.
  require(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keyPointer(key), key.size(), message.data(),
                    message.size(), out.data(), out.size(), &length) != nullptr &&
              length == 32,
          "HMAC-SHA256");
  return out;
}

bool hmacSha256Valid(ByteView key, ByteView message, ByteView tag) {
  const Bytes expected = hmacSha256(key, message);
  return equalBytes(expected, tag);
}

SecretBytes hkdfSha256(ByteView secret, ByteView salt, ByteView info, std::size_t length) {
  brimlock::openssl::UniqueEvpKdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  require(kdf != nullptr, "HKDF");
  brimlock::openssl::UniqueEvpKdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  require(ctx != nullptr, "HKDF");
  char digest[] = "SHA256";
  // The parameters hold pointers to the inputs, not copies, so digest and the three spans must
  // stay alive until the derivation below is done. The constructors take non-const pointers, hence
  // the casts.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(keyPointer(secret)),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(keyPointer(salt)), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(keyPointer(info)), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  require(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1, "HKDF");
  // SecretBytes takes its own copy, so the plain buffer is cleansed afterwards and the returned
  // object is the one left holding the key.
  SecretBytes key(out);
  OPENSSL_cleanse(out.data(), out.size());
  return key;
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  require(count == 0 || RAND_bytes(out.data(), static_cast<int>(count)) == 1, "random bytes");
  return out;
}

void wipe(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool equalBytes(ByteView a, ByteView b) {
  // The sizes are compared first, so a difference in length does show in the timing. Two empty
  // spans are equal without passing their possibly null pointers on.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace brimlock::session::crypto
