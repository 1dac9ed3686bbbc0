#include "protocol/Uuid.hpp"

#include <array>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brimlock::protocol {
namespace {

#if defined(__SSE2__)
// 16 hex digits (either case) to their 8 bytes, high digit first; false if
// any byte is not a hex digit. SSE2 is part of every x86-64.
bool hexPairs(__m128i v, __m128i& pairs) {
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));  // digits keep their value
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  const __m128i values = _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(v, _mm_set1_epi8('0'))),
                                      _mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
  // A 16-bit lane holds a pair with its first (high) digit in the low byte.
  pairs = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(values, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(values, 8));
  return true;
}

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
#else
// Value of each byte as a hex digit, or 0xFF for any other byte.
constexpr std::array<std::uint8_t, 256> hexDigits = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::uint8_t>(10 + c);
    t['A' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return t;
}();

// Offsets of the 16 digit pairs in the canonical form.
constexpr std::array<std::uint8_t, 16> pairAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
#endif

}  // namespace

Uuid Uuid::random() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  Octets b;
  for (std::size_t i = 0; i < b.size(); i += 8) {
    const auto r = engine();
    for (std::size_t k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  Octets b{};
#if defined(__SSE2__)
  // The 32 digits without the dashes, gathered in registers (a copy through
  // memory would stall on store forwarding).
  const char* t = text.data();
  const __m128i first =
      _mm_set_epi64x(static_cast<long long>(load32(t + 9) | load32(t + 14) << 32), static_cast<long long>(load64(t)));
  const __m128i second = _mm_set_epi64x(static_cast<long long>(load64(t + 28)),
                                        static_cast<long long>(load32(t + 19) | load32(t + 24) << 32));
  __m128i high;
  __m128i low;
  if (!hexPairs(first, high) || !hexPairs(second, low)) return std::nullopt;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b.data()), _mm_packus_epi16(high, low));
#else
  unsigned bad = 0;
  for (std::size_t n = 0; n < 16; ++n) {
    const unsigned hi = hexDigits[static_cast<unsigned char>(text[pairAt[n]])];
    const unsigned lo = hexDigits[static_cast<unsigned char>(text[pairAt[n] + 1])];
    bad |= hi | lo;
    b[n] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  if (bad & 0xF0) return std::nullopt;
#endif
  return Uuid(b);
}

std::string Uuid::string() const {
  std::string out(36, '\0');
  write(out.data());
  return out;
}

void Uuid::write(char* out) const {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[n++] = '-';
    out[n++] = hex[bytes_[i] >> 4];
    out[n++] = hex[bytes_[i] & 15];
  }
}

}  // namespace brimlock::protocol
