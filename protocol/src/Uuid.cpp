#include "protocol/Uuid.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace brimlock::protocol {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Eight characters, the first in the lowest byte.
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint64_t load4x2(const char* first, const char* second) {
  std::uint32_t a, b;
  std::memcpy(&a, first, 4);
  std::memcpy(&b, second, 4);
  if constexpr (std::endian::native == std::endian::big) {
    a = std::byteswap(a);
    b = std::byteswap(b);
  }
  return a | static_cast<std::uint64_t>(b) << 32;
}

// The high bit of each byte of x (all below 0x80) set where the byte is at
// least c: adding 0x80 - c carries into the high bit exactly then, and never
// into the next byte.
constexpr std::uint64_t atLeast(std::uint64_t x, unsigned c) {
  return (x + (0x80 - c) * ones) & highs;
}

// Eight hex digits, eight characters at a time, to four bytes, the first
// digit highest; false if any character is not a hex digit.
bool hexWord(std::uint64_t x, std::uint8_t* out) {
  if (x & highs) return false;
  const std::uint64_t digit = atLeast(x, '0') & ~atLeast(x, '9' + 1);
  const std::uint64_t lower = x | 0x20 * ones;  // 'A'..'F' to 'a'..'f'
  const std::uint64_t letter = atLeast(lower, 'a') & ~atLeast(lower, 'f' + 1);
  if ((digit | letter) != highs) return false;
  // '0'..'9' and 'a'..'f' end in their value, less 9 for the letters.
  const std::uint64_t v = (x & 0x0F * ones) + (letter >> 7) * 9;
  const std::uint64_t pairs = ((v & 0x00FF00FF00FF00FFULL) << 4) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(pairs >> (16 * i));
  return true;
}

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
  const char* t = text.data();
  Octets b{};
  if (!hexWord(load8(t), b.data()) || !hexWord(load4x2(t + 9, t + 14), b.data() + 4) ||
      !hexWord(load4x2(t + 19, t + 24), b.data() + 8) || !hexWord(load8(t + 28), b.data() + 12))
    return std::nullopt;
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
