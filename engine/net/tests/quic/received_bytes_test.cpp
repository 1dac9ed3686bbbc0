// A stream's received bytes: what goes in comes out once and in order,
// however appends and reads of different sizes interleave.

#include "brimlock_net/quic/detail/received_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brimlock_net::quic::detail {
namespace {

// The stream's byte at `offset`: no two neighbours alike, and a pattern that
// does not repeat within a buffer.
std::uint8_t byteAt(std::uint32_t offset) {
  return static_cast<std::uint8_t>(offset * 7 + offset / 251);
}

struct Step {
  std::size_t append;  // bytes appended, then
  std::size_t read;    // bytes asked for
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(ReceivedBytes, BytesComeOutOnceAndInOrder) {
  const Case cases[] = {
      {"a reader that drains it each time", {{1'000, 1'000}, {1'400, 1'400}, {700, 700}}},
      {"most of it read before the buffer fills", {{4'000, 3'000}, {4'000, 3'500}, {4'000, 4'000}, {8'000, 6'000}}},
      {"a reader that lags a little behind",
       {{4'000, 10}, {1'400, 1'400}, {1'400, 1'400}, {9'000, 100}, {20'000, 30'000}}},
      {"packets in, uneven reads", {{1'400, 7}, {1'400, 1'500}, {1'400, 65'536}, {1'400, 3}, {1'400, 20'000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedBytes received;
    std::uint32_t in = 0, out = 0;
    std::vector<std::uint8_t> piece, buffer;
    for (const auto& step : c.steps) {
      piece.resize(step.append);
      for (auto& b : piece) b = byteAt(in++);
      received.append(piece.data(), piece.size());
      buffer.assign(step.read, 0);
      const std::size_t n = received.read(buffer);
      ASSERT_LE(n, step.read);
      for (std::size_t i = 0; i < n; ++i, ++out) {
        ASSERT_EQ(buffer[i], byteAt(out)) << "byte " << out;
      }
      ASSERT_EQ(received.size(), in - out);
    }
    // The rest, in one read.
    buffer.assign(received.size(), 0);
    const std::size_t n = received.read(buffer);
    for (std::size_t i = 0; i < n; ++i, ++out) {
      ASSERT_EQ(buffer[i], byteAt(out)) << "byte " << out;
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(received.size(), 0u);
  }
}

}  // namespace
}  // namespace brimlock_net::quic::detail
