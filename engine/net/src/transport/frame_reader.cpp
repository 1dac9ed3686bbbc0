#include "brimlock_net/transport/frame_reader.hpp"

#include "brimlock_net/wire/channel.hpp"

namespace brimlock_net::transport {

std::span<std::uint8_t> FrameReader::buffer(std::size_t room) {
  was_empty_ = decoder_.buffered() == 0;
  return decoder_.read_buffer(room);
}

void FrameReader::commit(std::size_t n, async::Instant now) {
  decoder_.commit_read(n);
  last_read_ = now;
  if (was_empty_) frame_start_ = now;
}

std::expected<std::optional<FrameReader::Output>, wire::Error> FrameReader::next(bool admitted) {
  if (admitted && !decoder_.dialing()) decoder_.raise_control_limit(wire::control_limit_accepting_admitted);
  // While no pieces are being gathered, a first piece would start with the next frame.
  if (!decoder_.gathering()) gather_start_ = frame_start_;
  auto frame = decoder_.next_frame();
  if (!frame) return std::unexpected(frame.error());
  if (!*frame) return std::nullopt;
  auto& f = **frame;
  const async::Duration took = f.channel() == wire::Channel::Video ? last_read_ - gather_start_ : async::Duration{};
  // The next frame starts with this read.
  frame_start_ = last_read_;
  if (f.channel() == wire::Channel::Ping) return Output{Ping{std::move(f)}};
  return Output{Inbound{std::move(f), took}};
}

}  // namespace brimlock_net::transport
