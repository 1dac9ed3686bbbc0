#pragma once
// The overlay's sealing and hashing: NaCl boxes (X25519, XSalsa20,
// Poly1305), ChaCha20-Poly1305 (RFC 8439) with the caller's 12-byte nonce,
// BLAKE2s-256 and keyed BLAKE2s-128 (RFC 7693), and the Noise key derivation
// over HMAC-BLAKE2s. The AEAD and hashes are OpenSSL's, the Salsa20 family
// libsodium's; HMAC and the derivation are built here. Nothing keeps state
// between calls, and the intermediate keys and pads are wiped before each
// function returns.
//
//   nacl_box_seal(own, peer_public, nonce24, plaintext) -> 16-byte tag || ciphertext
//   aead_seal(key, nonce, ad, plaintext)  -> ciphertext || 16-byte tag
//   auto [ck, k] = kdf2(ck, dh);          // the Noise HKDF with two outputs
//
// Every failure is a Crypto error: "NaCl box shorter than 16-byte tag",
// "NaCl box Poly1305 authentication failed", "non-contributory X25519 shared
// secret", "AEAD seal failed", "ciphertext shorter than Poly1305 tag",
// "AEAD authentication failed".

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>

namespace brimlock_net::tailnet::keys {

using Nonce12 = std::array<std::uint8_t, 12>;
using Nonce24 = std::array<std::uint8_t, 24>;
using Mac16 = std::array<std::uint8_t, 16>;

// A NaCl box (crypto_box) from `own` to `peer`: the 16-byte Poly1305 tag,
// then the ciphertext, as long as the plaintext. The nonce travels beside
// the box, never in it. The shared secret and box key are made afresh on
// every call and wiped before it returns.
std::expected<brimlock::Bytes, Error> nacl_box_seal(const PrivateKey& own, std::span<const std::uint8_t, 32> peer,
                                                    std::span<const std::uint8_t, 24> nonce,
                                                    std::span<const std::uint8_t> plaintext);

// The plaintext of a box from `peer` to `own`. A box under 16 bytes is
// refused before any key work; a wrong tag yields no plaintext.
std::expected<brimlock::Bytes, Error> nacl_box_open(const PrivateKey& own, std::span<const std::uint8_t, 32> peer,
                                                    std::span<const std::uint8_t, 24> nonce,
                                                    std::span<const std::uint8_t> box);

// A ChaCha20-Poly1305 key made once for many messages (a WireGuard
// transport key, say). Read-only once made, so threads may share it; its
// bytes are wiped when it is destroyed.
class AeadKey {
 public:
  explicit AeadKey(std::span<const std::uint8_t, 32> key);
  AeadKey(const AeadKey&) = default;
  AeadKey& operator=(const AeadKey&) = default;
  ~AeadKey();

  const Key32& bytes() const noexcept { return key_; }

 private:
  Key32 key_;
};

// The ciphertext followed by its tag, in a new buffer.
std::expected<brimlock::Bytes, Error> aead_seal(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> ad,
                                                std::span<const std::uint8_t> plaintext);

// The plaintext of ciphertext || tag, in a new buffer.
std::expected<brimlock::Bytes, Error> aead_open(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> ad,
                                                std::span<const std::uint8_t> message);

// Seals `buffer` from `offset` to its end in place and appends the tag; the
// bytes before `offset` (a message header) stay as they are and are not
// authenticated. `offset` must not exceed the buffer's size. On failure the
// buffer is left as it was.
std::expected<void, Error> aead_seal_with_key(const AeadKey& key, std::span<const std::uint8_t, 12> nonce,
                                              std::span<const std::uint8_t> ad, brimlock::Bytes& buffer,
                                              std::size_t offset);

// The plaintext of `message` in a new buffer; `message` is not changed.
std::expected<brimlock::Bytes, Error> aead_open_with_key(const AeadKey& key, std::span<const std::uint8_t, 12> nonce,
                                                         std::span<const std::uint8_t> ad,
                                                         std::span<const std::uint8_t> message);

// BLAKE2s-256 (no key) of the concatenation of `a` and `b`.
Key32 blake2s_hash(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {});

// Keyed BLAKE2s with a 16-byte output (key length 32).
Mac16 blake2s_mac16(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data);

// HMAC (RFC 2104) over BLAKE2s-256 with its 64-byte block.
Key32 hmac_blake2s(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data);

// The Noise HKDF: temp = HMAC(ck, input); out1 = HMAC(temp, 0x01);
// out2 = HMAC(temp, out1 || 0x02); out3 = HMAC(temp, out2 || 0x03).
Key32 kdf1(std::span<const std::uint8_t, 32> chaining_key, std::span<const std::uint8_t, 32> input);
std::array<Key32, 2> kdf2(std::span<const std::uint8_t, 32> chaining_key, std::span<const std::uint8_t> input);
// Over 32 zero bytes (the pre-shared key step, whose key is always zero).
std::array<Key32, 3> kdf3(std::span<const std::uint8_t, 32> chaining_key);

}  // namespace brimlock_net::tailnet::keys
