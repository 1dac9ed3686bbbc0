/*
 * Creates, stores, parses and prints 32-byte X25519 keys. A PrivateKey keeps its secret next to
 * the public key derived from it, wipes itself when destroyed or moved from, and computes shared
 * secrets with a peer's public key. The text functions share one hex decoder and one length check,
 * and wipe the decoded bytes on the way; parse_prefixed_key reports protocol errors,
 * decode_key_hex state errors.
 */
#include "brimlock_net/tailnet/keys.hpp"

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <format>
#include <optional>

namespace brimlock_net::tailnet::keys {

namespace {

using brimlock::openssl::UniqueEvpPkey;
using brimlock::openssl::UniqueEvpPkeyCtx;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte as a character literal: the byte read as a code point (Latin-1),
// quotes, backslashes and control characters escaped.
std::string char_literal(unsigned char c) {
  std::string inner;
  switch (c) {
    case '\'': inner = "\\'"; break;
    case '\\': inner = "\\\\"; break;
    case '\n': inner = "\\n"; break;
    case '\r': inner = "\\r"; break;
    case '\t': inner = "\\t"; break;
    case '\0': inner = "\\0"; break;
    default:
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
        inner = std::format("\\u{{{:x}}}", c);
      } else if (c < 0x80) {
        inner.push_back(static_cast<char>(c));
      } else {
        // Two-byte UTF-8 for 0x80 and up: 0xe9 becomes c3 a9.
        inner.push_back(static_cast<char>(0xc0 | (c >> 6)));
        inner.push_back(static_cast<char>(0x80 | (c & 0x3f)));
      }
  }
  return "'" + inner + "'";
}

// The hex codec: the bytes, or its message.
std::expected<brimlock::Bytes, std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  brimlock::Bytes out;
  // With the full size reserved, the vector never reallocates, so the wipe below reaches every
  // byte decoded so far.
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex_value(static_cast<unsigned char>(hex[i])) < 0) {
      // What was decoded so far may be part of a secret.
      OPENSSL_cleanse(out.data(), out.size());
      return std::unexpected(
          std::format("Invalid character {} at position {}", char_literal(static_cast<unsigned char>(hex[i])), i));
    }
    if (i % 2 == 1) {
      out.push_back(static_cast<std::uint8_t>(hex_value(static_cast<unsigned char>(hex[i - 1])) << 4 |
                                              hex_value(static_cast<unsigned char>(hex[i]))));
    }
  }
  return out;
}

// Empties the caller's buffer of key material whether or not the length was right, which is why it
// takes a mutable reference.
std::optional<Key32> to_key(brimlock::Bytes& bytes) {
  std::optional<Key32> key;
  if (bytes.size() == 32) {
    key.emplace();
    std::copy(bytes.begin(), bytes.end(), key->begin());
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

UniqueEvpPkey x25519_private(std::span<const std::uint8_t, 32> secret) {
  return UniqueEvpPkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

}  // namespace

PrivateKey PrivateKey::generate() {
  Key32 secret;
  // The thread's own private generator; a key cannot be made without it.
  if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1) std::abort();
  PrivateKey key = from_bytes(secret);
  // The key holds its own copy by now, so the local one can go.
  OPENSSL_cleanse(secret.data(), secret.size());
  return key;
}

// Derives the public half here, so the two members match from the start.
PrivateKey PrivateKey::from_bytes(std::span<const std::uint8_t, 32> secret) {
  PrivateKey key;
  std::copy(secret.begin(), secret.end(), key.secret_.begin());
  const UniqueEvpPkey pkey = x25519_private(secret);
  std::size_t length = key.public_.size();
  // Any 32 bytes make an X25519 key; only a broken library fails here.
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &length) != 1 || length != 32) {
    std::abort();
  }
  return key;
}

PrivateKey& PrivateKey::operator=(const PrivateKey& other) {
  secret_ = other.secret_;
  public_ = other.public_;
  return *this;
}

// Moving an array only copies it, so the source has to be wiped explicitly to leave a single copy
// of the secret.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept : secret_(other.secret_), public_(other.public_) {
  other.wipe();
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  // Without this check, moving a key onto itself would erase it.
  if (this != &other) {
    secret_ = other.secret_;
    public_ = other.public_;
    other.wipe();
  }
  return *this;
}

PrivateKey::~PrivateKey() {
  wipe();
}

void PrivateKey::wipe() noexcept {
  // OPENSSL_cleanse is not optimised away as a plain fill before destruction could be; the public
  // half does not need that.
  OPENSSL_cleanse(secret_.data(), secret_.size());
  public_.fill(0);
}

// Each failure, from a null handle to an all-zero result, returns the same error. An all-zero
// secret comes from a low-order peer point and would not depend on our key at all.
std::expected<Key32, Error> PrivateKey::diffie_hellman(std::span<const std::uint8_t, 32> peer) const {
  const auto refused = [] { return std::unexpected(Error::crypto("non-contributory X25519 shared secret")); };
  const UniqueEvpPkey own = x25519_private(secret_);
  const UniqueEvpPkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!own || !theirs) return refused();
  const UniqueEvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  Key32 shared{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t length = shared.size();
  // OpenSSL refuses an all-zero result itself; the check below keeps the
  // rule whatever the library does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), theirs.get(), 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != shared.size()) {
    OPENSSL_cleanse(shared.data(), shared.size());
    return refused();
  }
  const Key32 zero{};
  // Compares in constant time, since the bytes are secret.
  if (CRYPTO_memcmp(shared.data(), zero.data(), shared.size()) == 0) return refused();
  return shared;
}

// Shows the first 4 public bytes, 8 hex digits, and nothing of the secret.
std::string PrivateKey::debug() const {
  return "PrivateKey(pub=" + brimlock::to_hex(std::span(public_).first(4)) + "..)";
}

// The returned string is the private key itself, as 64 hex digits, and needs the same care.
std::string generate_machine_key() {
  const PrivateKey key = PrivateKey::generate();
  return brimlock::to_hex(key.secret());
}

std::expected<Key32, Error> parse_prefixed_key(std::string_view text, std::string_view prefix) {
  // Empty text is accepted and gives the zero key, mirroring format_prefixed_key, which writes a
  // zero key as empty text.
  if (text.empty()) return Key32{};
  // The size test comes before the index, so text that is just the prefix never reads past its
  // end. With a 7-character prefix a valid key has 7 + 1 + 64 = 72 characters.
  if (!text.starts_with(prefix) || text.size() == prefix.size() || text[prefix.size()] != ':') {
    return std::unexpected(Error::protocol(std::format("expected {}: prefix", prefix)));
  }
  auto bytes = decode_hex(text.substr(prefix.size() + 1));
  if (!bytes) return std::unexpected(Error::protocol("invalid key hex: " + bytes.error()));
  if (auto key = to_key(*bytes)) return *key;
  return std::unexpected(Error::protocol(std::format("expected 32-byte key for {}", prefix)));
}

std::string format_prefixed_key(std::string_view prefix, std::span<const std::uint8_t, 32> key) {
  if (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) return {};
  return std::string(prefix) + ":" + brimlock::to_hex(key);
}

// Takes bare hex without a prefix. Empty text is an error here, unlike in parse_prefixed_key,
// because it decodes to 0 bytes.
std::expected<Key32, Error> decode_key_hex(std::string_view hex, std::string_view field) {
  auto bytes = decode_hex(hex);
  if (!bytes) return std::unexpected(Error::state(std::format("{}: {}", field, bytes.error())));
  if (auto key = to_key(*bytes)) return *key;
  return std::unexpected(Error::state(std::format("{}: expected 32 bytes", field)));
}

}  // namespace brimlock_net::tailnet::keys
