#pragma once
// The opening of a connection, before any frame, on the carrier's first
// reliable stream: each end sends the 4-byte preamble ("JQ", version 1, 0).
// The dialing end writes first and then reads 4 bytes; the accepting end
// reads first and answers. After a good preamble the accepting end sends
// its greeting, a Bottle frame of a fixed 27-byte text, as its first frame.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brimlock_net/wire/error.hpp"
#include "brimlock_net/wire/frame.hpp"

namespace brimlock_net::wire {

inline constexpr std::uint8_t protocol_version = 1;
inline constexpr std::array<std::uint8_t, 4> preamble = {'J', 'Q', protocol_version, 0};
inline constexpr std::string_view greeting_text = "brimlock transport greeting";
static_assert(greeting_text.size() == 27);

// The greeting frame (never compressed: it is far below the threshold).
Frame greeting();

// A received preamble: good, UnsupportedVersion when only the version is
// wrong, BadPreamble otherwise.
std::expected<void, Error> check_preamble(std::span<const std::uint8_t, 4> received) noexcept;

// What the accepting end does with the preamble it read.
struct AcceptAnswer {
  // Bytes to write back: the preamble and the encoded greeting when the
  // preamble was good, the preamble alone for a wrong version (so the peer
  // learns ours), nothing for a bad preamble.
  std::vector<std::uint8_t> reply;
  // Close the sending direction after the reply (wrong version).
  bool close_sending = false;
  // Set when the connection fails; the reply is written first.
  std::optional<Error> error;
};
AcceptAnswer accept_preamble(std::span<const std::uint8_t, 4> received);

}  // namespace brimlock_net::wire
