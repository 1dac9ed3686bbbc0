#include "brimlock_net/wire/channel.hpp"

namespace brimlock_net::wire {

std::optional<Channel> channel_from_number(std::uint8_t number) noexcept {
  if ((number >= 1 && number <= 9) || number == 66) return static_cast<Channel>(number);
  return std::nullopt;
}

std::string_view channel_name(Channel channel) noexcept {
  switch (channel) {
    case Channel::Control: return "Control";
    case Channel::Video: return "Video";
    case Channel::Audio: return "Audio";
    case Channel::Input: return "Input";
    case Channel::Blob: return "Blob";
    case Channel::Ping: return "Ping";
    case Channel::Pong: return "Pong";
    case Channel::Report: return "Report";
    case Channel::VideoPart: return "VideoPart";
    case Channel::Bottle: return "Bottle";
  }
  return "?";
}

}  // namespace brimlock_net::wire
