#pragma once
// The Keccak-f[1600] sponge behind the four SHA-3 functions ML-KEM needs:
// G = SHA3-512, H = SHA3-256, J and PRF = SHAKE256, the matrix XOF = SHAKE128.

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimlock_net::mlkem768 {

inline constexpr std::size_t rate_sha3_512 = 72;
inline constexpr std::size_t rate_sha3_256 = 136;
inline constexpr std::size_t rate_shake256 = 136;
inline constexpr std::size_t rate_shake128 = 168;
inline constexpr std::uint8_t domain_sha3 = 0x06;
inline constexpr std::uint8_t domain_shake = 0x1F;

// The permutation of FIPS 202 on 25 lanes; lane i holds state bytes 8i..8i+7,
// little-endian.
void keccak_f1600(std::uint64_t state[25]) noexcept;

class Sponge {
 public:
  explicit Sponge(std::size_t rate) noexcept;
  Sponge(const Sponge&) = delete;
  Sponge& operator=(const Sponge&) = delete;
  ~Sponge() { wipe(); }

  void absorb(std::span<const std::uint8_t> input) noexcept;
  // Pads with the domain byte and 0x80 at the end of the block; afterwards
  // only squeeze() may be called.
  void finalize(std::uint8_t domain) noexcept;
  void squeeze(std::span<std::uint8_t> output) noexcept;
  // Squeezes n whole blocks of rate bytes straight from the state; only
  // valid right after finalize() or after whole-block squeezes.
  void squeeze_blocks(std::uint8_t* out, std::size_t n) noexcept;
  void wipe() noexcept;

 private:
  std::uint64_t state_[25];
  std::uint8_t buffer_[168];
  std::size_t position_;
  std::size_t rate_;
};

// The fixed-input hashes of ML-KEM.
void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::uint8_t out[64]) noexcept;
void sha3_256(std::span<const std::uint8_t> in, std::uint8_t out[32]) noexcept;
// SHAKE256(a || b), 32 bytes: J.
void shake256_32(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                 std::uint8_t out[32]) noexcept;
// PRF_2(seed, n): SHAKE256(seed || n), 128 bytes.
void prf(const std::uint8_t seed[32], std::uint8_t n, std::uint8_t out[128]) noexcept;

}  // namespace brimlock_net::mlkem768
