#include "brimlock_net/wire/frame.hpp"

#include <cstring>

#include "brimlock/bytes.hpp"
#include "wire/deflate.hpp"
#include "wire/frame_parse.hpp"

namespace brimlock_net::wire {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    std::size_t extra = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

std::array<std::uint8_t, header_size> header_for(std::uint8_t channel_byte, std::size_t length) noexcept {
  std::array<std::uint8_t, header_size> out{channel_byte};
  brimlock::store_be32(out.data() + 1, static_cast<std::uint32_t>(length));
  return out;
}

}  // namespace

Frame Frame::ping(std::span<const std::uint8_t, ping_payload> bytes) {
  return Frame(Channel::Ping, Bytes::copy(bytes));
}

Frame Frame::pong(const Frame& ping) noexcept {
  return Frame(Channel::Pong, ping.payload_);
}

std::expected<Frame, Error> Frame::bottle(std::string_view text) {
  if (text.size() > max_bottle_payload) return std::unexpected(Error::oversize(Channel::Bottle, text.size()));
  return Frame(Channel::Bottle, Bytes::copy(text));
}

std::optional<std::string_view> Frame::bottle_text() const noexcept {
  if (channel_ != Channel::Bottle || !valid_utf8(payload_.span())) return std::nullopt;
  return payload_.text();
}

WireFrame Frame::wire() const {
  if (channel_ == Channel::Control && payload_.size() >= deflate_threshold) {
    std::vector<std::uint8_t> deflated = deflate_raw(payload_.span());
    if (deflated.size() < payload_.size()) {
      const std::size_t length = deflated.size();
      return {header_for(static_cast<std::uint8_t>(channel_) | deflate_bit, length), Bytes::adopt(std::move(deflated))};
    }
  }
  return {header_for(static_cast<std::uint8_t>(channel_), payload_.size()), payload_};
}

std::vector<std::uint8_t> Frame::encode() const {
  const WireFrame w = wire();
  std::vector<std::uint8_t> out(header_size + w.payload.size());
  std::memcpy(out.data(), w.header.data(), header_size);
  if (!w.payload.empty()) std::memcpy(out.data() + header_size, w.payload.data(), w.payload.size());
  return out;
}

std::expected<Frame, Error> Frame::decode_exact(const Bytes& buffer, bool dialing) {
  const FrameRules rules{dialing, dialing ? control_limit_dialing : control_limit_accepting_admitted, 0};
  auto parsed = parse_frame(buffer, rules);
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) return std::unexpected(Error::truncated());
  if ((*parsed)->consumed != buffer.size()) return std::unexpected(Error::trailing_bytes());
  return std::move((*parsed)->frame);
}

}  // namespace brimlock_net::wire
