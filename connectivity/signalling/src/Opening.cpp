/*
 * Tries a body as one opening shape after another and keeps the first that decodes, so the order
 * decides for a body that fits two.
 */
#include "connectivity/signalling/Opening.hpp"

#include <string_view>

namespace brimlock::connectivity {

namespace {
template <class T>
std::expected<T, protocol::json::DecodeError> decoded(std::span<const std::uint8_t> body) {
  return protocol::json::decode<T>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}
}  // namespace

std::expected<Opening, protocol::json::DecodeError> decodeOpening(std::span<const std::uint8_t> body) {
  // A 2047-byte body is still tried as a check; one of 2048 bytes goes straight to the pairing
  // step. A failed try here is dropped silently.
  if (body.size() < openingCheckLimit)
    if (auto check = decoded<OpeningCheck>(body)) return Opening(std::move(*check));
  if (auto step = decoded<session::PairingStep>(body)) return Opening(std::move(*step));
  auto offer = decoded<session::Envelope>(body);
  if (!offer) return std::unexpected(offer.error());
  return Opening(std::move(*offer));
}

}  // namespace brimlock::connectivity
