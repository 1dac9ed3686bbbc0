#pragma once
// The phone's first message on a signal channel, told apart by shape: a
// paired-host check (only under 2048 bytes), a pairing step, or a signed
// offer's envelope. Plain decoding of phone bytes, kept apart from the
// channel so that it can be fuzzed without the host's runtime.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <tuple>
#include <variant>

#include "brimlock/bytes.hpp"
#include "protocol/Json.hpp"
#include "protocol/Uuid.hpp"
#include "session/Envelope.hpp"
#include "session/PairingStep.hpp"

namespace brimlock::connectivity {

// A paired-host check: the phone's raw Ed25519 key and the check message it
// signed for the Mac.
struct OpeningCheck {
  protocol::Uuid id;
  Bytes sender;
  session::Envelope signedCheck;
  friend bool operator==(const OpeningCheck&, const OpeningCheck&) = default;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("id", &OpeningCheck::id), json::field("sender", &OpeningCheck::sender),
                      json::field("signed", &OpeningCheck::signedCheck)};
  }
};

using Opening = std::variant<session::Envelope, session::PairingStep, OpeningCheck>;

// Bodies this long or longer are never tried as a check.
inline constexpr std::size_t openingCheckLimit = 2048;

// A check first (short bodies only), then a pairing step, then an offer; the
// offer's decode error when the body is none of them.
std::expected<Opening, protocol::json::DecodeError> decodeOpening(std::span<const std::uint8_t> body);

}  // namespace brimlock::connectivity
