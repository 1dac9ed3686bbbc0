// The one frame-reading loop of both carriers, fed bytes and times by hand.

#include "brimlock_net/transport/frame_reader.hpp"
#include "brimlock_net/wire/parts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(const wire::Frame& f) {
  const auto out = f.wire();
  std::vector<std::uint8_t> b(out.header.begin(), out.header.end());
  b.insert(b.end(), out.payload.begin(), out.payload.end());
  return b;
}

// The frames one frame becomes on a byte stream, back to back.
std::vector<std::uint8_t> pieces_of(const wire::Frame& f) {
  std::vector<std::uint8_t> b;
  wire::Parts parts(f);
  while (auto piece = parts.next()) {
    const auto one = bytes_of(*piece);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

wire::Frame sized(wire::Channel channel, std::size_t n, std::uint8_t fill = 0x5a) {
  return {channel, wire::Bytes::adopt(std::vector<std::uint8_t>(n, fill))};
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  return {b.begin() + static_cast<std::ptrdiff_t>(from),
          b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size()))};
}

// One read: its bytes, when it came (from the reader's start) and whether
// the peer was admitted by then.
struct Read {
  std::vector<std::uint8_t> bytes;
  std::chrono::milliseconds at;
  bool admitted = false;
};

// What came out, readably: "Control[11] 0ms", "Ping[8]", "error".
std::vector<std::string> feed(bool dialed, const std::vector<Read>& reads) {
  const async::Instant start = std::chrono::steady_clock::time_point{} + 1000h;
  FrameReader reader(dialed, start);
  std::vector<std::string> seen;
  for (const auto& read : reads) {
    // Reads come in pieces of whatever size the carrier got: here, at most 1000 bytes each.
    for (std::size_t at = 0; at < read.bytes.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, read.bytes.size() - at);
      auto room = reader.buffer(n);
      std::copy_n(read.bytes.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
      reader.commit(n, start + read.at);
      for (;;) {
        auto out = reader.next(read.admitted);
        if (!out) {
          seen.push_back("error " + std::to_string(static_cast<int>(out.error().kind())));
          return seen;
        }
        if (!*out) break;
        if (auto* ping = std::get_if<FrameReader::Ping>(&**out)) {
          seen.push_back("Ping[" + std::to_string(ping->frame.payload().size()) + "]");
          continue;
        }
        const auto& in = std::get<Inbound>(**out);
        seen.push_back(std::string(wire::channel_name(in.frame.channel())) + "[" +
                       std::to_string(in.frame.payload().size()) + "] " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(in.took).count()) + "ms");
      }
    }
  }
  return seen;
}

struct Case {
  const char* name;
  bool dialed;
  std::vector<Read> reads;
  std::vector<std::string> expected;
};

TEST(FrameReaderTest, FramesPingsTimesAndLimitsFromBytesAndTimes) {
  const auto control = bytes_of(sized(wire::Channel::Control, 11));
  const auto video = bytes_of(sized(wire::Channel::Video, 600));
  const auto ping = bytes_of(sized(wire::Channel::Ping, 8));
  // 40,000 bytes go out as two 16,384-byte VideoPart pieces and a final Video frame.
  const auto gathered = pieces_of(sized(wire::Channel::Video, 40'000));
  const std::size_t piece = wire::header_size + wire::video_part_size;
  // Above the accepting end's first Control limit, within its admitted one;
  // bytes that do not deflate, so the header carries the size.
  std::vector<std::uint8_t> noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const auto large_control = bytes_of({wire::Channel::Control, wire::Bytes::adopt(std::vector<std::uint8_t>(noise))});
  const std::vector<std::uint8_t> no_channel = {0x7f, 0, 0, 0, 1, 0};
  const std::string oversize = "error " + std::to_string(static_cast<int>(wire::Error::Kind::Oversize));
  const std::string unknown = "error " + std::to_string(static_cast<int>(wire::Error::Kind::UnknownChannel));

  const std::vector<Case> cases = {
      {"a frame split over reads comes out once, whole, untimed",
       true,
       {{cut(control, 0, 3), 0ms}, {cut(control, 3, 9), 5ms}, {cut(control, 9, 99), 9ms}},
       {"Control[11] 0ms"}},
      {"video is timed from the read that brought its first bytes to the one that completed it",
       true,
       {{cut(video, 0, 10), 0ms}, {cut(video, 10, 300), 10ms}, {cut(video, 300, 999), 30ms}},
       {"Video[600] 30ms"}},
      {"a video whose first bytes came with the end of another is timed from that read",
       true,
       {{join({video, cut(video, 0, 100)}), 0ms}, {cut(video, 100, 999), 25ms}},
       {"Video[600] 0ms", "Video[600] 25ms"}},
      {"a video whose first bytes come into an empty buffer is timed from then",
       true,
       {{control, 0ms}, {cut(video, 0, 100), 40ms}, {cut(video, 100, 999), 50ms}},
       {"Control[11] 0ms", "Video[600] 10ms"}},
      {"gathered video is timed from its first piece; frames between the pieces pass at once",
       true,
       {{cut(gathered, 0, piece), 0ms},
        {control, 5ms},
        {ping, 6ms},
        {cut(gathered, piece, 2 * piece), 10ms},
        {cut(gathered, 2 * piece, gathered.size()), 20ms}},
       {"Control[11] 0ms", "Ping[8]", "Video[40000] 20ms"}},
      {"a ping comes out to be answered, not as a frame",
       true,
       {{join({ping, control}), 0ms}},
       {"Ping[8]", "Control[11] 0ms"}},
      {"the accepting end refuses large control before admission", false, {{large_control, 0ms}}, {oversize}},
      {"the accepting end takes large control once the peer is admitted",
       false,
       {{large_control, 0ms, true}},
       {"Control[5000] 0ms"}},
      {"the dialing end takes large control without admission", true, {{large_control, 0ms}}, {"Control[5000] 0ms"}},
      {"bytes that are no frame end the reading",
       true,
       {{join({control, no_channel}), 0ms}},
       {"Control[11] 0ms", unknown}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed(c.dialed, c.reads), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace brimlock_net::transport
