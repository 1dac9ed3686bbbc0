// The transform, MultiplyNTTs, the matrix's rejection sampling, the noise
// sampling, the key's and the message's decoding and the compressions of u
// and v on sixteen coefficients at a time with AVX2, used where the
// processor has it. The
// arithmetic is the SSE2 code's in wider registers: every value stays in
// 0..q-1 after each step, without branches. Every function here carries the
// target attribute and has internal linkage, so no AVX2 code can stand in
// for an inline function the other paths share.

#include "mlkem768/poly.hpp"

#ifdef BRIMLOCK_MLKEM_AVX2

#include <immintrin.h>

#include <array>
#include <cstring>

#include "mlkem768/poly_arith.hpp"

#define AVX2 __attribute__((target("avx2")))

namespace brimlock_net::mlkem768::avx2 {
namespace {

// Layers of half-length 8, 4 and 2 work on 32 coefficients c0..c31 held as
// X = [c0..c7 | c16..c23] and Y = [c8..c15 | c24..c31]: each 128-bit half
// is then the SSE2 code's pair of registers for one run of 16, so its
// in-lane regrouping carries over unchanged. Row `chunk` of a table holds
// the zetas of the sixteen lanes for chunk `chunk` (runs 2 chunk and
// 2 chunk + 1).
struct LaneZetas {
  alignas(32) std::int16_t zeta[8][16];
  alignas(32) std::uint16_t factor[8][16];
};

constexpr LaneZetas lane_zetas(int len, bool inverse) {
  LaneZetas t{};
  for (int chunk = 0; chunk < 8; ++chunk) {
    for (int lane = 0; lane < 16; ++lane) {
      const int run = 2 * chunk + lane / 8;  // 16 coefficients each
      const int within = lane % 8;
      // Block number within the layer, as the SSE2 code regroups them.
      const int block = len == 8 ? run : (16 / (2 * len)) * run + within / len;
      const int first = inverse ? (len == 8 ? 31 : len == 4 ? 63 : 127) : (len == 8 ? 16 : len == 4 ? 32 : 64);
      const int k = inverse ? first - block : first + block;
      t.zeta[chunk][lane] = zetas[k];
      t.factor[chunk][lane] = zeta_factors[k];
    }
  }
  return t;
}

constexpr LaneZetas forward8 = lane_zetas(8, false);
constexpr LaneZetas forward4 = lane_zetas(4, false);
constexpr LaneZetas forward2 = lane_zetas(2, false);
constexpr LaneZetas inverse8 = lane_zetas(8, true);
constexpr LaneZetas inverse4 = lane_zetas(4, true);
constexpr LaneZetas inverse2 = lane_zetas(2, true);

AVX2 inline __m256i load(const std::int16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
AVX2 inline __m256i load(const std::uint16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
AVX2 inline void store(std::int16_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

AVX2 inline __m256i modulus() {
  return _mm256_set1_epi16(q);
}

AVX2 inline __m256i reduce_once(__m256i r) {
  r = _mm256_sub_epi16(r, modulus());
  return _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), modulus()));
}

AVX2 inline __m256i add_q_if_negative(__m256i r) {
  return _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), modulus()));
}

// a * w mod q with the precomputed quotient factor wf (see poly_arith.hpp).
AVX2 inline __m256i multiply_constant(__m256i a, __m256i w, __m256i wf) {
  const __m256i t = _mm256_mulhi_epu16(a, wf);
  return reduce_once(_mm256_sub_epi16(_mm256_mullo_epi16(a, w), _mm256_mullo_epi16(t, modulus())));
}

AVX2 inline void butterfly(__m256i& lo, __m256i& hi, __m256i z, __m256i zf) {
  const __m256i t = multiply_constant(hi, z, zf);
  hi = add_q_if_negative(_mm256_sub_epi16(lo, t));
  lo = reduce_once(_mm256_add_epi16(lo, t));
}

AVX2 inline void inverse_butterfly(__m256i& lo, __m256i& hi, __m256i z, __m256i zf) {
  const __m256i t = lo;
  lo = reduce_once(_mm256_add_epi16(t, hi));
  hi = multiply_constant(add_q_if_negative(_mm256_sub_epi16(hi, t)), z, zf);
}

// c0..c15, c16..c31 to X, Y and back (the same exchange of halves).
AVX2 inline void regroup(__m256i a, __m256i b, __m256i& x, __m256i& y) {
  x = _mm256_permute2x128_si256(a, b, 0x20);
  y = _mm256_permute2x128_si256(a, b, 0x31);
}

// Half-length 4 within each half: [a0..a3 b0..b3], [c0..c3 d0..d3] to
// lo = [a c], hi = [b d]; the same step joins them back.
AVX2 inline void split4(__m256i x, __m256i y, __m256i& lo, __m256i& hi) {
  lo = _mm256_unpacklo_epi64(x, y);
  hi = _mm256_unpackhi_epi64(x, y);
}

// Half-length 2 within each half, in 32-bit units: [A0 B0 A1 B1],
// [A2 B2 A3 B3] to lo = [A0..A3], hi = [B0..B3].
constexpr int swap_middle = _MM_SHUFFLE(3, 1, 2, 0);
AVX2 inline void split2(__m256i x, __m256i y, __m256i& lo, __m256i& hi) {
  x = _mm256_shuffle_epi32(x, swap_middle);
  y = _mm256_shuffle_epi32(y, swap_middle);
  lo = _mm256_unpacklo_epi64(x, y);
  hi = _mm256_unpackhi_epi64(x, y);
}
AVX2 inline void join2(__m256i lo, __m256i hi, __m256i& x, __m256i& y) {
  x = _mm256_shuffle_epi32(_mm256_unpacklo_epi64(lo, hi), swap_middle);
  y = _mm256_shuffle_epi32(_mm256_unpackhi_epi64(lo, hi), swap_middle);
}

template <bool Inverse>
AVX2 inline void wide_layer(std::int16_t* a, int len, int k) {
  for (int start = 0; start < 256; start += 2 * len) {
    const __m256i z = _mm256_set1_epi16(zetas[k]);
    const __m256i zf = _mm256_set1_epi16(static_cast<std::int16_t>(zeta_factors[k]));
    k += Inverse ? -1 : 1;
    for (int j = start; j < start + len; j += 16) {
      __m256i lo = load(a + j), hi = load(a + j + len);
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

AVX2 void ntt_impl(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  wide_layer<false>(a, 128, 1);
  wide_layer<false>(a, 64, 2);
  wide_layer<false>(a, 32, 4);
  wide_layer<false>(a, 16, 8);
  for (int chunk = 0; chunk < 8; ++chunk) {
    std::int16_t* c = a + 32 * chunk;
    __m256i x, y, lo, hi;
    regroup(load(c), load(c + 16), x, y);
    butterfly(x, y, load(forward8.zeta[chunk]), load(forward8.factor[chunk]));
    split4(x, y, lo, hi);
    butterfly(lo, hi, load(forward4.zeta[chunk]), load(forward4.factor[chunk]));
    split4(lo, hi, x, y);
    split2(x, y, lo, hi);
    butterfly(lo, hi, load(forward2.zeta[chunk]), load(forward2.factor[chunk]));
    join2(lo, hi, x, y);
    regroup(x, y, lo, hi);
    store(c, lo);
    store(c + 16, hi);
  }
}

AVX2 void inverse_ntt_impl(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  for (int chunk = 0; chunk < 8; ++chunk) {
    std::int16_t* c = a + 32 * chunk;
    __m256i x, y, lo, hi;
    regroup(load(c), load(c + 16), x, y);
    split2(x, y, lo, hi);
    inverse_butterfly(lo, hi, load(inverse2.zeta[chunk]), load(inverse2.factor[chunk]));
    join2(lo, hi, x, y);
    split4(x, y, lo, hi);
    inverse_butterfly(lo, hi, load(inverse4.zeta[chunk]), load(inverse4.factor[chunk]));
    split4(lo, hi, x, y);
    inverse_butterfly(x, y, load(inverse8.zeta[chunk]), load(inverse8.factor[chunk]));
    regroup(x, y, lo, hi);
    store(c, lo);
    store(c + 16, hi);
  }
  wide_layer<true>(a, 16, 15);
  wide_layer<true>(a, 32, 7);
  wide_layer<true>(a, 64, 3);
  wide_layer<true>(a, 128, 1);
  const __m256i w = _mm256_set1_epi16(inverse_128);
  const __m256i wf = _mm256_set1_epi16(static_cast<std::int16_t>(inverse_128_factor));
  for (int j = 0; j < 256; j += 16) store(a + j, multiply_constant(load(a + j), w, wf));
}

// Barrett reduction (factor floor(2^32 / q) = 1290167) of eight sums of
// products below 2^27 in 32-bit lanes; the results, in 0..q-1, come back in
// the low halves of the lanes with the high halves zero.
AVX2 inline __m256i barrett_reduce(__m256i x) {
  const __m256i factor = _mm256_set1_epi32(1290167);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, factor), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), factor);
  const __m256i t = _mm256_blend_epi32(even, odd, 0xAA);
  // x - t q lies in 0..2q-1, so its low 16 bits are the whole value.
  const __m256i r = reduce_once(_mm256_sub_epi16(x, _mm256_mullo_epi16(t, modulus())));
  return _mm256_and_si256(r, _mm256_set1_epi32(0xFFFF));
}

AVX2 void multiply_accumulate3_impl(const Poly a[3], const MulOperand b[3], Poly& out) noexcept {
  for (int i = 0; i < 256; i += 16) {
    // Eight pairs per register: madd gives the two dot products per pair.
    __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
    for (int j = 0; j < 3; ++j) {
      const __m256i av = load(a[j].coeffs.data() + i);
      c0 = _mm256_add_epi32(c0, _mm256_madd_epi16(av, load(b[j].even + i)));
      c1 = _mm256_add_epi32(c1, _mm256_madd_epi16(av, load(b[j].odd + i)));
    }
    store(out.coeffs.data() + i, _mm256_or_si256(barrett_reduce(c0), _mm256_slli_epi32(barrett_reduce(c1), 16)));
  }
}

// For each set of accepted candidates among eight (bit i for candidate i),
// the byte shuffle that moves them, in order, to the front.
struct Compaction {
  alignas(16) std::uint8_t shuffle[256][16];
};

constexpr Compaction compaction = [] {
  Compaction t{};
  for (int mask = 0; mask < 256; ++mask) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if ((mask >> i) & 1) {
        t.shuffle[mask][2 * n] = static_cast<std::uint8_t>(2 * i);
        t.shuffle[mask][2 * n + 1] = static_cast<std::uint8_t>(2 * i + 1);
        ++n;
      }
    }
    for (int k = 2 * n; k < 16; ++k) t.shuffle[mask][k] = 0x80;
  }
  return t;
}();

// Bytes of each 16-bit candidate within a half: candidate 2m takes bytes
// 3m, 3m+1 (low twelve bits), candidate 2m+1 bytes 3m+1, 3m+2 (high
// twelve). The upper half was loaded four bytes early.
AVX2 inline __m256i candidate_bytes() {
  return _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,  //
                          4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
}

// Sixteen 12-bit values from 24 bytes at p (reads p .. p + 23 only).
AVX2 inline __m256i unpack12(const std::uint8_t* p) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m256i raw = _mm256_shuffle_epi8(_mm256_setr_m128i(first, second), candidate_bytes());
  return _mm256_blend_epi16(_mm256_and_si256(raw, _mm256_set1_epi16(0x0FFF)), _mm256_srli_epi16(raw, 4), 0xAA);
}

// The SHAKE128 stream of the matrix is public, so the compaction may index
// by which candidates were accepted. The portable code's result exactly:
// the first 256 accepted candidates in stream order; `held` has 32 spare
// slots for the overshoot of the last group.
AVX2 int take_uniform_impl(const std::uint8_t* bytes, std::size_t len, std::int16_t* held, int n) noexcept {
  const __m256i bound = modulus();
  std::size_t p = 0;
  for (; p + 24 <= len && n < 256; p += 24) {
    const __m256i values = unpack12(bytes + p);
    const __m256i accepted = _mm256_cmpgt_epi16(bound, values);
    // One byte per candidate: bits 0..7 for the lower half, 16..23 the upper.
    const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(accepted, _mm256_setzero_si256())));
    const unsigned lower = bits & 0xFF, upper = (bits >> 16) & 0xFF;
    const __m128i lower_values = _mm256_castsi256_si128(values);
    const __m128i upper_values = _mm256_extracti128_si256(values, 1);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(held + n),
        _mm_shuffle_epi8(lower_values, _mm_load_si128(reinterpret_cast<const __m128i*>(compaction.shuffle[lower]))));
    n += __builtin_popcount(lower);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(held + n),
        _mm_shuffle_epi8(upper_values, _mm_load_si128(reinterpret_cast<const __m128i*>(compaction.shuffle[upper]))));
    n += __builtin_popcount(upper);
  }
  // A tail shorter than a group, three bytes at a time.
  for (; p + 3 <= len && n < 256; p += 3) {
    const unsigned b0 = bytes[p], b1 = bytes[p + 1], b2 = bytes[p + 2];
    const unsigned d1 = b0 | ((b1 & 15u) << 8);
    const unsigned d2 = (b1 >> 4) | (b2 << 4);
    held[n] = static_cast<std::int16_t>(d1);
    n += d1 < static_cast<unsigned>(q);
    held[n] = static_cast<std::int16_t>(d2);
    n += (d2 < static_cast<unsigned>(q)) & (n < 256);
  }
  return n < 256 ? n : 256;
}

// ByteDecode12 with the modulus check: the key is public, but the check
// still runs on every value without an early exit.
AVX2 bool decode12_impl(const std::uint8_t in[384], Poly& out) noexcept {
  const __m256i top = _mm256_set1_epi16(q - 1);
  __m256i bad = _mm256_setzero_si256();
  for (int i = 0; i < 16; ++i) {
    const __m256i values = unpack12(in + 24 * i);
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi16(values, top));
    store(out.coeffs.data() + 16 * i, values);
  }
  return _mm256_testz_si256(bad, bad) != 0;
}

// floor(n / q) in each 32-bit lane for n below 2^22: n * ceil(2^43 / q)
// >> 43 is exact over that range (checked for every n).
AVX2 inline __m256i divide_by_q(__m256i n) {
  const __m256i m = _mm256_set1_epi32(static_cast<int>(2642262849u));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 43);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 43);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Compress_10 of sixteen coefficients: floor((x 2^10 + (q - 1) / 2) / q)
// mod 2^10, the correctly rounded x 2^10 / q (q is odd, so no ties).
AVX2 inline __m256i compress10(__m256i x) {
  const __m256i half = _mm256_set1_epi32((q - 1) / 2);
  const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(x));
  const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1));
  const __m256i qlo = divide_by_q(_mm256_add_epi32(_mm256_slli_epi32(lo, 10), half));
  const __m256i qhi = divide_by_q(_mm256_add_epi32(_mm256_slli_epi32(hi, 10), half));
  // packus interleaves the 128-bit halves; the permute puts them back in order.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(qlo, qhi), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm256_and_si256(packed, _mm256_set1_epi16(1023));
}

// Compress_10 and ByteEncode10: sixteen coefficients to twenty bytes. Pairs
// join into 20-bit values (madd), pairs of those into 40 bits per 64-bit
// lane, and a byte shuffle drops the three empty bytes of each lane.
AVX2 void compress_encode10_impl(const Poly& f, std::uint8_t out[320]) noexcept {
  const __m256i pair = _mm256_set1_epi32((1024 << 16) | 1);
  const __m256i low20 = _mm256_set1_epi64x(0xFFFFF);
  const __m256i high20 = _mm256_set1_epi64x(0xFFFFF00000);
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1,  //
                                           0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1);
  for (int i = 0; i < 16; ++i) {
    const __m256i c = compress10(load(f.coeffs.data() + 16 * i));
    const __m256i t = _mm256_madd_epi16(c, pair);
    const __m256i w = _mm256_or_si256(_mm256_and_si256(t, low20), _mm256_and_si256(_mm256_srli_epi64(t, 12), high20));
    const __m256i bytes = _mm256_shuffle_epi8(w, squeeze);
    std::uint8_t* o = out + 20 * i;
    // Each 16-byte store carries 10 bytes; the rest is overwritten by the
    // next store, except at the very end, which copies only what belongs.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    if (i < 15) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 10), _mm256_extracti128_si256(bytes, 1));
    } else {
      alignas(16) std::uint8_t last[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm256_extracti128_si256(bytes, 1));
      std::memcpy(o + 10, last, 10);
    }
  }
}

// Compress_4 and ByteEncode4: floor((x 2^4 + (q - 1) / 2) / q) mod 2^4, the
// quotient from one 16-bit high multiply (n * 40318 >> 27 is floor(n / q)
// for every n up to 16 (q - 1) + (q - 1) / 2, checked). Sixty-four
// coefficients make 32 bytes.
AVX2 void compress_encode4_impl(const Poly& f, std::uint8_t out[128]) noexcept {
  const __m256i half = _mm256_set1_epi16((q - 1) / 2);
  const __m256i m = _mm256_set1_epi16(static_cast<std::int16_t>(40318));
  const __m256i nibble = _mm256_set1_epi32(0xF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int i = 0; i < 4; ++i) {
    __m256i pairs[4];
    for (int r = 0; r < 4; ++r) {
      const __m256i x = load(f.coeffs.data() + 64 * i + 16 * r);
      const __m256i n = _mm256_add_epi16(_mm256_slli_epi16(x, 4), half);
      const __m256i c = _mm256_and_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(n, m), 11), _mm256_set1_epi16(0xF));
      // Each 32-bit lane: the even coefficient's nibble, then the odd one's.
      pairs[r] = _mm256_or_si256(_mm256_and_si256(c, nibble), _mm256_srli_epi32(c, 12));
    }
    // The packs work per 128-bit half; the permute restores byte order.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(pairs[0], pairs[1]), _mm256_packus_epi32(pairs[2], pairs[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), _mm256_permutevar8x32_epi32(bytes, order));
  }
}

// ByteDecode1 and Decompress_1 of the (secret) message: each bit selects 0
// or (q + 1) / 2 through a mask, never a branch or an index.
AVX2 void decode_decompress1_impl(const std::uint8_t in[32], Poly& out) noexcept {
  const __m256i bits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                         static_cast<std::int16_t>(0x8000));
  const __m256i value = _mm256_set1_epi16((q + 1) / 2);
  for (int i = 0; i < 16; ++i) {
    const auto two = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    const __m256i set = _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(two), bits), bits);
    store(out.coeffs.data() + 16 * i, _mm256_and_si256(set, value));
  }
}

// SamplePolyCBD_2 of secret noise: per byte, the bit-pair sums of each
// nibble, their difference, and q added where it is negative, all by masks.
AVX2 void sample_cbd2_impl(const std::uint8_t in[128], Poly& out) noexcept {
  const __m256i pairs = _mm256_set1_epi16(0x55);
  const __m256i three = _mm256_set1_epi16(3);
  for (int i = 0; i < 8; ++i) {
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));  // 16 bytes
    const __m256i t = _mm256_add_epi16(_mm256_and_si256(b, pairs), _mm256_and_si256(_mm256_srli_epi16(b, 1), pairs));
    const __m256i low = add_q_if_negative(
        _mm256_sub_epi16(_mm256_and_si256(t, three), _mm256_and_si256(_mm256_srli_epi16(t, 2), three)));
    const __m256i high = add_q_if_negative(_mm256_sub_epi16(_mm256_and_si256(_mm256_srli_epi16(t, 4), three),
                                                            _mm256_and_si256(_mm256_srli_epi16(t, 6), three)));
    // Byte j gives coefficients 2j (low nibble) and 2j + 1 (high nibble).
    const __m256i first = _mm256_unpacklo_epi16(low, high);   // bytes 0..3 | 8..11
    const __m256i second = _mm256_unpackhi_epi16(low, high);  // bytes 4..7 | 12..15
    store(out.coeffs.data() + 32 * i, _mm256_permute2x128_si256(first, second, 0x20));
    store(out.coeffs.data() + 32 * i + 16, _mm256_permute2x128_si256(first, second, 0x31));
  }
}

}  // namespace

void ntt(Poly& f) noexcept {
  ntt_impl(f);
}
void inverse_ntt(Poly& f) noexcept {
  inverse_ntt_impl(f);
}
void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept {
  multiply_accumulate3_impl(a, b, out);
}
int take_uniform(const std::uint8_t* bytes, std::size_t len, std::int16_t* held, int n) noexcept {
  return take_uniform_impl(bytes, len, held, n);
}
bool decode12(const std::uint8_t in[384], Poly& out) noexcept {
  return decode12_impl(in, out);
}
void compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept {
  compress_encode10_impl(f, out);
}
void compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept {
  compress_encode4_impl(f, out);
}
void decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept {
  decode_decompress1_impl(in, out);
}
void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept {
  sample_cbd2_impl(in, out);
}

}  // namespace brimlock_net::mlkem768::avx2

#endif  // BRIMLOCK_MLKEM_AVX2
