// Four Keccak sponges in step. ML-KEM's nine matrix entries and its noise
// polynomials are independent SHAKE streams of short inputs, so running them
// four at a time in vector registers does most of the hashing at a fraction
// of the cost.

#include <bit>
#include <cstring>

#include "brimlock_net/mlkem768.hpp"
#include "mlkem768/keccak_round.inc"
#include "mlkem768/sponge.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMLOCK_KECCAK_X86 1
#include <immintrin.h>
#endif

namespace brimlock_net::mlkem768 {
namespace {

void permute_x4_scalar(StateX4& state) noexcept {
  for (int k = 0; k < 4; ++k) {
    std::uint64_t lanes[25];
    for (int i = 0; i < 25; ++i) lanes[i] = state[i][k];
    keccak_f1600(lanes);
    for (int i = 0; i < 25; ++i) state[i][k] = lanes[i];
    wipe(lanes, sizeof lanes);
  }
}

#ifdef BRIMLOCK_KECCAK_X86

#define KECCAK_LANE __m256i
#define KECCAK_LOAD(i) _mm256_load_si256(reinterpret_cast<const __m256i*>(state[i]))
#define KECCAK_STORE(i, v) _mm256_store_si256(reinterpret_cast<__m256i*>(state[i]), (v))
#define KECCAK_XOR(a, b) _mm256_xor_si256((a), (b))
#define KECCAK_IOTA(x, rc) _mm256_xor_si256((x), _mm256_set1_epi64x(static_cast<long long>(rc)))

// Rotations by whole bytes are one byte shuffle instead of two shifts and an
// or.
template <int N>
__attribute__((target("avx2"))) inline __m256i rotate_lanes(__m256i x) noexcept {
  if constexpr (N == 8) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14,  //
                                                   7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
  } else if constexpr (N == 56) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,  //
                                                   1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
  }
}

__attribute__((target("avx2"))) void permute_x4_avx2(StateX4& state) noexcept {
#define KECCAK_XOR5(a, b, c, d, e) \
  _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256((a), (b)), _mm256_xor_si256((c), (d))), (e))
#define KECCAK_ROL(x, n) rotate_lanes<n>(x)
#define KECCAK_CHI(a, b, c) _mm256_xor_si256((a), _mm256_andnot_si256((b), (c)))
#include "mlkem768/keccak_rounds.inc"
#undef KECCAK_XOR5
#undef KECCAK_ROL
#undef KECCAK_CHI
}

// AVX-512VL on 256-bit registers: a real rotate, and three-input logic that
// does a five-way XOR in two steps and chi in one.
__attribute__((target("avx512f,avx512vl"))) void permute_x4_avx512vl(StateX4& state) noexcept {
#define KECCAK_XOR5(a, b, c, d, e) \
  _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64((a), (b), (c), 0x96), (d), (e), 0x96)
#define KECCAK_ROL(x, n) _mm256_rol_epi64((x), (n))
#define KECCAK_CHI(a, b, c) _mm256_ternarylogic_epi64((a), (b), (c), 0xD2)
#include "mlkem768/keccak_rounds.inc"
#undef KECCAK_XOR5
#undef KECCAK_ROL
#undef KECCAK_CHI
}

#undef KECCAK_LANE
#undef KECCAK_LOAD
#undef KECCAK_STORE
#undef KECCAK_XOR
#undef KECCAK_IOTA

// The AVX2 permutation of four states and the BMI2 one of a single state in
// one loop, a double round of each per pass: the vector work and the scalar
// work use different execution units, so the processor overlaps them.
__attribute__((target("avx2,bmi,bmi2"))) void permute_x4_avx2_beside(StateX4& state, std::uint64_t one[25]) noexcept {
#define V_LOAD(i) _mm256_load_si256(reinterpret_cast<const __m256i*>(state[i]))
#define V_STORE(i, v) _mm256_store_si256(reinterpret_cast<__m256i*>(state[i]), (v))
#define V_XOR(a, b) _mm256_xor_si256((a), (b))
#define V_XOR5(a, b, c, d, e) \
  _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256((a), (b)), _mm256_xor_si256((c), (d))), (e))
#define V_ROL(x, n) rotate_lanes<n>(x)
#define V_CHI(a, b, c) _mm256_xor_si256((a), _mm256_andnot_si256((b), (c)))
#define V_IOTA(x, rc) _mm256_xor_si256((x), _mm256_set1_epi64x(static_cast<long long>(rc)))
#define S_LOAD(i) one[i]
#define S_STORE(i, v) one[i] = (v)
#define S_XOR(a, b) ((a) ^ (b))
#define S_XOR5(a, b, c, d, e) ((a) ^ (b) ^ (c) ^ (d) ^ (e))
#define S_ROL(x, n) std::rotl((x), (n))
#define S_CHI(a, b, c) ((a) ^ (~(b) & (c)))
#define S_IOTA(x, rc) ((x) ^ (rc))
  KECCAK_DECLARE_LANES(__m256i, vA, vE, v, V_LOAD);
  KECCAK_DECLARE_LANES(std::uint64_t, sA, sE, s, S_LOAD);
  for (int round = 0; round < 24; round += 2) {
    const std::uint64_t rc0 = keccak_round_constants[round], rc1 = keccak_round_constants[round + 1];
    KECCAK_ROUND_OF(vA, vE, v, rc0, V_XOR, V_XOR5, V_ROL, V_CHI, V_IOTA)
    KECCAK_ROUND_OF(sA, sE, s, rc0, S_XOR, S_XOR5, S_ROL, S_CHI, S_IOTA)
    KECCAK_ROUND_OF(vE, vA, v, rc1, V_XOR, V_XOR5, V_ROL, V_CHI, V_IOTA)
    KECCAK_ROUND_OF(sE, sA, s, rc1, S_XOR, S_XOR5, S_ROL, S_CHI, S_IOTA)
  }
  KECCAK_STORE_LANES(vA, V_STORE);
  KECCAK_STORE_LANES(sA, S_STORE);
#undef V_LOAD
#undef V_STORE
#undef V_XOR
#undef V_XOR5
#undef V_ROL
#undef V_CHI
#undef V_IOTA
#undef S_LOAD
#undef S_STORE
#undef S_XOR
#undef S_XOR5
#undef S_ROL
#undef S_CHI
#undef S_IOTA
}

#endif  // BRIMLOCK_KECCAK_X86

// Squeezing: `lanes` lanes of each instance's state to out[k] + offset.
void extract_scalar(const StateX4& state, std::uint8_t* const out[4], std::size_t offset, std::size_t lanes) noexcept {
  for (int k = 0; k < 4; ++k)
    for (std::size_t i = 0; i < lanes; ++i) store64(out[k] + offset + 8 * i, state[i][k]);
}

#ifdef BRIMLOCK_KECCAK_X86
// Four lanes of all four instances at once: a 4 x 4 transpose of 64-bit
// values turns four state rows into four runs of 32 output bytes.
__attribute__((target("avx2"))) void extract_avx2(const StateX4& state, std::uint8_t* const out[4], std::size_t offset,
                                                  std::size_t lanes) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= lanes; i += 4) {
    const __m256i r0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[i]));
    const __m256i r1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[i + 1]));
    const __m256i r2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[i + 2]));
    const __m256i r3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[i + 3]));
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1);  // instances 0 and 2
    const __m256i t1 = _mm256_unpackhi_epi64(r0, r1);  // instances 1 and 3
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3);
    const __m256i t3 = _mm256_unpackhi_epi64(r2, r3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + offset + 8 * i), _mm256_permute2x128_si256(t0, t2, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + offset + 8 * i), _mm256_permute2x128_si256(t1, t3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + offset + 8 * i), _mm256_permute2x128_si256(t0, t2, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[3] + offset + 8 * i), _mm256_permute2x128_si256(t1, t3, 0x31));
  }
  for (; i < lanes; ++i)
    for (int k = 0; k < 4; ++k) store64(out[k] + offset + 8 * i, state[i][k]);
}
#endif

using Extract = void (*)(const StateX4&, std::uint8_t* const[4], std::size_t, std::size_t) noexcept;

Extract best_extract() noexcept {
#ifdef BRIMLOCK_KECCAK_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return extract_avx2;
#endif
  return extract_scalar;
}

void extract(const StateX4& state, std::uint8_t* const out[4], std::size_t offset, std::size_t lanes) noexcept {
  static const Extract chosen = best_extract();
  chosen(state, out, offset, lanes);
}

struct Variants {
  KeccakX4Variant list[3];
  std::size_t count = 0;
};

Variants detect() noexcept {
  Variants v;
#ifdef BRIMLOCK_KECCAK_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
    v.list[v.count++] = {"avx512vl", permute_x4_avx512vl};
  if (__builtin_cpu_supports("avx2")) v.list[v.count++] = {"avx2", permute_x4_avx2};
#endif
  v.list[v.count++] = {"scalar", permute_x4_scalar};
  return v;
}

const Variants& variants() noexcept {
  static const Variants v = detect();
  return v;
}

}  // namespace

std::span<const KeccakX4Variant> keccak_x4_variants() noexcept {
  return {variants().list, variants().count};
}

void keccak_f1600_x4(StateX4& state) noexcept {
  static const auto best = variants().list[0].permute;
  best(state);
}

namespace {

void permute_one_after_four(StateX4& four, std::uint64_t one[25]) noexcept {
  keccak_f1600_x4(four);
  keccak_f1600(one);
}

using Beside = void (*)(StateX4&, std::uint64_t*) noexcept;

// Interleaved only where the four-way permutation in use is the AVX2 one.
Beside best_beside() noexcept {
#ifdef BRIMLOCK_KECCAK_X86
  if (variants().list[0].permute == permute_x4_avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    return permute_x4_avx2_beside;
#endif
  return permute_one_after_four;
}

}  // namespace

void keccak_f1600_x4_beside(StateX4& four, std::uint64_t one[25]) noexcept {
  static const Beside chosen = best_beside();
  chosen(four, one);
}

SpongeX4::SpongeX4(std::size_t rate, std::uint8_t domain, const std::uint8_t* const inputs[4],
                   std::size_t length) noexcept
    : state_{}, rate_(rate) {
  // The inputs are shorter than a block: their whole lanes, then one lane
  // with the rest and the domain byte, then the final padding bit.
  const std::size_t whole = length / 8;
  for (int k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < whole; ++i) state_[i][k] = load64(inputs[k] + 8 * i);
    std::uint64_t last = static_cast<std::uint64_t>(domain) << (8 * (length % 8));
    for (std::size_t j = 0; j < length % 8; ++j)
      last |= static_cast<std::uint64_t>(inputs[k][8 * whole + j]) << (8 * j);
    state_[whole][k] = last;
    state_[rate / 8 - 1][k] ^= 0x80ULL << 56;
  }
}

void SpongeX4::squeeze_blocks(std::uint8_t* const out[4], std::size_t n, Sha3Steps* beside) noexcept {
  for (std::size_t b = 0; b < n; ++b) {
    if (beside != nullptr && !beside->done()) {
      keccak_f1600_x4_beside(state_, beside->state());
      beside->permuted();
    } else {
      keccak_f1600_x4(state_);
    }
    extract(state_, out, b * rate_, rate_ / 8);
  }
}

void SpongeX4::squeeze_lanes(std::uint8_t* const out[4], std::size_t lanes) noexcept {
  keccak_f1600_x4(state_);
  extract(state_, out, 0, lanes);
}

void SpongeX4::wipe() noexcept {
  mlkem768::wipe(state_, sizeof state_);
  mlkem768::wipe(&rate_, sizeof rate_);
}

void prf_x4(const std::uint8_t seed[32], const std::uint8_t n[4], std::uint8_t* const out[4]) noexcept {
  std::uint8_t inputs[4][33];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(inputs[k], seed, 32);
    inputs[k][32] = n[k];
  }
  const std::uint8_t* const in[4] = {inputs[0], inputs[1], inputs[2], inputs[3]};
  {
    // 128 bytes are 16 lanes of the first block.
    SpongeX4 s(rate_shake256, domain_shake, in, 33);
    s.squeeze_lanes(out, 16);
  }
  wipe(inputs, sizeof inputs);
}

}  // namespace brimlock_net::mlkem768
