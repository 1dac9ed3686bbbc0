#pragma once
// A 128-bit identifier in its canonical text form: 8-4-4-4-12 hexadecimal
// digits with hyphens. Written with upper-case digits; parsing accepts either
// case and nothing else (no braces, no missing hyphens).

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brimlock::protocol {

class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // all zero
  constexpr explicit Uuid(const Octets& bytes) : bytes_(bytes) {}

  // A fresh random (version 4) identifier.
  static Uuid random();

  // The canonical 36-character form, either letter case; none otherwise.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case canonical form.
  std::string string() const;
  // The same 36 characters into `out`.
  void write(char* out) const;

  const Octets& bytes() const { return bytes_; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Octets bytes_{};
};

}  // namespace brimlock::protocol

template <>
struct std::hash<brimlock::protocol::Uuid> {
  std::size_t operator()(const brimlock::protocol::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
