#pragma once
// Arithmetic, sampling and encodings on polynomials of R_q (q = 3329).
// Every function leaves each coefficient it writes in 0..3328, and none
// branches on or indexes by coefficient values, except SampleNTT, whose input
// (the matrix seed) is public.

#include <cstdint>

#include "brimlock_net/mlkem768.hpp"

namespace brimlock_net::mlkem768 {

inline constexpr std::int16_t q = 3329;

// The odd coefficients of a polynomial in the NTT domain, each multiplied by
// the gamma of its pair: the half of BaseCaseMultiply that depends only on
// one operand, computed once per vector and reused for every row.
struct GammaOdds {
  alignas(32) std::int16_t c[128];
};

void ntt(Poly& f) noexcept;
void inverse_ntt(Poly& f) noexcept;
void gamma_odds(const Poly& b, GammaOdds& out) noexcept;
// out = sum over j < 3 of a[j] o b[j] (MultiplyNTTs), with bg[j] = gamma_odds(b[j]).
void multiply_accumulate3(const Poly a[3], const Poly b[3], const GammaOdds bg[3], Poly& out) noexcept;

void add(Poly& f, const Poly& g) noexcept;       // f += g
void subtract(Poly& f, const Poly& g) noexcept;  // f -= g

// SamplePolyCBD_2 on 128 bytes of PRF output.
void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept;
// SampleNTT from the SHAKE128 stream of rho || a || b.
void sample_ntt(const std::uint8_t rho[32], std::uint8_t a, std::uint8_t b, Poly& out) noexcept;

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
