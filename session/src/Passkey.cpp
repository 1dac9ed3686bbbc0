/*
 * Derives the six-digit pairing code and the hash commitments that PasskeyExchange exchanges in
 * rounds. A keyed hash of a counter gives the code, bits splits a typed code into single bits, and
 * commitment binds one bit to the role, both sides' keys, the round and a nonce. Both devices must
 * build identical bytes, so field order and framing are part of the protocol.
 */
#include "session/Passkey.hpp"

#include <array>
#include <cstdio>

#include "Crypto.hpp"
#include "brimlock/bytes.hpp"
#include "session/DomainLabels.hpp"

namespace brimlock::session {
namespace {

using crypto::ByteView;

}  // namespace

std::optional<Passkey::Role> Passkey::role(std::uint8_t rawValue) {
  if (rawValue == 1) return Role::phone;
  if (rawValue == 2) return Role::mac;
  return std::nullopt;
}

// The label goes in bare, then each part follows its length as four big-endian bytes, so "ab"
// becomes 0, 0, 0, 2, 'a', 'b'. The lengths keep boundaries visible: the parts "ab", "c" and "a",
// "bc" hash differently.
Bytes Passkey::framed(std::string_view label, std::span<const std::span<const std::uint8_t>> parts) {
  Bytes out(label.begin(), label.end());
  for (ByteView part : parts) {
    const auto length = static_cast<std::uint32_t>(part.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::string Passkey::code(std::span<const std::uint8_t> secret, std::uint64_t index) {
  std::array<std::uint8_t, 8> counter{};
  // Big-endian, so index 258 becomes six zero bytes, then 1 and 2.
  for (int i = 0; i < 8; ++i) counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(index >> (56 - 8 * i));
  const std::array<ByteView, 1> parts{ByteView(counter)};
  const Bytes mac = crypto::hmacSha256(secret, framed(labels::code, parts));
  char text[8];
  // Leading zeros are kept because bits accepts exactly six digits: a remainder of 42 becomes
  // "000042".
  std::snprintf(text, sizeof text, "%06llu",
                static_cast<unsigned long long>(brimlock::load_be64(mac.data()) % 1000000));
  return text;
}

// Host goes before phone on both devices, or the four digits they show would differ. A remainder
// of 7 reads "0007".
std::string Passkey::checkDigits(std::span<const std::uint8_t> host, std::span<const std::uint8_t> phone) {
  const Bytes digest = crypto::sha256({crypto::view(labels::approval), host, phone});
  char text[8];
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(brimlock::load_be32(digest.data()) % 10000));
  return text;
}

std::optional<std::vector<std::uint8_t>> Passkey::bits(std::string_view code) {
  if (code.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  std::vector<std::uint8_t> out(codeBits);
  // Lowest bit first: "000005" starts 1, 0, 1. The largest code, 999999, needs 20 bits, so a
  // smaller codeBits would make different codes look alike.
  for (std::size_t i = 0; i < codeBits; ++i) out[i] = static_cast<std::uint8_t>((value >> i) & 1);
  return out;
}

Bytes Passkey::nonce() {
  return crypto::randomBytes(nonceSize);
}

std::optional<Bytes> Passkey::commitment(Role role, std::span<const std::uint8_t> own,
                                         std::span<const std::uint8_t> peer, std::span<const std::uint8_t> ownEphemeral,
                                         std::span<const std::uint8_t> peerEphemeral, std::int64_t round,
                                         std::uint8_t bit, std::span<const std::uint8_t> nonce) {
  // The round is hashed as a single byte, so 256 would wrap and look like round 0.
  if (round < 0 || round > 255) return std::nullopt;
  const std::array<std::uint8_t, 1> roleByte{static_cast<std::uint8_t>(role)};
  const std::array<std::uint8_t, 2> roundAndBit{static_cast<std::uint8_t>(round), bit};
  // Written from the committer's side, own before peer. To recompute the other side's commitment,
  // swap the role and both key pairs, as PasskeyExchange::check does.
  const std::array<ByteView, 7> parts{ByteView(roleByte),    own,  peer, ownEphemeral, peerEphemeral,
                                      ByteView(roundAndBit), nonce};
  return crypto::sha256({framed(labels::commitment, parts)});
}

}  // namespace brimlock::session
