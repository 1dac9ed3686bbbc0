#include "protocol/Uuid.hpp"

#include <array>
#include <random>

namespace brimlock::protocol {
namespace {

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
  unsigned bad = 0;
  for (std::size_t n = 0; n < 16; ++n) {
    const unsigned hi = hexDigits[static_cast<unsigned char>(text[pairAt[n]])];
    const unsigned lo = hexDigits[static_cast<unsigned char>(text[pairAt[n] + 1])];
    bad |= hi | lo;
    b[n] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  if (bad & 0xF0) return std::nullopt;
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
