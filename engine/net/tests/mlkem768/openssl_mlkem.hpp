#pragma once
// OpenSSL 3.5's own ML-KEM-768 through the EVP interface: the independent
// implementation ours is checked and measured against.

#include "brimlock/openssl.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace brimlock_net::testing {

using Pkey = brimlock::openssl::UniqueEvpPkey;

struct OpensslEncapsulation {
  std::array<std::uint8_t, 1088> ciphertext;
  std::array<std::uint8_t, 32> shared_secret;
};

// Deterministic key generation from d || z (the "seed" parameter).
Pkey openssl_mlkem_from_seed(std::span<const std::uint8_t, 64> seed);
std::array<std::uint8_t, 1184> openssl_mlkem_public_key(EVP_PKEY* key);
// A public-only key from its encoding; empty when OpenSSL refuses it.
Pkey openssl_mlkem_public(std::span<const std::uint8_t, 1184> ek);
// Encapsulation with fixed randomness m (the "ikme" parameter).
std::optional<OpensslEncapsulation> openssl_mlkem_encapsulate(EVP_PKEY* key, std::span<const std::uint8_t, 32> m);
std::array<std::uint8_t, 32> openssl_mlkem_decapsulate(EVP_PKEY* key, std::span<const std::uint8_t, 1088> c);

}  // namespace brimlock_net::testing
