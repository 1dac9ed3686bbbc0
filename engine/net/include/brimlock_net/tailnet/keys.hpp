#pragma once
// The overlay's keys: the X25519 key pair every component uses (machine,
// node, disco and WireGuard ephemeral keys), the prefixed text in which
// public keys travel in the control protocol's JSON, and the hexadecimal
// decoding of the node record's key fields.
//
//   auto key = PrivateKey::generate();
//   format_prefixed_key("nodekey", key.public_key())   // "nodekey:" + 64 hex digits
//   parse_prefixed_key("", "nodekey")                  // 32 zero bytes, no error
//
// The node record is in keys_state.hpp; the sealing and hashing functions
// (AEAD, BLAKE2s, the Noise key derivation) in keys_crypto.hpp, all in this
// namespace.

#include "brimlock_net/tailnet/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brimlock_net::tailnet::keys {

using Key32 = std::array<std::uint8_t, 32>;

// The prefixes of the key texts in use.
inline constexpr std::string_view kMachinePrefix = "mkey";
inline constexpr std::string_view kNodePrefix = "nodekey";
inline constexpr std::string_view kDiscoPrefix = "discokey";
inline constexpr std::string_view kNetworkLockPrefix = "nlpub";

// An X25519 key pair (RFC 7748). The secret is kept exactly as generated or
// given (X25519 clamps its own copy) and overwritten with zeros when the
// value is destroyed; copies wipe themselves alike. A moved-from key holds
// zeros.
class PrivateKey {
 public:
  // 32 bytes from the calling thread's secure generator.
  static PrivateKey generate();
  static PrivateKey from_bytes(std::span<const std::uint8_t, 32> secret);

  PrivateKey(const PrivateKey& other) = default;
  PrivateKey& operator=(const PrivateKey& other);
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  ~PrivateKey();

  const Key32& secret() const noexcept { return secret_; }
  const Key32& public_key() const noexcept { return public_; }

  // The X25519 shared secret with `peer`; a peer key of small order (an
  // all-zero result) fails with the Crypto error "non-contributory X25519
  // shared secret".
  std::expected<Key32, Error> diffie_hellman(std::span<const std::uint8_t, 32> peer) const;

  // "PrivateKey(pub=" + the first 4 bytes of the public key in hex + "..)";
  // never the secret.
  std::string debug() const;

 private:
  PrivateKey() = default;
  void wipe() noexcept;

  Key32 secret_{};
  Key32 public_{};
};

// A new machine key as the 64 hex digits of its secret (the temporary key is
// wiped), for the host to store and hand to TailnetState::create.
std::string generate_machine_key();

// "nodekey:<64 hex digits>" to the 32 bytes, for the given prefix. The empty
// text is the all-zero key. Fails (Protocol) with "expected <prefix>: prefix",
// "invalid key hex: " + the decoder's message, or "expected 32-byte key for
// <prefix>". Nothing is trimmed; capital digits are accepted.
std::expected<Key32, Error> parse_prefixed_key(std::string_view text, std::string_view prefix);

// The prefix, ":" and 64 lowercase hex digits; the all-zero key gives "".
std::string format_prefixed_key(std::string_view prefix, std::span<const std::uint8_t, 32> key);

// 64 hex digits (either case) to 32 bytes. Fails (State) with the field name,
// ": " and "Odd number of digits", "Invalid character 'g' at position 5"
// (the position counted from 0 within `hex`) or, for a length other than 32
// bytes, the field name followed by ": expected 32 bytes". Not trimmed.
std::expected<Key32, Error> decode_key_hex(std::string_view hex, std::string_view field);

}  // namespace brimlock_net::tailnet::keys
