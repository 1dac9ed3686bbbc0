#pragma once
// The constants of the number-theoretic transform and the scalar modular
// steps that every implementation of the polynomial arithmetic shares.

#include <array>
#include <cstdint>

#include "mlkem768/poly.hpp"

namespace brimlock_net::mlkem768 {

constexpr int bit_reverse7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

constexpr int power_mod_q(int base, int e) {
  int r = 1;
  for (int i = 0; i < e; ++i) r = r * base % q;
  return r;
}

// zetas[i] = 17^BitRev7(i) mod q.
inline constexpr std::array<std::int16_t, 128> zetas = [] {
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) z[i] = static_cast<std::int16_t>(power_mod_q(17, bit_reverse7(i)));
  return z;
}();

// gamma of coefficient pair i: zetas[64 + i/2], negated for odd i.
inline constexpr std::array<std::int16_t, 128> gammas = [] {
  std::array<std::int16_t, 128> g{};
  for (int i = 0; i < 128; ++i) {
    const int z = zetas[64 + i / 2];
    g[i] = static_cast<std::int16_t>(i % 2 == 0 ? z : q - z);
  }
  return g;
}();

// Multiplication by a constant w uses the precomputed Barrett quotient
// factor floor(w * 2^16 / q): the quotient estimate then costs one 16-bit
// high multiply, so eight or sixteen coefficients go through in one vector.
constexpr std::uint16_t quotient_factor(int w) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(w) << 16) / q);
}

template <std::size_t N>
inline constexpr std::array<std::uint16_t, N> quotient_factors(const std::array<std::int16_t, N>& w) {
  std::array<std::uint16_t, N> f{};
  for (std::size_t i = 0; i < N; ++i) f[i] = quotient_factor(w[i]);
  return f;
}

inline constexpr auto zeta_factors = quotient_factors(zetas);
inline constexpr auto gamma_factors = quotient_factors(gammas);
inline constexpr std::int16_t inverse_128 = 3303;
inline constexpr std::uint16_t inverse_128_factor = quotient_factor(inverse_128);

// r in 0..2q-1 to 0..q-1.
inline std::int16_t reduce_once(std::int16_t r) noexcept {
  r = static_cast<std::int16_t>(r - q);
  return static_cast<std::int16_t>(r + ((r >> 15) & q));
}

// r in -q..q-1 to 0..q-1.
inline std::int16_t add_q_if_negative(std::int16_t r) noexcept {
  return static_cast<std::int16_t>(r + ((r >> 15) & q));
}

// a * w mod q for a, w in 0..q-1, with wf = quotient_factor(w). The estimate
// t is floor(a * w / q) or one less, so a * w - t * q lies in 0..2q-1 and
// fits 16 bits exactly.
inline std::int16_t multiply_constant(std::int16_t a, std::int16_t w, std::uint16_t wf) noexcept {
  const auto ua = static_cast<std::uint16_t>(a);
  const auto t = static_cast<std::uint16_t>((static_cast<std::uint32_t>(ua) * wf) >> 16);
  const auto r = static_cast<std::uint16_t>(static_cast<std::uint16_t>(ua * static_cast<std::uint16_t>(w)) -
                                            static_cast<std::uint16_t>(t * static_cast<std::uint16_t>(q)));
  return reduce_once(static_cast<std::int16_t>(r));
}

// Barrett reduction of a sum of products (below 2^27) with
// floor(2^32 / q) = 1290167.
inline std::int16_t barrett_reduce(std::uint32_t x) noexcept {
  const auto t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 1290167u) >> 32);
  const auto r = static_cast<std::int32_t>(x - t * static_cast<std::uint32_t>(q));
  return reduce_once(static_cast<std::int16_t>(r));
}

}  // namespace brimlock_net::mlkem768
