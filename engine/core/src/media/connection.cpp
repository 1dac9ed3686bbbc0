/*
 * Turns a payload into a Frame when its size fits the rule of its channel; a payload that breaks
 * the rule yields nothing and is dropped.
 */
#include "brimlock_core/media/connection.hpp"

namespace brimlock_core::media {

std::optional<Frame> make_frame(Channel channel, Bytes payload) {
  namespace w = brimlock_net::wire;
  const std::size_t n = payload.size();
  bool ok = false;
  switch (channel) {
    case Channel::Control: ok = n <= w::control_limit_dialing; break;
    case Channel::Audio:
    case Channel::VideoPart: ok = n <= w::max_small_payload; break;
    case Channel::Input: ok = n <= w::max_input_payload; break;
    // Pings, pongs and reports have one exact length, so a payload that is too short is refused
    // too.
    case Channel::Ping:
    case Channel::Pong: ok = n == w::ping_payload; break;
    case Channel::Report: ok = n == w::report_payload; break;
    case Channel::Bottle: ok = n <= w::max_bottle_payload; break;
    case Channel::Video:
    case Channel::Blob: ok = n <= w::max_payload; break;
  }
  if (!ok) return std::nullopt;
  return Frame(channel, w::Bytes::adopt(std::move(payload)));
}

}  // namespace brimlock_core::media
