// libFuzzer target for the decoders of peer bytes: the frame decoder fed in
// uneven reads, one exact frame, and one datagram. Beyond memory safety it
// checks that whatever decodes stays within its limits and survives being
// encoded and decoded again unchanged.
//
// Input: one mode byte (bit 0: the dialing end; bit 1: the peer is admitted;
// the rest: the read size), then the received bytes.

#include <cstdint>
#include <cstdlib>

#include "brimlock_net/wire.hpp"

using namespace brimlock_net::wire;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::size_t limit_of(Channel channel, std::size_t control_limit) {
  switch (channel) {
    case Channel::Control: return control_limit;
    case Channel::Audio:
    case Channel::VideoPart: return max_small_payload;
    case Channel::Input: return max_input_payload;
    case Channel::Ping:
    case Channel::Pong: return ping_payload;
    case Channel::Report: return report_payload;
    case Channel::Bottle: return max_bottle_payload;
    case Channel::Video:
    case Channel::Blob: return max_payload;
  }
  return 0;
}

void check_round_trip(const Frame& frame, bool dialing) {
  const auto again = Frame::decode_exact(Bytes::adopt(frame.encode()), dialing);
  require(again.has_value() && *again == frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool dialing = mode & 1;
  const Bytes input = Bytes::copy({data + 1, size - 1});

  if (const auto d = Datagram::decode(input)) {
    require(d->channel == Channel::Audio || d->channel == Channel::Input);
    require(input.size() <= max_datagram && d->encode() == std::vector<std::uint8_t>(input.begin(), input.end()));
  }

  if (const auto f = Frame::decode_exact(input, dialing)) check_round_trip(*f, dialing);

  FrameDecoder decoder(dialing);
  if (mode & 2) decoder.raise_control_limit(control_limit_accepting_admitted);
  const std::size_t read = 1 + (mode >> 2) * 37u;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t n = std::min(read, input.size() - at);
    auto room = decoder.read_buffer(n);
    require(room.size() >= n);
    std::copy(input.begin() + at, input.begin() + at + n, room.begin());
    decoder.commit_read(n);
    at += n;
    for (;;) {
      const auto next = decoder.next_frame();
      if (!next) return 0;  // the owner stops reading after an error
      if (!*next) break;
      const Frame& frame = **next;
      require(frame.channel() != Channel::VideoPart);
      require(frame.payload().size() <= limit_of(frame.channel(), decoder.control_limit()));
      if (frame.channel() == Channel::Ping || frame.channel() == Channel::Pong)
        require(frame.payload().size() == ping_payload);
      check_round_trip(frame, dialing);
    }
  }
  return 0;
}
