#pragma once
// ML-KEM-768 (FIPS 203), the post-quantum half of the transport's hybrid TLS
// key exchange.
//
// The side that starts an exchange makes a DecapsulationKey (generate), sends
// the 1184 bytes that encapsulation_key() shows, and later decapsulates the
// 1088-byte ciphertext it gets back. The answering side calls encapsulate() on
// the received key and sends the ciphertext. Both then hold the same 32-byte
// secret.
//
// Lengths are part of the types: every operation takes whole keys and
// ciphertexts only, so a caller holding a byte string checks its length first
// (std::span<const std::uint8_t, N>{ptr, N} once it has).
//
// Nothing here allocates, throws or keeps state between calls. Secret values
// are handled without secret-dependent branches or memory accesses, and every
// secret the module holds, the key included, is overwritten with zeros before
// its memory is given back. Randomness comes from OpenSSL's per-thread DRBG.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brimlock_net::mlkem768 {

inline constexpr std::size_t seed_size = 64;     // d then z
inline constexpr std::size_t message_size = 32;  // m of encapsulation
inline constexpr std::size_t encapsulation_key_size = 1184;
inline constexpr std::size_t ciphertext_size = 1088;
inline constexpr std::size_t shared_secret_size = 32;

// The polynomial arithmetic in use, chosen from the processor's features at
// the first operation: "avx2", "sse2" or "portable".
const char* arithmetic_path() noexcept;

// Overwrites n bytes with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t n) noexcept;

// A fixed-size secret byte string that is wiped when it goes away. Copies
// are independent and each wipes itself.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) noexcept {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { wipe(bytes_.data(), N); }

  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> view() const noexcept { return bytes_; }
  operator std::span<const std::uint8_t, N>() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

using Seed = SecretBytes<seed_size>;
using Message = SecretBytes<message_size>;
using SharedSecret = SecretBytes<shared_secret_size>;

// Public values: plain arrays.
using EncapsulationKey = std::array<std::uint8_t, encapsulation_key_size>;
using Ciphertext = std::array<std::uint8_t, ciphertext_size>;

using EncapsulationKeyView = std::span<const std::uint8_t, encapsulation_key_size>;
using CiphertextView = std::span<const std::uint8_t, ciphertext_size>;
using SeedView = std::span<const std::uint8_t, seed_size>;
using MessageView = std::span<const std::uint8_t, message_size>;

// One polynomial of R_q: 256 coefficients, each always fully reduced into
// 0..3328.
struct Poly {
  alignas(32) std::array<std::int16_t, 256> coeffs;
  void wipe() noexcept;
};

// The result of encapsulation: the ciphertext for the peer and our secret.
struct Encapsulation {
  Ciphertext ciphertext;
  SharedSecret shared_secret;
};

// A decapsulation key. It has no serialized form: it is made from a 64-byte
// seed and lives only in memory. All fields are wiped when it is destroyed.
class DecapsulationKey {
 public:
  // A new key from 64 fresh random bytes (wiped afterwards).
  static DecapsulationKey generate();
  // ML-KEM.KeyGen_internal(d, z) with seed = d || z; the same seed gives the
  // same key, byte for byte.
  static DecapsulationKey from_seed(SeedView seed) noexcept;

  DecapsulationKey(const DecapsulationKey&) = default;
  DecapsulationKey& operator=(const DecapsulationKey&) = default;
  ~DecapsulationKey();

  // The 1184 encoded bytes to hand to the peer: ByteEncode12(t) || rho.
  EncapsulationKeyView encapsulation_key() const noexcept { return ek_; }

  // ML-KEM.Decaps_internal. Never fails: a ciphertext that does not
  // re-encrypt to itself gives the implicit-rejection secret J(z || c),
  // without any timing difference.
  SharedSecret decapsulate(CiphertextView ciphertext) const noexcept;

 private:
  explicit DecapsulationKey(SeedView seed) noexcept;

  Poly s_hat_[3];                   // secret vector, NTT domain
  Poly t_hat_[3];                   // public vector, NTT domain (kept to re-encrypt)
  Poly a_transposed_[3][3];         // the matrix A^T from rho, NTT domain (kept to re-encrypt)
  EncapsulationKey ek_;             // encoded key; its last 32 bytes are rho
  std::array<std::uint8_t, 32> h_;  // SHA3-256 of ek_
  std::array<std::uint8_t, 32> z_;  // implicit-rejection seed
};

// Encapsulation with 32 fresh random bytes m (wiped afterwards). Empty when
// the key fails the modulus check (a 12-bit value of 3329 or more).
std::optional<Encapsulation> encapsulate(EncapsulationKeyView encapsulation_key);

// ML-KEM.Encaps_internal(ek, m) after the modulus check; m is used as is.
std::optional<Encapsulation> encapsulate_deterministic(EncapsulationKeyView encapsulation_key, MessageView m) noexcept;

}  // namespace brimlock_net::mlkem768
