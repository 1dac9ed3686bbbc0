#include "brimlock_net/wire/error.hpp"

#include <format>

namespace brimlock_net::wire {

Error Error::bad_preamble(std::array<std::uint8_t, 4> received) noexcept {
  Error e(Kind::BadPreamble);
  e.preamble_ = received;
  return e;
}

Error Error::unsupported_version(std::uint8_t version) noexcept {
  Error e(Kind::UnsupportedVersion);
  e.byte_ = version;
  return e;
}

Error Error::unknown_channel(std::uint8_t first_byte) noexcept {
  Error e(Kind::UnknownChannel);
  e.byte_ = first_byte;
  return e;
}

Error Error::unexpected_channel(Channel channel) noexcept {
  Error e(Kind::UnexpectedChannel);
  e.channel_ = channel;
  return e;
}

Error Error::malformed(Channel channel) noexcept {
  Error e(Kind::Malformed);
  e.channel_ = channel;
  return e;
}

Error Error::oversize(Channel channel, std::size_t length) noexcept {
  Error e(Kind::Oversize);
  e.channel_ = channel;
  e.length_ = length;
  return e;
}

Error Error::truncated() noexcept {
  return Error(Kind::Truncated);
}
Error Error::trailing_bytes() noexcept {
  return Error(Kind::TrailingBytes);
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::BadPreamble:
      return std::format("bad preamble [{:02x}, {:02x}, {:02x}, {:02x}]", preamble_[0], preamble_[1], preamble_[2],
                         preamble_[3]);
    case Kind::UnsupportedVersion: return std::format("the peer speaks protocol version {}", byte_);
    case Kind::UnknownChannel: return std::format("unknown channel 0x{:02x}", byte_);
    case Kind::UnexpectedChannel:
      return std::format("a {} frame from an end that sends none, or where none may come", channel_name(channel_));
    case Kind::Malformed: return std::format("malformed {} payload", channel_name(channel_));
    case Kind::Oversize: return std::format("{} bytes is too long for a {} payload", length_, channel_name(channel_));
    case Kind::Truncated: return "truncated frame";
    case Kind::TrailingBytes: return "bytes after the frame";
  }
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::BadPreamble:
      return std::format("BadPreamble([{}, {}, {}, {}])", preamble_[0], preamble_[1], preamble_[2], preamble_[3]);
    case Kind::UnsupportedVersion: return std::format("UnsupportedVersion({})", byte_);
    case Kind::UnknownChannel: return std::format("UnknownChannel({})", byte_);
    case Kind::UnexpectedChannel: return std::format("UnexpectedChannel({})", channel_name(channel_));
    case Kind::Malformed: return std::format("Malformed({})", channel_name(channel_));
    case Kind::Oversize: return std::format("Oversize {{ channel: {}, length: {} }}", channel_name(channel_), length_);
    case Kind::Truncated: return "Truncated";
    case Kind::TrailingBytes: return "TrailingBytes";
  }
  return {};
}

}  // namespace brimlock_net::wire
