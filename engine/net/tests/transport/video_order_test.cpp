// Putting video frames back in number order, skipping ahead at keyframes.

#include "brimlock_net/transport/video_order.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brimlock_net::transport {
namespace {

wire::Frame video(std::uint32_t number, bool key = false, std::size_t size = 13) {
  std::vector<std::uint8_t> p(size, 0);
  p[0] = key ? 1 : 0;
  for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  return {wire::Channel::Video, wire::Bytes::adopt(std::move(p))};
}

std::vector<std::uint32_t> numbers(const std::vector<VideoOrder::Entry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) {
    const auto& p = e.frame.payload();
    out.push_back((std::uint32_t{p[1]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 8) | p[4]);
  }
  return out;
}

struct Step {
  std::uint32_t number;
  bool key;
  std::vector<std::uint32_t> handed_on;
};

TEST(VideoOrderTest, HandsFramesOnInNumberOrder) {
  struct Case {
    const char* name;
    std::uint32_t next;
    std::vector<Step> steps;
    std::uint32_t next_after;
  };
  const std::uint32_t max = 4'294'967'295u;
  const std::vector<Case> cases = {
      {"a gap fills", 0, {{0, false, {0}}, {2, false, {}}, {1, false, {1, 2}}}, 3},
      {"late frames are dropped", 5, {{3, false, {}}, {4, false, {}}}, 5},
      {"a keyframe skips ahead over what waits before it",
       5,
       {{6, false, {}}, {10, false, {}}, {9, true, {9, 10}}},
       11},
      {"numbers wrap", max, {{0, false, {}}, {max, false, {max, 0}}}, 1},
      {"a repeated frame replaces the waiting one", 0, {{1, false, {}}, {1, false, {}}, {0, false, {0, 1}}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoOrder order;
    order.set_next(c.next);
    for (const auto& step : c.steps) {
      auto due = order.take(video(step.number, step.key), {});
      ASSERT_TRUE(due);
      EXPECT_EQ(numbers(*due), step.handed_on) << "after " << step.number;
    }
    EXPECT_EQ(order.next(), c.next_after);
    if (std::string_view(c.name).starts_with("a keyframe")) {
      EXPECT_EQ(order.waiting(), 0u);  // 6 was dropped
    }
  }
}

TEST(VideoOrderTest, RefusesShortPayloadsAndTooMuchWaitingVideo) {
  VideoOrder order;
  EXPECT_EQ(order.take(video(0, false, 12), {}).error(), wire::Error::malformed(wire::Channel::Video));
  EXPECT_TRUE(order.take(video(0, false, 13), {}));

  // Waiting frames may hold 16 MiB in all, not a byte more.
  EXPECT_TRUE(order.take(video(2, false, 8 * 1024 * 1024), {}));
  EXPECT_TRUE(order.take(video(3, false, 8 * 1024 * 1024), {}));
  EXPECT_EQ(order.waiting_bytes(), 16u * 1024 * 1024);
  EXPECT_EQ(order.take(video(4, false, 5), {}).error(), wire::Error::malformed(wire::Channel::Video));
  EXPECT_EQ(order.take(video(4, false, 13), {}).error(),
            wire::Error::oversize(wire::Channel::Video, 16 * 1024 * 1024 + 13));
}

}  // namespace
}  // namespace brimlock_net::transport
