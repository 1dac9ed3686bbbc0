#include "brimlock_core/wire/lane.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using brimlock_core::wire::Lane;
using brimlock_core::wire::lane;
using brimlock_core::wire::lane_within;

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";  // 36 bytes

std::string message(const std::string& action, const std::string& value = "{}") {
  return R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{")" + action + R"(":)" + value + "}}";
}

// Pads a message to exactly `size` bytes with spaces inside the action value.
std::string sized(const std::string& action, std::size_t size) {
  const std::string bare = message(action, R"({"p":""})");
  return message(action, R"({"p":")" + std::string(size - bare.size(), 'x') + R"("})");
}

std::optional<Lane> classify(const std::string& s, std::uint64_t buffered = 0) {
  return lane({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, buffered);
}

std::optional<Lane> classify_within(const std::string& s, std::size_t limit) {
  return lane_within({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, 0, limit);
}

TEST(Lane, ShapesAndKinds) {
  struct Row {
    const char* what;
    std::string packet;
    std::optional<Lane> expected;
  };
  const std::string id35 = kId.substr(1), id37 = kId + "A";
  const Row rows[] = {
      {"move", message("move"), Lane::Motion},
      {"hover", message("hover"), Lane::Motion},
      {"finish", message("finish"), Lane::Ordered},
      {"text with a value", message("text", R"({"text":"héllo"})"), Lane::Ordered},
      {"every ordered kind: cursor", message("cursor"), Lane::Ordered},
      {"every ordered kind: scrollGesture", message("scrollGesture"), Lane::Ordered},
      {"unknown kind", message("wiggle"), std::nullopt},
      {"kind in other case", message("Move"), std::nullopt},
      {"kind in other case, ordered", message("Finish"), std::nullopt},
      {"trailing spaces", message("finish") + "   ", Lane::Ordered},
      {"trailing newline", message("finish") + "\r\n\t", Lane::Ordered},
      {"trailing comma", message("finish") + ",", std::nullopt},
      {"second object", message("finish") + message("finish"), std::nullopt},
      {"not json", "{\"session\":", std::nullopt},
      {"top-level array", "[" + message("finish") + "]", std::nullopt},
      {"session of 35", R"({"session":")" + id35 + R"(","region":")" + kId + R"(","action":{"up":{}}})", std::nullopt},
      {"session of 37", R"({"session":")" + id37 + R"(","region":")" + kId + R"(","action":{"up":{}}})", std::nullopt},
      {"region of 35", R"({"session":")" + kId + R"(","region":")" + id35 + R"(","action":{"up":{}}})", std::nullopt},
      {"escaped text counts decoded bytes",
       R"({"session":"\u0041)" + kId.substr(1) + R"(","region":")" + kId + R"(","action":{"up":{}}})", Lane::Ordered},
      {"session a number", R"({"session":5,"region":")" + kId + R"(","action":{"up":{}}})", std::nullopt},
      {"no region", R"({"session":")" + kId + R"(","action":{"up":{}}})", std::nullopt},
      {"action empty", R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{}})", std::nullopt},
      {"action two members", R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{"up":{},"down":{}}})",
       std::nullopt},
      {"action a string", R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":"move"})", std::nullopt},
      {"extra members ignored",
       R"({"x":[1,2],"session":")" + kId + R"(","region":")" + kId + R"(","action":{"move":7},"y":null})",
       Lane::Motion},
      {"empty", "", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(classify(row.packet), row.expected) << row.what;
}

TEST(Lane, SizesAndQueueLevel) {
  EXPECT_EQ(classify(sized("move", 1100)), Lane::Motion);
  EXPECT_EQ(classify(sized("move", 1101)), std::nullopt) << "large motion is dropped, not ordered";
  EXPECT_EQ(classify(sized("hover", 1101)), std::nullopt);
  EXPECT_EQ(classify(sized("finish", 1101)), Lane::Ordered);

  const std::string big = sized("finish", 60000);
  EXPECT_EQ(classify(big), Lane::Ordered);
  EXPECT_EQ(classify_within(big, 1024), std::nullopt);
  EXPECT_EQ(classify(sized("finish", 65535)), Lane::Ordered);
  EXPECT_EQ(classify(sized("finish", 65536)), std::nullopt) << "over the default limit";
  EXPECT_EQ(classify_within(sized("finish", 65536), 65536), Lane::Ordered);

  EXPECT_EQ(classify(message("move"), 262143), Lane::Motion);
  EXPECT_EQ(classify(message("move"), 262144), std::nullopt);
  EXPECT_EQ(classify(message("finish"), UINT64_MAX), std::nullopt);
}

}  // namespace
