/*
 * Checks and repairs UTF-8 text: valid_utf8 decodes each sequence and tests its code point, and
 * lossy_utf8 calls it on one sequence at a time to decide what to keep.
 */
#pragma once
// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brimlock_net::tailnet::tls_http::detail {

inline bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    const unsigned char c = byte(i);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // At least `extra` bytes must follow the lead byte, so a sequence cut off at the end is
    // refused and the loop below stays in range.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest code point for each number of continuation bytes; a lower one is an overlong
    // form. C0 80 decodes to 0, which is below 0x80, and is refused.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Invalid sequences become the replacement character.
inline std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = c < 0x80             ? 1
                               : (c & 0xE0) == 0xC0 ? 2
                               : (c & 0xF0) == 0xE0 ? 3
                               : (c & 0xF8) == 0xF0 ? 4
                                                    : 0;
    if (length != 0 && bytes.size() - i >= length && valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    // Skips the lead byte and the continuation bytes that belong to it, so a broken sequence gives
    // one mark: E2 82 41 becomes one replacement character and then "A".
    std::size_t skipped = 1;
    while (skipped < length && i + skipped < bytes.size() &&
           (static_cast<unsigned char>(bytes[i + skipped]) & 0xC0) == 0x80) {
      ++skipped;
    }
    i += skipped;
  }
  return out;
}

}  // namespace brimlock_net::tailnet::tls_http::detail
