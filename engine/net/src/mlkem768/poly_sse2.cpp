// The transform and MultiplyNTTs on eight coefficients at a time with SSE2,
// which every x86-64 processor has. The same steps as the portable code:
// every value stays in 0..q-1 after each step, without branches.

#include "mlkem768/poly.hpp"

#ifdef BRIMLOCK_MLKEM_SSE2

#include <emmintrin.h>

#include "mlkem768/poly_arith.hpp"

namespace brimlock_net::mlkem768::sse2 {
namespace {

// Per-lane zetas for the layers of half-length 4 and 2, whose blocks are
// narrower than a register: iteration it works on coefficients 16 it ..
// 16 it + 15, regrouped so that one register holds the lower and one the
// upper halves of its blocks; lane l of a table row is that lane's zeta.
struct LaneZetas {
  alignas(16) std::int16_t zeta[16][8];
  alignas(16) std::uint16_t factor[16][8];
};

constexpr LaneZetas lane_zetas(int len, bool inverse) {
  LaneZetas t{};
  for (int it = 0; it < 16; ++it) {
    for (int lane = 0; lane < 8; ++lane) {
      const int block = (16 / (2 * len)) * it + lane / len;  // block number within the layer
      const int k = inverse ? (len == 2 ? 127 : 63) - block : (len == 2 ? 64 : 32) + block;
      t.zeta[it][lane] = zetas[k];
      t.factor[it][lane] = zeta_factors[k];
    }
  }
  return t;
}

constexpr LaneZetas forward4 = lane_zetas(4, false);
constexpr LaneZetas forward2 = lane_zetas(2, false);
constexpr LaneZetas inverse4 = lane_zetas(4, true);
constexpr LaneZetas inverse2 = lane_zetas(2, true);

inline __m128i load(const std::int16_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load(const std::uint16_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(std::int16_t* p, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i modulus() {
  return _mm_set1_epi16(q);
}

inline __m128i reduce_once(__m128i r) {
  r = _mm_sub_epi16(r, modulus());
  return _mm_add_epi16(r, _mm_and_si128(_mm_srai_epi16(r, 15), modulus()));
}

inline __m128i add_q_if_negative(__m128i r) {
  return _mm_add_epi16(r, _mm_and_si128(_mm_srai_epi16(r, 15), modulus()));
}

// a * w mod q with the precomputed quotient factor wf (see poly_arith.hpp).
inline __m128i multiply_constant(__m128i a, __m128i w, __m128i wf) {
  const __m128i t = _mm_mulhi_epu16(a, wf);
  return reduce_once(_mm_sub_epi16(_mm_mullo_epi16(a, w), _mm_mullo_epi16(t, modulus())));
}

inline void butterfly(__m128i& lo, __m128i& hi, __m128i z, __m128i zf) {
  const __m128i t = multiply_constant(hi, z, zf);
  hi = add_q_if_negative(_mm_sub_epi16(lo, t));
  lo = reduce_once(_mm_add_epi16(lo, t));
}

inline void inverse_butterfly(__m128i& lo, __m128i& hi, __m128i z, __m128i zf) {
  const __m128i t = lo;
  lo = reduce_once(_mm_add_epi16(t, hi));
  hi = multiply_constant(add_q_if_negative(_mm_sub_epi16(hi, t)), z, zf);
}

// Half-length 4: x = [a0..a3 b0..b3], y = [c0..c3 d0..d3] become
// lo = [a c], hi = [b d] and back.
inline void split4(__m128i x, __m128i y, __m128i& lo, __m128i& hi) {
  lo = _mm_unpacklo_epi64(x, y);
  hi = _mm_unpackhi_epi64(x, y);
}

// Half-length 2: in 32-bit units x = [A0 B0 A1 B1], y = [A2 B2 A3 B3]
// become lo = [A0 A1 A2 A3], hi = [B0 B1 B2 B3]; the shuffle is its own
// inverse.
constexpr int swap_middle = _MM_SHUFFLE(3, 1, 2, 0);
inline void split2(__m128i x, __m128i y, __m128i& lo, __m128i& hi) {
  x = _mm_shuffle_epi32(x, swap_middle);
  y = _mm_shuffle_epi32(y, swap_middle);
  lo = _mm_unpacklo_epi64(x, y);
  hi = _mm_unpackhi_epi64(x, y);
}
inline void join2(__m128i lo, __m128i hi, __m128i& x, __m128i& y) {
  x = _mm_shuffle_epi32(_mm_unpacklo_epi64(lo, hi), swap_middle);
  y = _mm_shuffle_epi32(_mm_unpackhi_epi64(lo, hi), swap_middle);
}

template <bool Inverse>
inline void wide_layer(std::int16_t* a, int len, int k) {
  for (int start = 0; start < 256; start += 2 * len) {
    const __m128i z = _mm_set1_epi16(zetas[k]);
    const __m128i zf = _mm_set1_epi16(static_cast<std::int16_t>(zeta_factors[k]));
    k += Inverse ? -1 : 1;
    for (int j = start; j < start + len; j += 8) {
      __m128i lo = load(a + j), hi = load(a + j + len);
      if constexpr (Inverse) {
        inverse_butterfly(lo, hi, z, zf);
      } else {
        butterfly(lo, hi, z, zf);
      }
      store(a + j, lo);
      store(a + j + len, hi);
    }
  }
}

}  // namespace

void ntt(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  wide_layer<false>(a, 128, 1);
  wide_layer<false>(a, 64, 2);
  wide_layer<false>(a, 32, 4);
  wide_layer<false>(a, 16, 8);
  wide_layer<false>(a, 8, 16);
  for (int it = 0; it < 16; ++it) {
    __m128i lo, hi;
    split4(load(a + 16 * it), load(a + 16 * it + 8), lo, hi);
    butterfly(lo, hi, load(forward4.zeta[it]), load(forward4.factor[it]));
    store(a + 16 * it, _mm_unpacklo_epi64(lo, hi));
    store(a + 16 * it + 8, _mm_unpackhi_epi64(lo, hi));
  }
  for (int it = 0; it < 16; ++it) {
    __m128i lo, hi, x, y;
    split2(load(a + 16 * it), load(a + 16 * it + 8), lo, hi);
    butterfly(lo, hi, load(forward2.zeta[it]), load(forward2.factor[it]));
    join2(lo, hi, x, y);
    store(a + 16 * it, x);
    store(a + 16 * it + 8, y);
  }
}

void inverse_ntt(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  for (int it = 0; it < 16; ++it) {
    __m128i lo, hi, x, y;
    split2(load(a + 16 * it), load(a + 16 * it + 8), lo, hi);
    inverse_butterfly(lo, hi, load(inverse2.zeta[it]), load(inverse2.factor[it]));
    join2(lo, hi, x, y);
    store(a + 16 * it, x);
    store(a + 16 * it + 8, y);
  }
  for (int it = 0; it < 16; ++it) {
    __m128i lo, hi;
    split4(load(a + 16 * it), load(a + 16 * it + 8), lo, hi);
    inverse_butterfly(lo, hi, load(inverse4.zeta[it]), load(inverse4.factor[it]));
    store(a + 16 * it, _mm_unpacklo_epi64(lo, hi));
    store(a + 16 * it + 8, _mm_unpackhi_epi64(lo, hi));
  }
  wide_layer<true>(a, 8, 31);
  wide_layer<true>(a, 16, 15);
  wide_layer<true>(a, 32, 7);
  wide_layer<true>(a, 64, 3);
  wide_layer<true>(a, 128, 1);
  const __m128i w = _mm_set1_epi16(inverse_128);
  const __m128i wf = _mm_set1_epi16(static_cast<std::int16_t>(inverse_128_factor));
  for (int j = 0; j < 256; j += 8) store(a + j, multiply_constant(load(a + j), w, wf));
}

namespace {

// Barrett reduction (factor floor(2^32 / q) = 1290167) of four sums of
// products below 2^27 in 32-bit lanes; the results, in 0..q-1, come back in
// the low halves of the lanes with the high halves zero.
inline __m128i barrett_reduce(__m128i x) {
  const __m128i factor = _mm_set1_epi32(1290167);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, factor), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), factor);
  const __m128i t =
      _mm_or_si128(even, _mm_and_si128(odd, _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ULL))));
  // x - t q lies in 0..2q-1, so its low 16 bits are the whole value.
  const __m128i r = reduce_once(_mm_sub_epi16(x, _mm_mullo_epi16(t, modulus())));
  return _mm_and_si128(r, _mm_set1_epi32(0xFFFF));
}

}  // namespace

void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept {
  for (int i = 0; i < 256; i += 8) {
    // Four pairs per register: madd gives the two dot products per pair.
    __m128i c0 = _mm_setzero_si128(), c1 = _mm_setzero_si128();
    for (int j = 0; j < 3; ++j) {
      const __m128i av = load(a[j].coeffs.data() + i);
      c0 = _mm_add_epi32(c0, _mm_madd_epi16(av, load(b[j].even + i)));
      c1 = _mm_add_epi32(c1, _mm_madd_epi16(av, load(b[j].odd + i)));
    }
    store(out.coeffs.data() + i, _mm_or_si128(barrett_reduce(c0), _mm_slli_epi32(barrett_reduce(c1), 16)));
  }
}

}  // namespace brimlock_net::mlkem768::sse2

#endif  // BRIMLOCK_MLKEM_SSE2
