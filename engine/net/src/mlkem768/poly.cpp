#include "mlkem768/poly.hpp"

#include <array>
#include <cstring>

#include "mlkem768/sponge.hpp"

namespace brimlock_net::mlkem768 {
namespace {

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
constexpr std::array<std::int16_t, 128> zetas = [] {
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) z[i] = static_cast<std::int16_t>(power_mod_q(17, bit_reverse7(i)));
  return z;
}();

// gamma of coefficient pair i: zetas[64 + i/2], negated for odd i.
constexpr std::array<std::int16_t, 128> gammas = [] {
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
constexpr std::array<std::uint16_t, N> quotient_factors(const std::array<std::int16_t, N>& w) {
  std::array<std::uint16_t, N> f{};
  for (std::size_t i = 0; i < N; ++i) f[i] = quotient_factor(w[i]);
  return f;
}

constexpr auto zeta_factors = quotient_factors(zetas);
constexpr auto gamma_factors = quotient_factors(gammas);
constexpr std::int16_t inverse_128 = 3303;
constexpr std::uint16_t inverse_128_factor = quotient_factor(inverse_128);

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

}  // namespace

void ntt(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < 256; start += 2 * len) {
      const std::int16_t z = zetas[k];
      const std::uint16_t zf = zeta_factors[k];
      ++k;
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = multiply_constant(a[j + len], z, zf);
        a[j + len] = add_q_if_negative(static_cast<std::int16_t>(a[j] - t));
        a[j] = reduce_once(static_cast<std::int16_t>(a[j] + t));
      }
    }
  }
}

void inverse_ntt(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < 256; start += 2 * len) {
      const std::int16_t z = zetas[k];
      const std::uint16_t zf = zeta_factors[k];
      --k;
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = a[j];
        const std::int16_t u = a[j + len];
        a[j] = reduce_once(static_cast<std::int16_t>(t + u));
        a[j + len] = multiply_constant(add_q_if_negative(static_cast<std::int16_t>(u - t)), z, zf);
      }
    }
  }
  for (int j = 0; j < 256; ++j) a[j] = multiply_constant(a[j], inverse_128, inverse_128_factor);
}

void gamma_odds(const Poly& b, GammaOdds& out) noexcept {
  for (int i = 0; i < 128; ++i) out.c[i] = multiply_constant(b.coeffs[2 * i + 1], gammas[i], gamma_factors[i]);
}

void multiply_accumulate3(const Poly a[3], const Poly b[3], const GammaOdds bg[3], Poly& out) noexcept {
  for (int i = 0; i < 128; ++i) {
    std::uint32_t c0 = 0, c1 = 0;
    for (int j = 0; j < 3; ++j) {
      const auto a0 = static_cast<std::uint32_t>(a[j].coeffs[2 * i]);
      const auto a1 = static_cast<std::uint32_t>(a[j].coeffs[2 * i + 1]);
      const auto b0 = static_cast<std::uint32_t>(b[j].coeffs[2 * i]);
      const auto b1 = static_cast<std::uint32_t>(b[j].coeffs[2 * i + 1]);
      const auto g = static_cast<std::uint32_t>(bg[j].c[i]);
      c0 += a0 * b0 + a1 * g;
      c1 += a0 * b1 + a1 * b0;
    }
    out.coeffs[2 * i] = barrett_reduce(c0);
    out.coeffs[2 * i + 1] = barrett_reduce(c1);
  }
}

void add(Poly& f, const Poly& g) noexcept {
  for (int i = 0; i < 256; ++i) f.coeffs[i] = reduce_once(static_cast<std::int16_t>(f.coeffs[i] + g.coeffs[i]));
}

void subtract(Poly& f, const Poly& g) noexcept {
  for (int i = 0; i < 256; ++i)
    f.coeffs[i] = add_q_if_negative(static_cast<std::int16_t>(f.coeffs[i] - g.coeffs[i]));
}

void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept {
  for (int i = 0; i < 128; ++i) {
    const unsigned b = in[i];
    const unsigned t = (b & 0x55u) + ((b >> 1) & 0x55u);  // bit-pair sums
    const auto c0 = static_cast<std::int16_t>(static_cast<int>(t & 3u) - static_cast<int>((t >> 2) & 3u));
    const auto c1 = static_cast<std::int16_t>(static_cast<int>((t >> 4) & 3u) - static_cast<int>((t >> 6) & 3u));
    out.coeffs[2 * i] = add_q_if_negative(c0);
    out.coeffs[2 * i + 1] = add_q_if_negative(c1);
  }
}

void sample_ntt(const std::uint8_t rho[32], std::uint8_t a, std::uint8_t b, Poly& out) noexcept {
  Sponge xof(rate_shake128);
  const std::uint8_t index[2] = {a, b};
  xof.absorb({rho, 32});
  xof.absorb(index);
  xof.finalize(domain_shake);

  // Three blocks almost always suffice (about 1 in 300 needs a fourth).
  // Candidates are stored unconditionally and the count advanced by the
  // comparison: no mispredicted branch per rejection. Two spare slots take
  // the writes past the end.
  std::uint8_t blocks[3 * rate_shake128];
  std::int16_t held[256 + 2];
  int n = 0;
  std::size_t len = sizeof blocks;
  xof.squeeze_blocks(blocks, 3);
  for (;;) {
    for (std::size_t p = 0; p + 3 <= len && n < 256; p += 3) {
      const unsigned b0 = blocks[p], b1 = blocks[p + 1], b2 = blocks[p + 2];
      const unsigned d1 = b0 | ((b1 & 15u) << 8);
      const unsigned d2 = (b1 >> 4) | (b2 << 4);
      held[n] = static_cast<std::int16_t>(d1);
      n += d1 < static_cast<unsigned>(q);
      held[n] = static_cast<std::int16_t>(d2);
      n += (d2 < static_cast<unsigned>(q)) & (n < 256);
    }
    if (n >= 256) break;
    xof.squeeze_blocks(blocks, 1);
    len = rate_shake128;
  }
  std::memcpy(out.coeffs.data(), held, sizeof out.coeffs);
}

void encode12(const Poly& f, std::uint8_t out[384]) noexcept {
  for (int i = 0; i < 128; ++i) {
    const auto a0 = static_cast<std::uint16_t>(f.coeffs[2 * i]);
    const auto a1 = static_cast<std::uint16_t>(f.coeffs[2 * i + 1]);
    out[3 * i] = static_cast<std::uint8_t>(a0);
    out[3 * i + 1] = static_cast<std::uint8_t>((a0 >> 8) | (a1 << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(a1 >> 4);
  }
}

bool decode12(const std::uint8_t in[384], Poly& out) noexcept {
  unsigned bad = 0;
  for (int i = 0; i < 128; ++i) {
    const unsigned b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    const unsigned a0 = b0 | ((b1 & 15u) << 8);
    const unsigned a1 = (b1 >> 4) | (b2 << 4);
    bad |= (a0 >= static_cast<unsigned>(q)) | (a1 >= static_cast<unsigned>(q));
    out.coeffs[2 * i] = static_cast<std::int16_t>(a0);
    out.coeffs[2 * i + 1] = static_cast<std::int16_t>(a1);
  }
  return bad == 0;
}

std::uint16_t compress(std::uint16_t x, int d) noexcept {
  // floor((x * m + 34349417856) / 2^36) mod 2^d, with m = 2^(36+d) / q
  // rounded so that the result is the correctly rounded x * 2^d / q.
  std::uint64_t m = 0;
  switch (d) {
    case 1: m = 41285358ULL; break;
    case 4: m = 330282864ULL; break;
    default: m = 21138103296ULL; break;  // d = 10
  }
  return static_cast<std::uint16_t>(((x * m + 34349417856ULL) >> 36) & ((1u << d) - 1));
}

std::uint16_t decompress(std::uint16_t y, int d) noexcept {
  const std::uint32_t p = static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(q);
  return static_cast<std::uint16_t>((p >> d) + ((p >> (d - 1)) & 1u));
}

void compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept {
  for (int i = 0; i < 64; ++i) {
    std::uint16_t c[4];
    for (int k = 0; k < 4; ++k) c[k] = compress(static_cast<std::uint16_t>(f.coeffs[4 * i + k]), 10);
    out[5 * i] = static_cast<std::uint8_t>(c[0]);
    out[5 * i + 1] = static_cast<std::uint8_t>((c[0] >> 8) | (c[1] << 2));
    out[5 * i + 2] = static_cast<std::uint8_t>((c[1] >> 6) | (c[2] << 4));
    out[5 * i + 3] = static_cast<std::uint8_t>((c[2] >> 4) | (c[3] << 6));
    out[5 * i + 4] = static_cast<std::uint8_t>(c[3] >> 2);
  }
}

void decode_decompress10(const std::uint8_t in[320], Poly& out) noexcept {
  for (int i = 0; i < 64; ++i) {
    const unsigned b0 = in[5 * i], b1 = in[5 * i + 1], b2 = in[5 * i + 2], b3 = in[5 * i + 3], b4 = in[5 * i + 4];
    const unsigned c[4] = {b0 | ((b1 & 3u) << 8), (b1 >> 2) | ((b2 & 15u) << 6), (b2 >> 4) | ((b3 & 63u) << 4),
                           (b3 >> 6) | (b4 << 2)};
    for (int k = 0; k < 4; ++k)
      out.coeffs[4 * i + k] = static_cast<std::int16_t>(decompress(static_cast<std::uint16_t>(c[k]), 10));
  }
}

void compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept {
  for (int i = 0; i < 128; ++i) {
    const std::uint16_t c0 = compress(static_cast<std::uint16_t>(f.coeffs[2 * i]), 4);
    const std::uint16_t c1 = compress(static_cast<std::uint16_t>(f.coeffs[2 * i + 1]), 4);
    out[i] = static_cast<std::uint8_t>(c0 | (c1 << 4));
  }
}

void decode_decompress4(const std::uint8_t in[128], Poly& out) noexcept {
  for (int i = 0; i < 128; ++i) {
    out.coeffs[2 * i] = static_cast<std::int16_t>(decompress(in[i] & 15u, 4));
    out.coeffs[2 * i + 1] = static_cast<std::int16_t>(decompress(in[i] >> 4, 4));
  }
}

void compress_encode1(const Poly& f, std::uint8_t out[32]) noexcept {
  for (int i = 0; i < 32; ++i) {
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b) byte |= static_cast<unsigned>(compress(static_cast<std::uint16_t>(f.coeffs[8 * i + b]), 1)) << b;
    out[i] = static_cast<std::uint8_t>(byte);
  }
}

void decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept {
  for (int i = 0; i < 256; ++i) {
    const auto bit = static_cast<std::int16_t>((in[i / 8] >> (i % 8)) & 1);
    out.coeffs[i] = static_cast<std::int16_t>(-bit & ((q + 1) / 2));
  }
}

}  // namespace brimlock_net::mlkem768
