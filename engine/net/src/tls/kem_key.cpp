// Interim ML-KEM-768 half on OpenSSL's implementation, so the group and its
// provider can be built and tested before our own mlkem768 module is in;
// replaced by the adapter over brimlock_net/mlkem768.hpp.
#include "tls/kem_key.hpp"

#include <openssl/evp.h>

namespace brimlock_net::tls::detail {

// The raw public key is kept beside the handle so that encapsulation_key can return a view without
// asking OpenSSL again or being able to fail.
struct KemKey {
  UniqueEvpPkey key;
  std::array<std::uint8_t, kEncapsulationKeyBytes> encapsulation{};
};

// Defined here because deleting needs the complete type, which only this source file has.
void KemKeyFree::operator()(KemKey* key) const noexcept { delete key; }

namespace {
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
}  // namespace

// Returns null if generation or reading the public key fails; the box frees a partly built key.
KemKeyBox generate_kem_key() {
  KemKeyBox box(new KemKey{});
  box->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ML-KEM-768"));
  std::size_t length = kEncapsulationKeyBytes;
  if (!box->key || EVP_PKEY_get_raw_public_key(box->key.get(), box->encapsulation.data(), &length) != 1) return nullptr;
  return box;
}

// The view points into `key` and must not outlive it.
std::span<const std::uint8_t, kEncapsulationKeyBytes> encapsulation_key(const KemKey& key) { return key.encapsulation; }

Secret<32> decapsulate(const KemKey& key, std::span<const std::uint8_t, kCiphertextBytes> ciphertext) {
  Secret<32> secret;
  // Each call gets its own context, so the key itself stays unchanged and can be used again.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.key.get(), nullptr));
  std::size_t length = 32;
  if (ctx && EVP_PKEY_decapsulate_init(ctx.get(), nullptr) == 1) {
    EVP_PKEY_decapsulate(ctx.get(), secret.writable().data(), &length, ciphertext.data(), ciphertext.size());
  }
  return secret;
}

// Empty for a key OpenSSL refuses, but also when its context or the encapsulation itself fails, so
// callers can't tell these apart.
std::optional<Encapsulation> encapsulate(std::span<const std::uint8_t, kEncapsulationKeyBytes> key) {
  UniqueEvpPkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "ML-KEM-768", nullptr, key.data(), key.size()));
  if (!peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr));
  Encapsulation out{};
  // Both lengths go in as buffer capacities, 1088 and 32.
  std::size_t ciphertext_length = kCiphertextBytes;
  std::size_t secret_length = 32;
  if (!ctx || EVP_PKEY_encapsulate_init(ctx.get(), nullptr) != 1 ||
      EVP_PKEY_encapsulate(ctx.get(), out.ciphertext.data(), &ciphertext_length, out.secret.writable().data(),
                           &secret_length) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace brimlock_net::tls::detail
