#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks), as
// bytes travel in JSON. Decoding is strict: padding must be present and right,
// and no other character (not even white space) is accepted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock::protocol::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace brimlock::protocol::base64
