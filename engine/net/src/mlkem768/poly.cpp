/*
 * Does the polynomial arithmetic of ML-KEM-768 modulo q = 3329: transforms, products, sampling,
 * and packing to and from bytes. The operations with vector versions go through a table of
 * function pointers, chosen on first use from what the CPU supports and replaceable by name; the
 * others are plain code shared by all paths. Arithmetic expects coefficients in 0..q-1 and leaves
 * them there, so a sum or difference needs a single correction. A product takes transformed
 * polynomials, one of them first expanded by prepare_operand.
 */
#include "mlkem768/poly.hpp"

#include <array>
#include <atomic>
#include <cstring>

#include "mlkem768/poly_arith.hpp"
#include "mlkem768/sponge.hpp"

namespace brimlock_net::mlkem768 {
namespace portable {
namespace {

// One layer of the forward transform on blocks of 2 * Len coefficients.
template <int Len>
inline void ntt_layer(std::int16_t* __restrict a, int k) noexcept {
  for (int start = 0; start < 256; start += 2 * Len, ++k) {
    const std::int16_t z = zetas[k];
    const std::uint16_t zf = zeta_factors[k];
    std::int16_t* __restrict lo = a + start;
    std::int16_t* __restrict hi = a + start + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = multiply_constant(hi[j], z, zf);
      // With lo[j] and t in 0..q-1 the difference lies above -q and the sum below 2q, so one
      // correction each is enough. hi is written first because both lines need the old lo[j].
      hi[j] = add_q_if_negative(static_cast<std::int16_t>(lo[j] - t));
      lo[j] = reduce_once(static_cast<std::int16_t>(lo[j] + t));
    }
  }
}

// Undoes one forward layer except for a factor of 2. Taking u - t instead of t - u supplies the
// sign that lets the forward zeta table serve here, read backward.
template <int Len>
inline void inverse_ntt_layer(std::int16_t* __restrict a, int k) noexcept {
  for (int start = 0; start < 256; start += 2 * Len, --k) {
    const std::int16_t z = zetas[k];
    const std::uint16_t zf = zeta_factors[k];
    std::int16_t* __restrict lo = a + start;
    std::int16_t* __restrict hi = a + start + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = lo[j];
      const std::int16_t u = hi[j];
      lo[j] = reduce_once(static_cast<std::int16_t>(t + u));
      hi[j] = multiply_constant(add_q_if_negative(static_cast<std::int16_t>(u - t)), z, zf);
    }
  }
}

}  // namespace

void ntt(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  // A layer of half-length Len has 128 / Len blocks, each with its own zeta, so it starts at index
  // 128 / Len where the previous one stopped: 1, then 2..3, then 4..7, up to 64..127. Stopping at
  // half-length 2 leaves 128 pairs, which is why products work on pairs of coefficients.
  ntt_layer<128>(a, 1);
  ntt_layer<64>(a, 2);
  ntt_layer<32>(a, 4);
  ntt_layer<16>(a, 8);
  ntt_layer<8>(a, 16);
  ntt_layer<4>(a, 32);
  ntt_layer<2>(a, 64);
}

void inverse_ntt(Poly& f) noexcept {
  std::int16_t* a = f.coeffs.data();
  // Each start index is the last one its forward layer used, 256 / Len - 1: 127 for Len 2, 63 for
  // Len 4, 1 for Len 128.
  inverse_ntt_layer<2>(a, 127);
  inverse_ntt_layer<4>(a, 63);
  inverse_ntt_layer<8>(a, 31);
  inverse_ntt_layer<16>(a, 15);
  inverse_ntt_layer<32>(a, 7);
  inverse_ntt_layer<64>(a, 3);
  inverse_ntt_layer<128>(a, 1);
  // The seven layers left a factor of 2^7 = 128 on each coefficient; this takes it out.
  for (int j = 0; j < 256; ++j) a[j] = multiply_constant(a[j], inverse_128, inverse_128_factor);
}

// Multiplies pairs as a0 + a1 X modulo X^2 - gamma and sums over three polynomials. The gamma is
// already inside b, so each output coefficient is a plain sum of products.
void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept {
  for (int i = 0; i < 256; i += 2) {
    std::uint32_t c0 = 0, c1 = 0;
    for (int j = 0; j < 3; ++j) {
      const auto a0 = static_cast<std::uint32_t>(a[j].coeffs[i]);
      const auto a1 = static_cast<std::uint32_t>(a[j].coeffs[i + 1]);
      // Six products of values up to 3328 add up to at most 66453504, well inside 32 bits, so a
      // single reduction after the inner loop is enough.
      c0 += a0 * static_cast<std::uint32_t>(b[j].even[i]) + a1 * static_cast<std::uint32_t>(b[j].even[i + 1]);
      c1 += a0 * static_cast<std::uint32_t>(b[j].odd[i]) + a1 * static_cast<std::uint32_t>(b[j].odd[i + 1]);
    }
    out.coeffs[i] = barrett_reduce(c0);
    out.coeffs[i + 1] = barrett_reduce(c1);
  }
}

// Candidates are stored unconditionally and the count advanced by the
// comparison, so no branch mispredicts per rejection.
int take_uniform(const std::uint8_t* bytes, std::size_t len, std::int16_t* held, int n) noexcept {
  // Three bytes hold two 12-bit candidates: 0x01 0x23 0x45 gives 0x301 = 769 and 0x452 = 1106,
  // both below q and kept. One or two bytes left at the end are ignored, so callers pass lengths
  // divisible by 3.
  for (std::size_t p = 0; p + 3 <= len && n < 256; p += 3) {
    const unsigned b0 = bytes[p], b1 = bytes[p + 1], b2 = bytes[p + 2];
    const unsigned d1 = b0 | ((b1 & 15u) << 8);
    const unsigned d2 = (b1 >> 4) | (b2 << 4);
    held[n] = static_cast<std::int16_t>(d1);
    n += d1 < static_cast<unsigned>(q);
    // When the first candidate brought n to 256 this writes held[256], so held needs a slot past
    // the 256 results. The n < 256 term in the next line then keeps the count from going beyond
    // 256.
    held[n] = static_cast<std::int16_t>(d2);
    n += (d2 < static_cast<unsigned>(q)) & (n < 256);
  }
  return n;
}

}  // namespace portable

namespace {

// The usable paths in order of preference. The portable one is added unconditionally and last, so
// list[0] exists on every CPU.
struct Paths {
  PolyPath list[3];
  std::size_t count = 0;
};

Paths detect_paths() noexcept {
  Paths p;
#ifdef BRIMLOCK_MLKEM_AVX2
  // Fills in the CPU data that __builtin_cpu_supports reads, which matters if this is reached
  // before static constructors have run.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    p.list[p.count++] = {"avx2",
                         avx2::ntt,
                         avx2::inverse_ntt,
                         avx2::multiply_accumulate3,
                         avx2::take_uniform,
                         avx2::decode12,
                         avx2::compress_encode10,
                         avx2::compress_encode4,
                         avx2::decode_decompress1,
                         avx2::sample_cbd2};
#endif
  constexpr PolyPath plain = {"portable",
                              portable::ntt,
                              portable::inverse_ntt,
                              portable::multiply_accumulate3,
                              portable::take_uniform,
                              portable::decode12,
                              portable::compress_encode10,
                              portable::compress_encode4,
                              portable::decode_decompress1,
                              portable::sample_cbd2};
#ifdef BRIMLOCK_MLKEM_SSE2
  // SSE2 has only the transforms and the multiply; the rest stays portable.
  auto sse = plain;
  sse.name = "sse2";
  sse.ntt = sse2::ntt;
  sse.inverse_ntt = sse2::inverse_ntt;
  sse.multiply_accumulate3 = sse2::multiply_accumulate3;
  p.list[p.count++] = sse;
#endif
  p.list[p.count++] = plain;
  return p;
}

const Paths& paths() noexcept {
  // Built once, even with several threads arriving together, and never moved, so pointers into the
  // list stay valid.
  static const Paths p = detect_paths();
  return p;
}

std::atomic<const PolyPath*> in_use{nullptr};

// Acquire and release: a thread that finds the path another thread stored
// also sees the detected list it points into.
const PolyPath& current() noexcept {
  const PolyPath* p = in_use.load(std::memory_order_acquire);
  if (p == nullptr) {
    p = &paths().list[0];
    in_use.store(p, std::memory_order_release);
  }
  return *p;
}

}  // namespace

std::span<const PolyPath> poly_paths() noexcept {
  return {paths().list, paths().count};
}

const PolyPath& poly_path() noexcept {
  return current();
}

// Switches the path for all threads. A name that was not detected on this machine returns false
// and leaves the current path in place.
bool use_poly_path(std::string_view name) noexcept {
  for (const auto& p : poly_paths()) {
    if (name == p.name) {
      in_use.store(&p, std::memory_order_release);
      return true;
    }
  }
  return false;
}

const char* arithmetic_path() noexcept {
  return current().name;
}

// Layers of half-length 128 down to 2 with the zeta index from 1 upward.
void ntt(Poly& f) noexcept {
  current().ntt(f);
}

// Half-length 2 up to 128 with the zeta index from 127 downward, then the
// factor 128^-1 = 3303.
void inverse_ntt(Poly& f) noexcept {
  current().inverse_ntt(f);
}

// Lays b out so that both product coefficients are dot products with (a0, a1): even holds (b0, b1
// * gamma) for a0 b0 + a1 b1 gamma, and odd holds (b1, b0) for a0 b1 + a1 b0. The multiplication
// by gamma is thus paid once per operand, however many products use it.
void prepare_operand(const Poly& b, MulOperand& out) noexcept {
  for (int i = 0; i < 128; ++i) {
    const std::int16_t b0 = b.coeffs[2 * i], b1 = b.coeffs[2 * i + 1];
    out.even[2 * i] = b0;
    out.even[2 * i + 1] = multiply_constant(b1, gammas[i], gamma_factors[i]);
    out.odd[2 * i] = b1;
    out.odd[2 * i + 1] = b0;
  }
}

void multiply_accumulate3(const Poly a[3], const MulOperand b[3], Poly& out) noexcept {
  current().multiply_accumulate3(a, b, out);
}

void add(Poly& f, const Poly& g) noexcept {
  // Both inputs must be in 0..q-1: the sum is then at most 6656, which fits 16 bits and needs q
  // taken off at most once.
  for (int i = 0; i < 256; ++i) f.coeffs[i] = reduce_once(static_cast<std::int16_t>(f.coeffs[i] + g.coeffs[i]));
}

void subtract(Poly& f, const Poly& g) noexcept {
  for (int i = 0; i < 256; ++i) f.coeffs[i] = add_q_if_negative(static_cast<std::int16_t>(f.coeffs[i] - g.coeffs[i]));
}

void sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept {
  current().sample_cbd2(in, out);
}

void portable::sample_cbd2(const std::uint8_t in[128], Poly& out) noexcept {
  for (int i = 0; i < 128; ++i) {
    const unsigned b = in[i];
    // Each 2-bit field of t counts the ones in a bit pair, at most 2, so nothing carries into the
    // next field. Each coefficient is one count minus another, in -2..2: byte 0x2C gives t = 0x18,
    // so c0 = 0 - 2, stored as 3327, and c1 = 1 - 0.
    const unsigned t = (b & 0x55u) + ((b >> 1) & 0x55u);  // bit-pair sums
    const auto c0 = static_cast<std::int16_t>(static_cast<int>(t & 3u) - static_cast<int>((t >> 2) & 3u));
    const auto c1 = static_cast<std::int16_t>(static_cast<int>((t >> 4) & 3u) - static_cast<int>((t >> 6) & 3u));
    out.coeffs[2 * i] = add_q_if_negative(c0);
    out.coeffs[2 * i + 1] = add_q_if_negative(c1);
  }
}

namespace {

// Three blocks almost always suffice (about 1 in 300 needs a fourth).
constexpr std::size_t first_blocks = 3;

}  // namespace

void sample_ntt(const std::uint8_t rho[32], std::uint8_t a, std::uint8_t b, Poly& out) noexcept {
  Sponge xof(rate_shake128);
  const std::uint8_t index[2] = {a, b};
  xof.absorb({rho, 32});
  xof.absorb(index);
  xof.finalize(domain_shake);

  std::uint8_t blocks[first_blocks * rate_shake128];
  std::int16_t held[held_slots];
  // Read once, so one polynomial is sampled by a single path even if use_poly_path is called
  // meanwhile.
  const TakeUniform take_uniform = current().take_uniform;
  xof.squeeze_blocks(blocks, first_blocks);
  int n = take_uniform(blocks, sizeof blocks, held, 0);
  // Three blocks of 168 bytes give 336 candidates for 256 places. A block holds exactly 56 groups
  // of three bytes, so no candidate straddles two blocks and each extra block can be parsed on its
  // own.
  while (n < 256) {
    xof.squeeze_blocks(blocks, 1);
    n = take_uniform(blocks, rate_shake128, held, n);
  }
  std::memcpy(out.coeffs.data(), held, sizeof out.coeffs);
}

// Samples four polynomials from four hash states advanced together. The steps of beside are handed
// to the squeezes to progress along with them; they may not be complete on return, so the owner
// still calls finish().
void sample_ntt_x4(const std::uint8_t rho[32], const std::uint8_t index[4][2], Poly* const out[4],
                   Sha3Steps* beside) noexcept {
  std::uint8_t inputs[4][34];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(inputs[k], rho, 32);
    inputs[k][32] = index[k][0];
    inputs[k][33] = index[k][1];
  }
  const std::uint8_t* const in[4] = {inputs[0], inputs[1], inputs[2], inputs[3]};
  SpongeX4 xof(rate_shake128, domain_shake, in, 34);

  std::uint8_t blocks[4][first_blocks * rate_shake128];
  std::uint8_t* const block_out[4] = {blocks[0], blocks[1], blocks[2], blocks[3]};
  std::int16_t held[4][held_slots];
  const TakeUniform take_uniform = current().take_uniform;
  int n[4];
  xof.squeeze_blocks(block_out, first_blocks, beside);
  for (int k = 0; k < 4; ++k) n[k] = take_uniform(blocks[k], sizeof blocks[k], held[k], 0);
  // Runs until the slowest of the four is full. One that is already full is squeezed too, but
  // take_uniform returns at once for n = 256 and leaves its values alone.
  while (n[0] < 256 || n[1] < 256 || n[2] < 256 || n[3] < 256) {
    xof.squeeze_blocks(block_out, 1, beside);
    for (int k = 0; k < 4; ++k) n[k] = take_uniform(blocks[k], rate_shake128, held[k], n[k]);
  }
  for (int k = 0; k < 4; ++k) std::memcpy(out[k]->coeffs.data(), held[k], sizeof out[k]->coeffs);
}

// Entry a[i][j] comes from rho || j || i, or from rho || i || j when transposed. For e = 5, i = 1
// and j = 2, so the index bytes are 2, 1 or, transposed, 1, 2. Nine entries make two groups of
// four and a single one, which runs without beside.
void sample_matrix(const std::uint8_t rho[32], bool transposed, Poly a[3][3], Sha3Steps* beside) noexcept {
  std::uint8_t index[9][2];
  Poly* entries[9];
  for (int e = 0; e < 9; ++e) {
    const int i = e / 3, j = e % 3;
    index[e][0] = static_cast<std::uint8_t>(transposed ? i : j);
    index[e][1] = static_cast<std::uint8_t>(transposed ? j : i);
    entries[e] = &a[i][j];
  }
  sample_ntt_x4(rho, index, entries, beside);
  sample_ntt_x4(rho, index + 4, entries + 4, beside);
  sample_ntt(rho, index[8][0], index[8][1], *entries[8]);
}

// Packs two 12-bit values into three bytes, low bits first: 0x301 and 0x452 become 0x01 0x23 0x45.
// The casts drop the high bits, which the following byte carries.
void encode12(const Poly& f, std::uint8_t out[384]) noexcept {
  for (int i = 0; i < 128; ++i) {
    const auto a0 = static_cast<std::uint16_t>(f.coeffs[2 * i]);
    const auto a1 = static_cast<std::uint16_t>(f.coeffs[2 * i + 1]);
    out[3 * i] = static_cast<std::uint8_t>(a0);
    out[3 * i + 1] = static_cast<std::uint8_t>((a0 >> 8) | (a1 << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(a1 >> 4);
  }
}

namespace portable {

bool decode12(const std::uint8_t in[384], Poly& out) noexcept {
  unsigned bad = 0;
  for (int i = 0; i < 128; ++i) {
    const unsigned b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    const unsigned a0 = b0 | ((b1 & 15u) << 8);
    const unsigned a1 = (b1 >> 4) | (b2 << 4);
    // Collected over the whole input instead of returning early. out is filled even on failure and
    // may then hold values of q or more, so a caller must discard it when this returns false.
    bad |= (a0 >= static_cast<unsigned>(q)) | (a1 >= static_cast<unsigned>(q));
    out.coeffs[2 * i] = static_cast<std::int16_t>(a0);
    out.coeffs[2 * i + 1] = static_cast<std::int16_t>(a1);
  }
  return bad == 0;
}

}  // namespace portable

bool decode12(const std::uint8_t in[384], Poly& out) noexcept {
  return current().decode12(in, out);
}

namespace {

// floor((x * m + 34349417856) / 2^36) mod 2^d with m = ceil(2^(36+d) / q):
// the correctly rounded x * 2^d / q for every x in 0..q-1, without division.
template <int D>
inline std::uint16_t compress_value(std::uint16_t x) noexcept {
  constexpr std::uint64_t m = D == 1 ? 41285358ULL : D == 4 ? 330282864ULL : 21138103296ULL;
  static_assert(D == 1 || D == 4 || D == 10);
  // The mask wraps values close to q round to 0: for D = 4, x = 3300 scales to 15.86, rounds to 16
  // and becomes 0. The largest product, for D = 10, is about 2^46, so 64 bits are ample.
  return static_cast<std::uint16_t>(((x * m + 34349417856ULL) >> 36) & ((1u << D) - 1));
}

// floor(y * q / 2^d) plus bit d-1 of y * q: y * q / 2^d rounded.
template <int D>
inline std::uint16_t decompress_value(std::uint32_t y) noexcept {
  const std::uint32_t p = y * static_cast<std::uint32_t>(q);
  // For D = 4 and y = 9, p = 29961: the shift gives 1872, and bit 3 of p is set because the
  // remainder 9 is at least half of 16, so the result is 1873.
  return static_cast<std::uint16_t>((p >> D) + ((p >> (D - 1)) & 1u));
}

}  // namespace

std::uint16_t compress(std::uint16_t x, int d) noexcept {
  // Only 1, 4 and 10 are meant as d; any other value is handled as 10.
  return d == 1 ? compress_value<1>(x) : d == 4 ? compress_value<4>(x) : compress_value<10>(x);
}

std::uint16_t decompress(std::uint16_t y, int d) noexcept {
  return d == 1 ? decompress_value<1>(y) : d == 4 ? decompress_value<4>(y) : decompress_value<10>(y);
}

void portable::compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept {
  std::uint16_t c[256];
  for (int i = 0; i < 256; ++i) c[i] = compress_value<10>(static_cast<std::uint16_t>(f.coeffs[i]));
  // Four 10-bit values fill five bytes, low bits first: 1, 2, 3, 4 become 0x01 0x08 0x30 0x00
  // 0x01. decode_decompress10 reads the same layout back.
  for (int i = 0; i < 64; ++i) {
    const std::uint16_t* v = c + 4 * i;
    out[5 * i] = static_cast<std::uint8_t>(v[0]);
    out[5 * i + 1] = static_cast<std::uint8_t>((v[0] >> 8) | (v[1] << 2));
    out[5 * i + 2] = static_cast<std::uint8_t>((v[1] >> 6) | (v[2] << 4));
    out[5 * i + 3] = static_cast<std::uint8_t>((v[2] >> 4) | (v[3] << 6));
    out[5 * i + 4] = static_cast<std::uint8_t>(v[3] >> 2);
  }
}

void compress_encode10(const Poly& f, std::uint8_t out[320]) noexcept {
  current().compress_encode10(f, out);
}

// Unpacks all values before scaling them. Any 10-bit value is acceptable, since the largest, 1023,
// decompresses to 3326, so there is no failure to report.
void decode_decompress10(const std::uint8_t in[320], Poly& out) noexcept {
  std::uint16_t c[256];
  for (int i = 0; i < 64; ++i) {
    const unsigned b0 = in[5 * i], b1 = in[5 * i + 1], b2 = in[5 * i + 2], b3 = in[5 * i + 3], b4 = in[5 * i + 4];
    c[4 * i] = static_cast<std::uint16_t>(b0 | ((b1 & 3u) << 8));
    c[4 * i + 1] = static_cast<std::uint16_t>((b1 >> 2) | ((b2 & 15u) << 6));
    c[4 * i + 2] = static_cast<std::uint16_t>((b2 >> 4) | ((b3 & 63u) << 4));
    c[4 * i + 3] = static_cast<std::uint16_t>((b3 >> 6) | (b4 << 2));
  }
  for (int i = 0; i < 256; ++i) out.coeffs[i] = static_cast<std::int16_t>(decompress_value<10>(c[i]));
}

void compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept {
  current().compress_encode4(f, out);
}

void portable::compress_encode4(const Poly& f, std::uint8_t out[128]) noexcept {
  for (int i = 0; i < 128; ++i) {
    const std::uint16_t c0 = compress_value<4>(static_cast<std::uint16_t>(f.coeffs[2 * i]));
    const std::uint16_t c1 = compress_value<4>(static_cast<std::uint16_t>(f.coeffs[2 * i + 1]));
    // The earlier coefficient goes in the low half of the byte, the order decode_decompress4
    // expects.
    out[i] = static_cast<std::uint8_t>(c0 | (c1 << 4));
  }
}

void decode_decompress4(const std::uint8_t in[128], Poly& out) noexcept {
  for (int i = 0; i < 128; ++i) {
    out.coeffs[2 * i] = static_cast<std::int16_t>(decompress_value<4>(in[i] & 15u));
    out.coeffs[2 * i + 1] = static_cast<std::int16_t>(decompress_value<4>(in[i] >> 4));
  }
}

// Turns each coefficient into one bit, the first in the lowest bit of a byte. Coefficients
// 833..2496, those nearer to q / 2 than to 0 or q, become 1 and the rest 0.
void compress_encode1(const Poly& f, std::uint8_t out[32]) noexcept {
  for (int i = 0; i < 32; ++i) {
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b)
      byte |= static_cast<unsigned>(compress_value<1>(static_cast<std::uint16_t>(f.coeffs[8 * i + b]))) << b;
    out[i] = static_cast<std::uint8_t>(byte);
  }
}

void decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept {
  current().decode_decompress1(in, out);
}

void portable::decode_decompress1(const std::uint8_t in[32], Poly& out) noexcept {
  for (int i = 0; i < 256; ++i) {
    const auto bit = static_cast<std::int16_t>((in[i / 8] >> (i % 8)) & 1);
    // -bit is either zero or all ones, so the mask selects 0 or 1665 without a branch on the
    // message bit. 1665 lies mid-range in 833..2496, so compress_encode1 recovers the bit under
    // noise of up to 831 either way.
    out.coeffs[i] = static_cast<std::int16_t>(-bit & ((q + 1) / 2));
  }
}

}  // namespace brimlock_net::mlkem768
