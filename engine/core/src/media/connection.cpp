#include "brimlock_core/media/connection.hpp"

namespace brimlock_core::media {

std::string_view channel_name(Channel channel) {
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
  return "Unknown";
}

std::optional<Frame> make_frame(Channel channel, Bytes payload) {
  const std::size_t n = payload.size();
  bool ok = false;
  switch (channel) {
    case Channel::Control: ok = n <= 1048576; break;
    case Channel::Audio:
    case Channel::VideoPart: ok = n <= 65536; break;
    case Channel::Input: ok = n <= 1100; break;
    case Channel::Ping:
    case Channel::Pong: ok = n == 8; break;
    case Channel::Report: ok = n == 24; break;
    case Channel::Bottle: ok = n <= 256; break;
    case Channel::Video:
    case Channel::Blob: ok = n <= 16777216; break;
  }
  if (!ok) return std::nullopt;
  return Frame{channel, std::move(payload)};
}

}  // namespace brimlock_core::media
