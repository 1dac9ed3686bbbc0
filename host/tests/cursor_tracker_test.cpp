// The cursor tracker on the virtual Mac's cursor, in virtual time; its PNG is
// read back with libavcodec's decoder.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <random>
#include <vector>

#include "host/input/CursorTracker.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimInput.hpp"

namespace brimlock::host {
namespace {

namespace ev = platform::events;

// A cursor of w x h points drawn at twice that in pixels: the left half
// opaque red, the right half transparent.
ev::Cursor cursor(double w, double h, double hotX = 0, double hotY = 0) {
  // The pixel size is rounded up: 17.3 points give 34.6 and so 35 pixels, and half a point still
  // gives one pixel.
  ev::Cursor c;
  c.pixelWidth = static_cast<int>(std::ceil(w * 2));
  c.pixelHeight = static_cast<int>(std::ceil(h * 2));
  // The zeros make the picture transparent throughout, so the loop has to write just the red and
  // alpha bytes of the left half.
  c.rgba.assign(static_cast<std::size_t>(c.pixelWidth) * c.pixelHeight * 4, 0);
  for (int y = 0; y < c.pixelHeight; ++y)
    for (int x = 0; x < c.pixelWidth / 2; ++x) {
      auto* p = &c.rgba[(static_cast<std::size_t>(y) * c.pixelWidth + x) * 4];
      p[0] = 255, p[3] = 255;
    }
  c.width = w, c.height = h, c.hotX = hotX, c.hotY = hotY;
  return c;
}

// A decoded picture with its rows packed one after another, four bytes to a pixel. at() does no
// range check, so x and y must lie inside the picture.
struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// Decodes one PNG and returns nothing when a step fails or the pixels are not RGBA. That makes the
// format part of the test: a PNG without an alpha channel would not pass.
std::optional<Decoded> decodePng(const Bytes& png) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return std::nullopt;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::optional<Decoded> out;
  // libavcodec may read past the end of its input, so the bytes are copied into a buffer with
  // zeroed padding behind them. The packet's size below still names the PNG's own length.
  std::vector<std::uint8_t> data(png.begin(), png.end());
  data.resize(png.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = data.data();
  packet->size = static_cast<int>(png.size());
  if (avcodec_open2(context, codec, nullptr) == 0 && avcodec_send_packet(context, packet) == 0 &&
      avcodec_receive_frame(context, frame) == 0 && frame->format == AV_PIX_FMT_RGBA) {
    Decoded d{frame->width, frame->height, {}};
    // Copied row by row because a frame's line size may be larger than width * 4; one copy of the
    // whole plane would take in the padding.
    for (int y = 0; y < frame->height; ++y)
      d.rgba.insert(d.rgba.end(), frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + frame->width * 4);
    out = std::move(d);
  }
  // The vector owns these bytes and the packet only borrowed them, so the pointer is dropped
  // before the packet is freed.
  packet->data = nullptr;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

// A cursor is scaled down to fit 64 points and its size is rounded up to whole points. For 100 x
// 50 the factor is 64 / 100 = 0.64, which gives 64 x 32 and moves the hot spot from (50, 25) to
// (32, 16).
TEST(CursorTracker, RenderedSizesHotSpotsAndPixels) {
  const struct {
    double w, h, hotX, hotY;
    double width, height, sentHotX, sentHotY;
  } rows[] = {
      {32, 32, 4, 4, 32, 32, 4, 4},
      {100, 50, 50, 25, 64, 32, 32, 16},  // scaled by 0.64
      {17.3, 17.3, 1, 1, 18, 18, 1, 1},   // kept, rounded up
      {32, 32, -2, 40, 32, 32, 0, 32},    // the hot spot is kept inside
  };
  for (const auto& row : rows) {
    auto rendered = CursorTracker::render(cursor(row.w, row.h, row.hotX, row.hotY));
    ASSERT_TRUE(rendered) << row.w;
    const auto& image = rendered->image;
    EXPECT_EQ(image.width, row.width) << row.w;
    EXPECT_EQ(image.height, row.height) << row.w;
    EXPECT_DOUBLE_EQ(image.hotX, row.sentHotX) << row.w;
    EXPECT_DOUBLE_EQ(image.hotY, row.sentHotY) << row.w;
    EXPECT_TRUE(image.valid()) << row.w;
    // Two pixels a point in both directions and four bytes a pixel make 16 bytes for each square
    // point: 32 x 32 points give 16384 bytes.
    EXPECT_EQ(rendered->pixels.size(), static_cast<std::size_t>(row.width * row.height * 16)) << row.w;
    auto png = decodePng(image.png);
    ASSERT_TRUE(png) << row.w;
    EXPECT_EQ(png->width, 2 * row.width) << row.w;
    EXPECT_EQ(png->height, 2 * row.height) << row.w;
    // Both samples lie close to the outer edges, far from the middle where scaling may blend red
    // into transparent.
    const auto* left = png->at(2, png->height / 2);
    const auto* right = png->at(png->width - 3, png->height / 2);
    EXPECT_EQ((std::vector<int>{left[0], left[1], left[2], left[3]}), (std::vector<int>{255, 0, 0, 255})) << row.w;
    EXPECT_EQ(right[3], 0) << row.w;
  }
  EXPECT_FALSE(CursorTracker::render(cursor(0.5, 20))) << "less than a point wide";
}

// A tracker watching the virtual Mac's cursor, with a sender that can be told to fail. The tracker
// is declared last because its callback uses the fields above it, and so it is also destroyed
// first.
struct Tracking {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimEvents events{mac};
  std::vector<protocol::CursorImage> sent;
  bool accepts = true;
  int attempts = 0;
  CursorTracker tracker{events,
                        [this](const protocol::CursorImage& image) {
                          // Counted before the answer, so refused sends are included. Returning
                          // false tells the tracker that the picture did not go out.
                          ++attempts;
                          if (accepts) sent.push_back(image);
                          return accepts;
                        },
                        rt};
  // A reference into the virtual Mac's state: a test changes the cursor in place and the next poll
  // sees it.
  std::optional<ev::Cursor>& shown() { return mac.state<platform::sim::EventsState>().cursor; }
  // Moves the clock by one polling period.
  void tick() { rt.advance(platform::seconds(0.1)); }
  ~Tracking() {
    // Stopping first and then running what is pending lets the tracker's task end while the
    // runtime still exists.
    tracker.stop();
    rt.runPending();
  }
};

// The four attempts are the first shape, the moved hot spot, the refused picture and its retry. A
// failed send must not be remembered as sent, or the retry would look unchanged and be skipped.
TEST(CursorTracker, SendsOnChangeAndRetriesAFailedSend) {
  Tracking t;
  t.shown() = cursor(32, 32, 4, 4);
  t.tracker.start();
  EXPECT_EQ(t.sent.size(), 1u) << "the first poll comes at once";
  t.tick();
  t.tick();
  EXPECT_EQ(t.sent.size(), 1u) << "unchanged: nothing sent";

  t.shown()->hotX = 5;
  t.tick();
  ASSERT_EQ(t.sent.size(), 2u) << "only the hot spot changed";
  EXPECT_EQ(t.sent.back().hotX, 5);

  t.shown() = cursor(20, 20);
  t.accepts = false;
  t.tick();
  t.accepts = true;
  t.tick();
  ASSERT_EQ(t.sent.size(), 3u) << "the failed send goes again on the next tick";
  EXPECT_EQ(t.sent.back().width, 20);
  EXPECT_EQ(t.attempts, 4);
}

// With sends refused, each poll makes one attempt: one at the first start, none at the second and
// one on the tick. A second timer would bring the count above 2.
TEST(CursorTracker, OneTimerAndAFreshStartAfterStop) {
  Tracking t;
  t.shown() = cursor(32, 32);
  t.accepts = false;  // every poll then tries to send: attempts count polls
  t.tracker.start();
  t.tracker.start();
  t.tick();
  EXPECT_EQ(t.attempts, 2) << "start twice keeps one timer";

  t.accepts = true;
  t.tick();
  t.tracker.stop();
  t.tick();
  EXPECT_EQ(t.sent.size(), 1u) << "a stopped tracker polls no more";
  t.tracker.start();
  EXPECT_EQ(t.sent.size(), 2u) << "after stop the next start sends the unchanged shape at once";
}

// The limit on the PNG's size is kept by the tracker and not by render(), which returns the
// oversized picture here without complaint.
TEST(CursorTracker, APictureThePhoneWouldRefuseIsNeverSent) {
  Tracking t;
  // 64 points of noise: its PNG is far over 40000 bytes.
  ev::Cursor noise = cursor(64, 64);
  // The fixed seed gives the same noise on each run.
  std::mt19937 random(7);
  for (auto& byte : noise.rgba) byte = static_cast<std::uint8_t>(random());
  // With alpha constant, three random bytes a pixel remain: 128 x 128 x 3 = 49152 bytes that
  // hardly compress, which is why the PNG exceeds the limit.
  for (std::size_t i = 3; i < noise.rgba.size(); i += 4) noise.rgba[i] = 255;
  auto rendered = CursorTracker::render(noise);
  ASSERT_TRUE(rendered);
  ASSERT_GT(rendered->image.png.size(), protocol::CursorImage::maxBytes);
  t.shown() = noise;
  t.tracker.start();
  t.tick();
  EXPECT_EQ(t.attempts, 0);
  // The withheld picture is not recorded as the last one either.
  EXPECT_FALSE(t.tracker.last);
}

}  // namespace
}  // namespace brimlock::host
