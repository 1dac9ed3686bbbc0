#pragma once
// The ML-KEM-768 half of the hybrid group, as the group uses it: a boxed
// decapsulation key, encapsulation to a peer's key, decapsulation.

#include "brimlock_net/tls/hybrid_group.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace brimlock_net::tls::detail {

inline constexpr std::size_t kEncapsulationKeyBytes = 1184;
inline constexpr std::size_t kCiphertextBytes = 1088;

using KemKeyBox = std::unique_ptr<KemKey, KemKeyFree>;

KemKeyBox generate_kem_key();
std::span<const std::uint8_t, kEncapsulationKeyBytes> encapsulation_key(const KemKey& key);
// Never fails: a ciphertext that does not decrypt to itself gives the
// implicit-rejection secret.
Secret<32> decapsulate(const KemKey& key, std::span<const std::uint8_t, kCiphertextBytes> ciphertext);

struct Encapsulation {
  std::array<std::uint8_t, kCiphertextBytes> ciphertext;
  Secret<32> secret;
};
// Empty when the key fails the ML-KEM modulus check.
std::optional<Encapsulation> encapsulate(std::span<const std::uint8_t, kEncapsulationKeyBytes> key);

}  // namespace brimlock_net::tls::detail
