#pragma once
// Arithmetic, sampling and encodings on polynomials of R_q (q = 3329).
// Every function leaves each coefficient it writes in 0..3328, and none
// branches on or indexes by coefficient values, except SampleNTT, whose input
// (the matrix seed) is public.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "brimlock_net/mlkem768.hpp"

namespace brimlock_net::mlkem768 {

class Sha3Steps;

inline constexpr std::int16_t q = 3329;

// The right operand of MultiplyNTTs, prepared once per vector and reused for
// every row. BaseCaseMultiply of the pairs (a0, a1) and (b0, b1) is
// (a0 b0 + a1 gamma b1, a0 b1 + a1 b0): two dot products of (a0, a1), with
// (b0, gamma b1), kept in even, and with (b1, b0), kept in odd.
struct MulOperand {
  alignas(32) std::int16_t even[256];
  alignas(32) std::int16_t odd[256];
};

void ntt(Poly& f) noexcept;
void inverse_ntt(Poly& f) noexcept;
void prepare_operand(const Poly& b, MulOperand& out) noexcept;
// out = sum over j < 3 of a[j] o b[j] (MultiplyNTTs).
void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept;

// Rejection sampling of 12-bit candidates from a SHAKE128 stream into
// `held` (256 + 32 slots) after its first n values: the accepted candidates
// in stream order, until there are 256. Returns the new count.
using TakeUniform = int (*)(const std::uint8_t* bytes, std::size_t len, std::int16_t* held, int n) noexcept;
inline constexpr std::size_t held_slots = 256 + 32;

// The implementations: plain C++, SSE2 (every x86-64 processor) and AVX2.
// The functions above use the best one the processor runs, found at the
// first call; tests may force another. Each is exposed for tests.
struct PolyPath {
  const char* name;
  void (*ntt)(Poly& f) noexcept;
  void (*inverse_ntt)(Poly& f) noexcept;
  void (*multiply_accumulate3)(const Poly a[3], const MulOperand b[3], Poly& out) noexcept;
  TakeUniform take_uniform;
  bool (*decode12)(const std::uint8_t in[384], Poly& out) noexcept;
  void (*compress_encode10)(const Poly& f, std::uint8_t out[320]) noexcept;
  void (*compress_encode4)(const Poly& f, std::uint8_t out[128]) noexcept;
  void (*decode_decompress1)(const std::uint8_t in[32], Poly& out) noexcept;
  void (*sample_cbd2)(const std::uint8_t in[128], Poly& out) noexcept;
};
// The paths this processor runs, best first.
std::span<const PolyPath> poly_paths() noexcept;
// The one in use.
const PolyPath& poly_path() noexcept;
// Uses the named path from now on; false (and no change) when this
// processor does not run it. Not for use while another thread computes.
bool use_poly_path(std::string_view name) noexcept;

namespace portable {
void ntt(Poly& f) noexcept;
void inverse_ntt(Poly& f) noexcept;
void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept;
int take_uniform(const std::uint8_t* bytes, std::size_t len, std::int16_t* held, int n) noexcept;
bool decode12(const std::uint8_t in[384], Poly& out) noexcept;
void compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept;
void compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept;
void decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept;
void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept;
}  // namespace portable
#if defined(__SSE2__)
#define BRIMLOCK_MLKEM_SSE2 1
namespace sse2 {
void ntt(Poly& f) noexcept;
void inverse_ntt(Poly& f) noexcept;
void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept;
}  // namespace sse2
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMLOCK_MLKEM_AVX2 1
namespace avx2 {
void ntt(Poly& f) noexcept;
void inverse_ntt(Poly& f) noexcept;
void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept;
int take_uniform(const std::uint8_t* bytes, std::size_t len, std::int16_t* held, int n) noexcept;
bool decode12(const std::uint8_t in[384], Poly& out) noexcept;
void compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept;
void compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept;
void decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept;
void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept;
}  // namespace avx2
#endif

void add(Poly& f, const Poly& g) noexcept;       // f += g
void subtract(Poly& f, const Poly& g) noexcept;  // f -= g

// SamplePolyCBD_2 on 128 bytes of PRF output.
void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept;
// SampleNTT from the SHAKE128 stream of rho || a || b.
void sample_ntt(const std::uint8_t rho[32], std::uint8_t a, std::uint8_t b, Poly& out) noexcept;
// Four at once: out[k] from rho || index[k][0] || index[k][1]. A companion
// hash, if given, advances beside the four-way permutations.
void sample_ntt_x4(const std::uint8_t rho[32], const std::uint8_t index[4][2], Poly* const out[4],
                   Sha3Steps* beside = nullptr) noexcept;
// The whole matrix: a[i][j] = SampleNTT(rho || j || i) as in key generation,
// or SampleNTT(rho || i || j) (the transpose) for encryption.
void sample_matrix(const std::uint8_t rho[32], bool transposed, Poly a[3][3], Sha3Steps* beside = nullptr) noexcept;

void encode12(const Poly& f, std::uint8_t out[384]) noexcept;
// Decodes 256 twelve-bit values; returns false if any is 3329 or more (the
// polynomial is then filled but must not be used).
bool decode12(const std::uint8_t in[384], Poly& out) noexcept;

void compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept;
void decode_decompress10(const std::uint8_t in[320], Poly& out) noexcept;
void compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept;
void decode_decompress4(const std::uint8_t in[128], Poly& out) noexcept;
void compress_encode1(const Poly& f, std::uint8_t out[32]) noexcept;
void decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept;

// The exact values of the compression formulas, exposed for tests.
std::uint16_t compress(std::uint16_t x, int d) noexcept;
std::uint16_t decompress(std::uint16_t y, int d) noexcept;

}  // namespace brimlock_net::mlkem768
