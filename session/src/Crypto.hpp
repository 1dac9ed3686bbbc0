#pragma once
// The digests, MACs, key derivation and random bytes of the identity layer,
// over OpenSSL. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "session/Keys.hpp"

namespace brimlock::session::crypto {

using ByteView = std::span<const std::uint8_t>;

inline ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Throws when OpenSSL fails, which it does only when it runs out of memory
// or is broken: no input of ours makes these calls fail.
void require(bool ok, const char* what);

// SHA-256 of the concatenation of `parts`.
Bytes sha256(std::initializer_list<ByteView> parts);
Bytes hmacSha256(ByteView key, ByteView message);
// Constant-time check of an HMAC-SHA256 tag.
bool hmacSha256Valid(ByteView key, ByteView message, ByteView tag);
// HKDF with SHA-256 (extract then expand).
SecretBytes hkdfSha256(ByteView secret, ByteView salt, ByteView info, std::size_t length);
Bytes randomBytes(std::size_t count);
// Overwrites secret bytes before they are freed.
void wipe(Bytes& bytes);
// Byte-for-byte equality in constant time for equal sizes.
bool equalBytes(ByteView a, ByteView b);

}  // namespace brimlock::session::crypto
