#include "brimlock_net/wire/datagram.hpp"

#include "brimlock/bytes.hpp"

#include <cstring>

namespace brimlock_net::wire {

std::vector<std::uint8_t> Datagram::encode() const {
  std::vector<std::uint8_t> out(datagram_header_size + payload.size());
  out[0] = static_cast<std::uint8_t>(channel);
  brimlock::store_be32(out.data() + 1, number);
  if (!payload.empty()) std::memcpy(out.data() + datagram_header_size, payload.data(), payload.size());
  return out;
}

std::expected<Datagram, Error> Datagram::decode(const Bytes& bytes) {
  if (bytes.size() < datagram_header_size) return std::unexpected(Error::truncated());
  const std::uint8_t c = bytes[0];
  if (c == static_cast<std::uint8_t>(Channel::Audio) || c == static_cast<std::uint8_t>(Channel::Input)) {
    const auto channel = static_cast<Channel>(c);
    if (bytes.size() > max_datagram) return std::unexpected(Error::oversize(channel, bytes.size()));
    const std::size_t length = bytes.size() - datagram_header_size;
    const std::size_t limit = channel == Channel::Input ? max_input_payload : max_small_payload;
    if (length > limit) return std::unexpected(Error::oversize(channel, length));
    const std::uint32_t number = brimlock::load_be32(bytes.data() + 1);
    return Datagram{channel, number, bytes.slice(datagram_header_size, length)};
  }
  // A channel that exists but never travels as a datagram.
  if (const auto channel = channel_from_number(c)) return std::unexpected(Error::unexpected_channel(*channel));
  return std::unexpected(Error::unknown_channel(c));
}

}  // namespace brimlock_net::wire
