// The encoder on x265, checked by FFmpeg: packets re-wrapped as an Annex B
// stream decode, ffprobe reports Main profile, the size and BT.709 video
// range, each session starts with a key frame carrying its three parameter
// sets, and decoded windows keep their colours.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BrimlockEngine/Fakes.hpp"
#include "connectivity/codecs/HEVCEncoder.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "platform/sim/FrameRenderer.hpp"

namespace brimlock::connectivity {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::sim::Colour;

// Collects what the command prints on stdout. The exit status is not looked at, so a caller judges
// by the text, and a pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

struct Parsed {
  bool key = false;
  Bytes region;
  std::vector<Bytes> parameterSets;
  std::vector<Bytes> nalUnits;
  // Set only when parse() has used up the packet to its last byte. After an early return it stays
  // false, while the fields read so far keep their values.
  bool wellFormed = false;
};

// Reads a packet back as the phone would.
Parsed parse(const Bytes& p) {
  Parsed r;
  // 34 is the 29 header bytes, a 4-byte length and at least one byte of NAL unit. The check also
  // covers the fixed offsets read just below.
  if (p.size() < 34) return r;
  r.key = p[0] == 1;
  r.region.assign(p.begin() + 13, p.begin() + 29);
  std::size_t at = 29;
  if (r.key) {
    // Only key packets carry these three sets, each behind a 2-byte big-endian length: 01 02 means
    // 258 bytes.
    for (int i = 0; i < 3; ++i) {
      if (at + 2 > p.size()) return r;
      const std::size_t n = (std::size_t(p[at]) << 8) | p[at + 1];
      at += 2;
      // An empty unit is refused, so each stored one has the first byte that nalType() reads.
      if (n == 0 || at + n > p.size()) return r;
      r.parameterSets.emplace_back(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + n));
      at += n;
    }
  }
  // The rest is NAL units behind 4-byte big-endian lengths. The loop ends normally only when the
  // last unit stops exactly at the end of the packet; one to three stray bytes return before
  // wellFormed is set.
  while (at < p.size()) {
    if (at + 4 > p.size()) return r;
    const std::size_t n = (std::size_t(p[at]) << 24) | (std::size_t(p[at + 1]) << 16) | (std::size_t(p[at + 2]) << 8) |
                          std::size_t(p[at + 3]);
    at += 4;
    if (n == 0 || at + n > p.size()) return r;
    r.nalUnits.emplace_back(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + n));
    at += n;
  }
  r.wellFormed = true;
  return r;
}

int nalType(const Bytes& nal) {
  // The type is the six bits below the top bit of an HEVC NAL header: 0x40 gives 32, 0x42 gives 33
  // and 0x44 gives 34.
  return (nal[0] >> 1) & 0x3F;
}

void annexB(std::ofstream& out, const Parsed& p) {
  static const char start[4] = {0, 0, 0, 1};
  // Parameter sets go first because a decoder needs them before the slices that refer to them. For
  // a packet that is no key frame the first list is empty.
  for (const auto* list : {&p.parameterSets, &p.nalUnits})
    for (const auto& nal : *list) {
      out.write(start, 4);
      out.write(reinterpret_cast<const char*>(nal.data()), std::streamsize(nal.size()));
    }
}

struct Stream {
  platform::sim::Mac mac;
  // Not owned: the encoder holds the queue, so this pointer is good only as long as the encoder
  // lives.
  testing::VirtualWorkQueue* queue = nullptr;
  std::unique_ptr<HEVCEncoder> encoder;
  std::shared_ptr<BrimlockEngine::FakeMediaSocket> socket = std::make_shared<BrimlockEngine::FakeMediaSocket>();
  fs::path dir;

  Stream() {
    mac.desktop = {20, 40, 90};
    mac.displays = {{.id = 1, .bounds = {0, 0, 640, 360}, .mode = platform::sim::DisplayMode{640, 360}}};
    mac.mainDisplay = 1;
    mac.windows = {
        {.number = 1, .ownerPid = 10, .name = "Moving", .frame = {40, 40, 160, 100}, .fill = {220, 30, 30}},
        {.number = 2, .ownerPid = 11, .name = "Green", .frame = {320, 160, 240, 140}, .fill = {40, 200, 60}},
        {.number = 3, .ownerPid = 12, .name = "White", .frame = {80, 240, 120, 80}, .fill = {255, 255, 255}},
    };
    auto q = std::make_unique<testing::VirtualWorkQueue>();
    // Taken before the move below, which leaves q null.
    queue = q.get();
    encoder = std::make_unique<HEVCEncoder>(protocol::VideoQuality::clear, std::nullopt,
                                            platform::codecs::Codecs::system(), std::move(q));
    socket->sendResult = true;
    // The process id keeps test processes that run at the same time out of each other's files, as
    // the destructor removes the whole directory.
    dir = fs::path(::testing::TempDir()) / ("hevc-peer-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  ~Stream() { fs::remove_all(dir); }

  // Frames at 60 per second; the front window moves 4 points a frame.
  void frames(int count, int width, int height, const protocol::Uuid& region) {
    // The window moves before each render, so the nth frame of a Stream shows it at x = 40 + 4n,
    // and the count goes on over several calls. The capture time comes from the queue's clock, so
    // the clock advances only after the frame is submitted and its work has run.
    for (int i = 0; i < count; ++i) {
      mac.windows[0].frame.x += 4;
      auto frame = platform::sim::renderFrame(mac, {.display = 1, .width = width, .height = height});
      // A fatal failure here leaves this helper only, not the test that called it.
      ASSERT_TRUE(frame);
      encoder->submit(std::make_shared<const platform::capture::PixelBuffer>(std::move(*frame)), queue->nowNanos(),
                      region, socket);
      queue->run();
      queue->advance(1.0 / 60);
    }
  }

  std::vector<Parsed> packets(std::size_t from, std::size_t to) {
    std::vector<Parsed> out;
    for (std::size_t i = from; i < to; ++i) {
      // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_EQ(std::get<1>(socket->sendCalls[i]), 2);
      out.push_back(parse(std::get<0>(socket->sendCalls[i])));
    }
    return out;
  }

  fs::path write(const std::string& name, const std::vector<Parsed>& ps) {
    const auto path = dir / name;
    // The stream is flushed and closed when the function returns, before a caller hands the path
    // to ffprobe or ffmpeg.
    std::ofstream out(path, std::ios::binary);
    for (const auto& p : ps) annexB(out, p);
    return path;
  }
};

nlohmann::json probe(const fs::path& file) {
  const auto text =
      run("ffprobe -v error -select_streams v:0 -show_entries "
          "stream=codec_name,profile,width,height,color_primaries,color_transfer,color_space,color_range:"
          "frame=key_frame,pict_type -of json '" +
          file.string() + "'");
  // With exceptions off, bad or empty text gives a discarded value instead of a throw, and the
  // caller's is_object() check catches it.
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(HEVCPeer, SessionsStartWithKeyFramesThatFFmpegDecodes) {
  Stream s;
  const auto r1 = *protocol::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  const auto r2 = *protocol::Uuid::parse("11111111-2222-3333-4444-555555555555");
  struct Segment {
    const char* name;
    int frames, width, height;
    protocol::Uuid region;
  };
  // All three run through one encoder. The second changes only the size and the third only the
  // region, so each change has to start a new session by itself.
  const Segment segments[] = {
      {"start", 30, 640, 360, r1}, {"size change", 10, 320, 180, r1}, {"region change", 10, 320, 180, r2}};
  std::size_t from = 0;
  for (const auto& seg : segments) {
    s.frames(seg.frames, seg.width, seg.height, seg.region);
    const auto to = s.socket->sendCalls.size();
    const auto ps = s.packets(from, to);
    from = to;
    // Up to two frames may go without a packet: 30 frames need at least 28.
    ASSERT_GE(ps.size(), std::size_t(seg.frames) - 2) << seg.name;
    // The first packet is a key frame with VPS, SPS and PPS; later ones are not.
    ASSERT_TRUE(ps[0].key) << seg.name;
    ASSERT_EQ(ps[0].parameterSets.size(), 3u) << seg.name;
    EXPECT_EQ(nalType(ps[0].parameterSets[0]), 32) << seg.name;
    EXPECT_EQ(nalType(ps[0].parameterSets[1]), 33) << seg.name;
    EXPECT_EQ(nalType(ps[0].parameterSets[2]), 34) << seg.name;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      EXPECT_TRUE(ps[i].wellFormed) << seg.name << " packet " << i;
      EXPECT_EQ(ps[i].region, Bytes(seg.region.bytes().begin(), seg.region.bytes().end())) << seg.name;
      if (i > 0) {
        EXPECT_FALSE(ps[i].key) << seg.name << " packet " << i;
      }
    }

    // The index comes from the element's place in the array, so the loop has to bind by reference;
    // a copy would have an unrelated address.
    const auto file = s.write(std::string("segment-") + std::to_string(&seg - segments) + ".hevc", ps);
    const auto info = probe(file);
    ASSERT_TRUE(info.is_object()) << seg.name;
    const auto& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "hevc") << seg.name;
    EXPECT_EQ(stream["profile"], "Main") << seg.name;
    EXPECT_EQ(stream["width"], seg.width) << seg.name;
    EXPECT_EQ(stream["height"], seg.height) << seg.name;
    EXPECT_EQ(stream["color_primaries"], "bt709") << seg.name;
    EXPECT_EQ(stream["color_transfer"], "bt709") << seg.name;
    EXPECT_EQ(stream["color_space"], "bt709") << seg.name;
    // "tv" is FFmpeg's word for limited range, where luma runs from 16 to 235.
    EXPECT_EQ(stream["color_range"], "tv") << seg.name;
    ASSERT_EQ(info["frames"].size(), ps.size()) << seg.name;  // every packet decodes to a picture
    EXPECT_EQ(info["frames"][0]["key_frame"], 1) << seg.name;
  }
}

TEST(HEVCPeer, RateChangesReconfigureTheRunningSession) {
  Stream s;
  const auto region = *protocol::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  s.frames(3, 640, 360, region);
  // Four bits a pixel would be 640 * 360 * 4 = 921600, so the 4 Mbit/s floor applies.
  ASSERT_EQ(s.encoder->videoState()->bitrate, 4000000);
  s.encoder->setPhoneCap(1000000);
  s.frames(3, 640, 360, region);
  EXPECT_EQ(s.encoder->videoState()->bitrate, 1000000);  // x265 took the new rate and buffer
  const auto before = s.socket->sendCalls.size();
  s.frames(6, 640, 360, region);
  EXPECT_GT(s.socket->sendCalls.size(), before);
}

TEST(HEVCPeer, DecodedWindowsKeepTheirColours) {
  Stream s;
  const auto region = *protocol::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  s.frames(20, 640, 360, region);
  const auto ps = s.packets(0, s.socket->sendCalls.size());
  const auto file = s.write("colours.hevc", ps);
  const auto raw = s.dir / "colours.yuv";
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -y -i '" + file.string() + "' -f rawvideo -pix_fmt nv12 '" + raw.string() + "'").c_str()),
      0);
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // NV12 has one luma byte a pixel and half as much chroma: 230400 + 115200 = 345600 bytes.
  const std::size_t frameSize = 640 * 360 * 3 / 2;
  // One picture for each packet, which makes the offset of the last picture below right.
  ASSERT_EQ(bytes.size(), frameSize * ps.size());
  const auto* last = reinterpret_cast<const std::uint8_t*>(bytes.data()) + frameSize * (ps.size() - 1);
  struct Spot {
    const char* name;
    int x, y;
    Colour colour;
  };
  // Window centres, away from edges that coding blurs: the green one is at 320 + 120, 160 + 70.
  // After 20 frames the moving window starts at x = 120, so its centre is x = 200.
  const Spot spots[] = {{"green window", 440, 230, {40, 200, 60}},
                        {"white window", 140, 280, {255, 255, 255}},
                        {"desktop", 600, 20, {20, 40, 90}},
                        {"moving window", 40 + 80 + 4 * 20, 90, {220, 30, 30}}};
  for (const auto& spot : spots) {
    const auto want = platform::sim::toVideoRange(spot.colour);
    const int y = last[spot.y * 640 + spot.x];
    // Chroma follows the luma plane as Cb, Cr pairs, one pair for 2 x 2 pixels, in rows of 640
    // bytes. For (440, 230) the offset is 230400 + 115 * 640 + 440 = 304440.
    const auto* c = last + 640 * 360 + (spot.y / 2) * 640 + (spot.x / 2) * 2;
    // The margin of 6 leaves room for lossy coding and rounding.
    EXPECT_NEAR(y, want.y, 6) << spot.name;
    EXPECT_NEAR(c[0], want.cb, 6) << spot.name;
    EXPECT_NEAR(c[1], want.cr, 6) << spot.name;
  }
}

}  // namespace
}  // namespace brimlock::connectivity
