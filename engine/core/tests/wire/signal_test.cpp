#include "brimlock_core/wire/signal.hpp"
#include "brimlock/bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using brimlock::Bytes;
using brimlock_core::wire::signal_length;
using brimlock_core::wire::signal_packet;

TEST(Signal, Length) {
  struct Row {
    Bytes header;
    std::optional<std::uint32_t> expected;
  };
  const Row rows[] = {
      {{0, 8, 0, 0}, 524288},       {{0, 8, 0, 1}, std::nullopt},
      {{0, 0, 0, 0}, std::nullopt}, {{0, 0, 0, 1}, 1},
      {{0, 0, 1, 0}, 256},          {{0xff, 0, 0, 0}, std::nullopt},
      {{0, 0, 1}, std::nullopt},    {{0, 0, 0, 1, 0}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(signal_length(row.header), row.expected) << row.header.size();
}

TEST(Signal, Packet) {
  EXPECT_EQ(signal_packet(Bytes{0x7b}), (Bytes{0, 0, 0, 1, 0x7b}));
  EXPECT_EQ(signal_packet(Bytes{}), std::nullopt);
  EXPECT_EQ(signal_packet(Bytes(524289, 1)), std::nullopt);

  const auto largest = signal_packet(Bytes(524288, 7));
  ASSERT_TRUE(largest);
  ASSERT_EQ(largest->size(), 4u + 524288);
  EXPECT_EQ(signal_length(std::span(*largest).first(4)), 524288u) << "what is written reads back";
  EXPECT_EQ(largest->back(), 7);
}

}  // namespace
