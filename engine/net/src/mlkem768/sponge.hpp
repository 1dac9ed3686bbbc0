#pragma once
// The Keccak-f[1600] sponge behind the four SHA-3 functions ML-KEM needs:
// G = SHA3-512, H = SHA3-256, J and PRF = SHAKE256, the matrix XOF = SHAKE128.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace brimlock_net::mlkem768 {

inline constexpr std::size_t rate_sha3_512 = 72;
inline constexpr std::size_t rate_sha3_256 = 136;
inline constexpr std::size_t rate_shake256 = 136;
inline constexpr std::size_t rate_shake128 = 168;
inline constexpr std::uint8_t domain_sha3 = 0x06;
inline constexpr std::uint8_t domain_shake = 0x1F;

inline constexpr std::uint64_t keccak_round_constants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL, 0x000000000000808BULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008AULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000AULL, 0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline std::uint64_t load64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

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

// Four states side by side: lane i of instance k is state[i][k], so one
// vector register holds lane i of all four.
using StateX4 = std::uint64_t[25][4];

// Keccak-f[1600] on four states at once, with AVX-512VL or AVX2 where the
// processor has them (chosen once), four scalar permutations otherwise.
void keccak_f1600_x4(StateX4& state) noexcept;

// Every four-way permutation this processor can run, for tests.
struct KeccakX4Variant {
  const char* name;
  void (*permute)(StateX4& state) noexcept;
};
std::span<const KeccakX4Variant> keccak_x4_variants() noexcept;

// SHA3-256 of one input, run a permutation at a time so that its
// permutations can go beside four-way ones (SpongeX4::squeeze_blocks with a
// companion): H(ek) and the matrix both come from the received key alone.
// The input must outlive it.
class Sha3Steps {
 public:
  explicit Sha3Steps(std::span<const std::uint8_t> input) noexcept;
  Sha3Steps(const Sha3Steps&) = delete;
  Sha3Steps& operator=(const Sha3Steps&) = delete;
  ~Sha3Steps();

  bool done() const noexcept { return remaining_ == 0; }
  // The state to permute next (only while !done()).
  std::uint64_t* state() noexcept { return state_; }
  // Called after each permutation of state(): takes in the next block.
  void permuted() noexcept;
  // Runs the permutations still due on its own.
  void finish() noexcept;
  // The 32-byte digest, once done().
  void digest(std::uint8_t out[32]) const noexcept;

 private:
  void take_next() noexcept;

  std::uint64_t state_[25];
  const std::uint8_t* next_;
  std::size_t left_;
  std::size_t remaining_;  // permutations still to run
};

// Keccak-f[1600] on four states and, beside them, on a fifth single one:
// interleaved where the vector and the scalar permutation can overlap
// (AVX2 with BMI2), one after the other otherwise.
void keccak_f1600_x4_beside(StateX4& four, std::uint64_t one[25]) noexcept;

// Four sponges of one rate, each over one short input (shorter than the
// rate), squeezed a block at a time in step.
class SpongeX4 {
 public:
  SpongeX4(std::size_t rate, std::uint8_t domain, const std::uint8_t* const inputs[4], std::size_t length) noexcept;
  SpongeX4(const SpongeX4&) = delete;
  SpongeX4& operator=(const SpongeX4&) = delete;
  ~SpongeX4() { wipe(); }

  // The next n blocks of instance k go to out[k] (n * rate bytes). With a
  // companion that is not done, each permutation also advances it.
  void squeeze_blocks(std::uint8_t* const out[4], std::size_t n, Sha3Steps* beside = nullptr) noexcept;
  // The first `lanes` 8-byte lanes (at most rate / 8) of the next block of
  // instance k go to out[k].
  void squeeze_lanes(std::uint8_t* const out[4], std::size_t lanes) noexcept;
  void wipe() noexcept;

 private:
  alignas(64) StateX4 state_;
  std::size_t rate_;
};

// The fixed-input hashes of ML-KEM.
void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t out[64]) noexcept;
void sha3_256(std::span<const std::uint8_t> in, std::uint8_t out[32]) noexcept;
// SHAKE256(a || b), 32 bytes: J.
void shake256_32(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t out[32]) noexcept;
// PRF_2(seed, n): SHAKE256(seed || n), 128 bytes.
void prf(const std::uint8_t seed[32], std::uint8_t n, std::uint8_t out[128]) noexcept;
// Four PRFs of one seed at once: out[k] = PRF_2(seed, n[k]).
void prf_x4(const std::uint8_t seed[32], const std::uint8_t n[4], std::uint8_t* const out[4]) noexcept;

}  // namespace brimlock_net::mlkem768
