#pragma once
// Passkey: the arithmetic of pairing by code.
//
// The 6-digit code the Mac shows (and rotates), the 4 check digits both
// devices show for a pairing by approval, the 20 bits of a code that the
// commit-and-reveal exchange proves one per round, its nonces and its
// commitments. Pure functions; callable from any thread. The domain labels
// are in DomainLabels.hpp.
//
// A framed message is a label followed, for each part in order, by the part's
// length as 4 big-endian bytes and the part itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/Keys.hpp"

namespace brimlock::session {

class Passkey {
 public:
  enum class Role : std::uint8_t { phone = 1, mac = 2 };

  static constexpr std::size_t codeBits = 20;
  static constexpr std::size_t nonceSize = 16;

  Passkey() = delete;

  static std::optional<Role> role(std::uint8_t rawValue);
  static Role otherRole(Role role) { return role == Role::mac ? Role::phone : Role::mac; }

  // framed(label, parts).
  static Bytes framed(std::string_view label, std::span<const std::span<const std::uint8_t>> parts);

  // The 6-digit code for an index: HMAC-SHA256 keyed with `secret` (any
  // length) over framed(code label, [index as 8 big-endian bytes]); its first
  // 8 bytes as a big-endian number modulo 1000000, with leading zeros.
  static std::string code(std::span<const std::uint8_t> secret, std::uint64_t index);

  // The 4 check digits: SHA-256 over the approval label, the Mac's key and
  // the phone's key (plainly joined); its first 4 bytes as a big-endian
  // number modulo 10000, with leading zeros. The order of the keys counts.
  static std::string checkDigits(std::span<const std::uint8_t> host, std::span<const std::uint8_t> phone);

  // The code's 20 bits, least significant first; none unless the text is
  // exactly six ASCII digits.
  static std::optional<std::vector<std::uint8_t>> bits(std::string_view code);

  // 16 fresh random bytes.
  static Bytes nonce();

  // SHA-256 of framed(commitment label, [role], own, peer, ownEphemeral,
  // peerEphemeral, [round, bit], nonce): 32 bytes. None for a round outside
  // 0...255, which one byte cannot carry.
  static std::optional<Bytes> commitment(Role role, std::span<const std::uint8_t> own,
                                         std::span<const std::uint8_t> peer, std::span<const std::uint8_t> ownEphemeral,
                                         std::span<const std::uint8_t> peerEphemeral, std::int64_t round,
                                         std::uint8_t bit, std::span<const std::uint8_t> nonce);
};

}  // namespace brimlock::session
