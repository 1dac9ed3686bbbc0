#pragma once
// The wire module's error: every way received bytes can fail to decode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "brimlock_net/wire/channel.hpp"

namespace brimlock_net::wire {

class Error {
 public:
  enum class Kind : std::uint8_t {
    BadPreamble,         // the 4 received bytes
    UnsupportedVersion,  // the version byte received
    UnknownChannel,      // the whole first byte, deflate bit included
    UnexpectedChannel,   // a channel this end may not receive here
    Malformed,           // a payload of the channel that cannot be read
    Oversize,            // channel and length
    Truncated,
    TrailingBytes,
  };

  static Error bad_preamble(std::array<std::uint8_t, 4> received) noexcept;
  static Error unsupported_version(std::uint8_t version) noexcept;
  static Error unknown_channel(std::uint8_t first_byte) noexcept;
  static Error unexpected_channel(Channel channel) noexcept;
  static Error malformed(Channel channel) noexcept;
  static Error oversize(Channel channel, std::size_t length) noexcept;
  static Error truncated() noexcept;
  static Error trailing_bytes() noexcept;

  Kind kind() const noexcept { return kind_; }
  const std::array<std::uint8_t, 4>& preamble() const noexcept { return preamble_; }  // BadPreamble
  std::uint8_t byte() const noexcept { return byte_; }     // UnsupportedVersion, UnknownChannel
  Channel channel() const noexcept { return channel_; }    // UnexpectedChannel, Malformed, Oversize
  std::size_t length() const noexcept { return length_; }  // Oversize

  // The display text, e.g. "9 bytes is too long for a Ping payload".
  std::string message() const;
  // The debug form, e.g. "Oversize { channel: Ping, length: 9 }".
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) noexcept = default;

 private:
  explicit Error(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::array<std::uint8_t, 4> preamble_{};
  std::uint8_t byte_ = 0;
  Channel channel_ = Channel::Control;
  std::size_t length_ = 0;
};

}  // namespace brimlock_net::wire
