#include "wire/frame_parse.hpp"

#include "wire/deflate.hpp"

#include "brimlock/bytes.hpp"

namespace brimlock_net::wire {
namespace {

// The length rule of each channel.
std::expected<void, Error> check_length(Channel channel, std::size_t length, const FrameRules& rules) noexcept {
  const auto at_most = [&](std::size_t limit) -> std::expected<void, Error> {
    if (length > limit) return std::unexpected(Error::oversize(channel, length));
    return {};
  };
  const auto exactly = [&](std::size_t size) -> std::expected<void, Error> {
    if (length < size) return std::unexpected(Error::malformed(channel));
    if (length > size) return std::unexpected(Error::oversize(channel, length));
    return {};
  };
  switch (channel) {
    case Channel::Control: return at_most(rules.control_limit);
    case Channel::Audio:
    case Channel::VideoPart: return at_most(max_small_payload);
    case Channel::Input: return at_most(max_input_payload);
    case Channel::Ping:
    case Channel::Pong: return exactly(ping_payload);
    case Channel::Report: return exactly(report_payload);
    case Channel::Bottle: return at_most(max_bottle_payload);
    case Channel::Video:
    case Channel::Blob: return at_most(max_payload);
  }
  return {};
}

}  // namespace

std::expected<std::size_t, Error> check_header(std::span<const std::uint8_t> bytes, const FrameRules& rules) noexcept {
  if (bytes.size() < header_size) return 0;
  const std::uint8_t c = bytes[0];
  const auto channel = channel_from_number(static_cast<std::uint8_t>(c & 0x7F));
  if (!channel || ((c & deflate_bit) && *channel != Channel::Control))
    return std::unexpected(Error::unknown_channel(c));

  // Which end sends what: audio and blobs come from the accepting end,
  // input and reports from the dialing end.
  const bool refused = rules.dialing ? (*channel == Channel::Input || *channel == Channel::Report)
                                     : (*channel == Channel::Audio || *channel == Channel::Blob);
  if (refused) return std::unexpected(Error::unexpected_channel(*channel));

  const std::size_t length = brimlock::load_be32(bytes.data() + 1);
  if (auto ok = check_length(*channel, length, rules); !ok) return std::unexpected(ok.error());
  if ((*channel == Channel::Video || *channel == Channel::VideoPart) && rules.assembly_size + length > max_payload)
    return std::unexpected(Error::oversize(Channel::Video, rules.assembly_size + length));
  return header_size + length;
}

std::expected<std::optional<ParsedFrame>, Error> parse_frame(const Bytes& window, const FrameRules& rules) {
  const auto total = check_header(window.span(), rules);
  if (!total) return std::unexpected(total.error());
  if (*total == 0 || window.size() < *total) return std::nullopt;

  const std::uint8_t c = window[0];
  const auto channel = static_cast<Channel>(c & 0x7F);
  Bytes payload = window.slice(header_size, *total - header_size);
  if (c & deflate_bit) {
    auto inflated = inflate_control(payload.span(), rules.control_limit);
    if (!inflated) return std::unexpected(inflated.error());
    payload = Bytes::adopt(std::move(*inflated));
  }
  return ParsedFrame{Frame(channel, std::move(payload)), *total};
}

}  // namespace brimlock_net::wire
