/*
 * Wraps OpenSSL's EVP calls for ML-KEM-768 in functions that take and return fixed-size arrays. A
 * key comes from a seed or from an encoded public key, and the other functions then work on it
 * through a context made for that one call. Refusals a test may want to see, of a public key or an
 * encapsulation, come back as an empty result; other failures abort the process.
 */
#include "openssl_mlkem.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstdlib>

namespace brimlock_net::testing {
namespace {

using Ctx = brimlock::openssl::UniqueEvpPkeyCtx;

// Works in release builds too, where assert would be compiled out.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

Pkey openssl_mlkem_from_seed(std::span<const std::uint8_t, 64> seed) {
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "ML-KEM-768", nullptr));
  require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1);
  // OSSL_PARAM has only a non-const data pointer, hence the const_cast; setting parameters just
  // reads the seed. The array must finish with the end marker, and the context must already be
  // initialised for key generation.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_ML_KEM_SEED,
                                                                 const_cast<std::uint8_t*>(seed.data()), seed.size()),
                               OSSL_PARAM_construct_end()};
  require(EVP_PKEY_CTX_set_params(ctx.get(), params) == 1);
  EVP_PKEY* key = nullptr;
  require(EVP_PKEY_generate(ctx.get(), &key) == 1);
  return Pkey(key);
}

std::array<std::uint8_t, 1184> openssl_mlkem_public_key(EVP_PKEY* key) {
  std::array<std::uint8_t, 1184> out{};
  std::size_t len = 0;
  require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &len) == 1 &&
          len == out.size());
  return out;
}

Pkey openssl_mlkem_public(std::span<const std::uint8_t, 1184> ek) {
  // A refused key is a null pointer, which the owner holds as empty.
  return Pkey(EVP_PKEY_new_raw_public_key_ex(nullptr, "ML-KEM-768", nullptr, ek.data(), ek.size()));
}

std::optional<OpensslEncapsulation> openssl_mlkem_encapsulate(EVP_PKEY* key, std::span<const std::uint8_t, 32> m) {
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KEM_PARAM_IKME, const_cast<std::uint8_t*>(m.data()), m.size()),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_PKEY_encapsulate_init(ctx.get(), params) != 1) return std::nullopt;
  OpensslEncapsulation out{};
  // In and out: the buffer sizes going in, the lengths written coming back, checked below.
  std::size_t ct_len = out.ciphertext.size(), ss_len = out.shared_secret.size();
  if (EVP_PKEY_encapsulate(ctx.get(), out.ciphertext.data(), &ct_len, out.shared_secret.data(), &ss_len) != 1)
    return std::nullopt;
  require(ct_len == out.ciphertext.size() && ss_len == out.shared_secret.size());
  return out;
}

std::array<std::uint8_t, 32> openssl_mlkem_decapsulate(EVP_PKEY* key, std::span<const std::uint8_t, 1088> c) {
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  require(ctx && EVP_PKEY_decapsulate_init(ctx.get(), nullptr) == 1);
  std::array<std::uint8_t, 32> out{};
  std::size_t len = out.size();
  require(EVP_PKEY_decapsulate(ctx.get(), out.data(), &len, c.data(), c.size()) == 1 && len == out.size());
  return out;
}

}  // namespace brimlock_net::testing
