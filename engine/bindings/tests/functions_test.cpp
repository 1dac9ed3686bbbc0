// The stateless functions through the bindings, with their rules' own cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrimlockEngine/Interface.hpp"

namespace {

using namespace BrimlockEngine;
using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Builds a control message whose JSON stays valid at a chosen size: spaces after the closing brace
// are plain JSON whitespace. With kind "move" the text is 119 bytes, so a pad_to of 1100 appends
// 981 spaces, and a pad_to at or below the natural size changes nothing.
std::string message(const std::string& kind, std::size_t pad_to = 0) {
  std::string m =
      R"({"session":"00000000-0000-0000-0000-000000000000","region":"00000000-0000-0000-0000-000000000000","action":{")" +
      kind + R"(":{}}})";
  if (m.size() < pad_to) m += std::string(pad_to - m.size(), ' ');
  return m;
}

TEST(MeshMachineKey, SixtyFourHexDigitsNewEachCall) {
  const std::string first = meshMachineKey(), second = meshMachineKey();
  for (const auto& key : {first, second}) {
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
  // A fixed or cached key would pass the format checks above, so two calls have to differ.
  EXPECT_NE(first, second);
}

TEST(SignalFraming, LengthsAndBodies) {
  // The header is a big-endian 32-bit length: {0, 8, 0, 0} is 8 * 65536 = 524288, the largest
  // length taken. Zero, one byte more than that limit, and headers of three or five bytes all give
  // absent.
  const struct {
    Bytes header;
    std::optional<std::uint32_t> length;
  } lengths[] = {
      {{0, 0, 0, 1}, 1},
      {{0, 8, 0, 0}, 524288},
      {{0, 8, 0, 1}, std::nullopt},
      {{0, 0, 0, 0}, std::nullopt},
      {{0, 0, 1}, std::nullopt},
      {{0, 0, 0, 1, 0}, std::nullopt},
  };
  for (const auto& row : lengths) EXPECT_EQ(signalLength(row.header), row.length);
  // The two-byte body "{}" gets the prefix 0, 0, 0, 2, followed by its own bytes 0x7b and 0x7d.
  EXPECT_EQ(signalPacket(text("{}")), (Bytes{0, 0, 0, 2, 0x7b, 0x7d}));
  EXPECT_EQ(signalPacket({}), std::nullopt);
  // Writing keeps the limit that reading has, so no packet is made that signalLength would refuse.
  EXPECT_EQ(signalPacket(Bytes(524289, 'a')), std::nullopt);
}

TEST(RouteOrder, ByModeAndAvailableRoutes) {
  EXPECT_EQ(routeOrder(0, true, true, true), (Bytes{1, 2, 3}));
  EXPECT_EQ(routeOrder(1, true, true, true), (Bytes{1, 2}));
  EXPECT_EQ(routeOrder(2, true, true, true), (Bytes{3}));
  // With the third route unavailable, mode 2 has nothing left; the answer is an empty list, as it
  // is for the unknown mode 3 below.
  EXPECT_EQ(routeOrder(2, true, true, false), Bytes{});
  EXPECT_EQ(routeOrder(3, true, true, true), Bytes{});
}

TEST(TailAddress, OverlayRangesOnly) {
  const struct {
    const char* address;
    bool tail;
  } rows[] = {{"100.64.0.1", true}, {"100.127.255.255", true},    {"100.128.0.1", false},
              {"10.0.0.1", false},  {"fd7a:115c:a1e1::1", false}, {"fd7a:115c:a1e0::5%utun3", true},
              {"", false},          {"studio.local", false}};
  for (const auto& row : rows) EXPECT_EQ(tailAddress(row.address), row.tail) << row.address;
}

TEST(MotionLane, ClassesByKindSizeAndBacklog) {
  // Three answers are possible: true for the motion lane, false for the ordered lane, absent for a
  // refusal. A motion message may have 1100 bytes and no more.
  EXPECT_EQ(motionLane(text(message("move", 1100)), 0), std::optional<bool>(true));
  EXPECT_EQ(motionLane(text(message("move", 1101)), 0), std::nullopt);
  EXPECT_EQ(motionLane(text(message("down")), 0), std::optional<bool>(false));
  // The same message passes with no backlog, so the 262144 bytes already waiting are what refuse
  // it.
  EXPECT_EQ(motionLane(text(message("down")), 262144), std::nullopt);
  EXPECT_EQ(motionLane({}, 0), std::nullopt);
}

TEST(AdvanceInput, MovesFlagAndRights) {
  const InputState start{"", 0};
  auto event = [](const std::string& kind, bool moves) { return InputEvent{kind, moves, "g", 1, 0.5, 0.5, 0, 0, 0}; };
  // A "move" event whose moves flag is false contradicts itself and is refused even with the first
  // right granted.
  EXPECT_EQ(advanceInput(start, true, false, event("move", false)), std::nullopt);
  EXPECT_EQ(advanceInput(start, false, false, event("key", false)), std::nullopt);
  // "link" needs neither right and leaves the state as it was, while "key" above is refused with
  // the same rights.
  EXPECT_EQ(advanceInput(start, false, false, event("link", false)), std::optional<InputState>(start));
  EXPECT_EQ(advanceInput(start, true, false, event("down", false)), (std::optional<InputState>(InputState{"g", 0})));
}

TEST(FilterCandidates, KeepsOnlyWhatSuitsTheRoute) {
  const std::vector<std::string> overlay = {"100.100.1.2"};
  const std::string host = "a=candidate:1 1 udp 2122260223 100.100.1.2 50000 typ host\r\n";
  const std::string srflx =
      "a=candidate:2 1 udp 1686052607 203.0.113.9 50001 typ srflx raddr 100.100.1.2 rport 50000\r\n";
  const std::string lan = "a=candidate:3 1 udp 2122260223 192.168.1.5 50002 typ host\r\n";
  const std::string sdp = "v=0\r\n" + host + srflx + lan;
  EXPECT_EQ(filterCandidates(sdp, 4, overlay), std::nullopt);
  EXPECT_EQ(filterCandidates("v=0\r\ns=-\r\n", 1, overlay), std::nullopt);
  // Only the host candidate on the overlay address stays. The reflexive one mentions that address
  // too, but just as its raddr.
  EXPECT_EQ(filterCandidates(sdp, 3, overlay), std::optional<std::string>("v=0\r\n" + host));
  // Here the reflexive candidate goes because its raddr holds the overlay address, although its
  // own address is public.
  EXPECT_EQ(filterCandidates(sdp, 1, overlay), std::optional<std::string>("v=0\r\n" + lan));
  EXPECT_EQ(filterCandidates(sdp, 2, overlay), std::optional<std::string>("v=0\r\n" + lan));
}

TEST(ConfirmOverlay, NeedsAnOverlayInterface) {
  EXPECT_FALSE(confirmOverlay("100.100.1.2", "100.100.1.3", "", "", {}));
  EXPECT_TRUE(confirmOverlay("100.100.1.2", "100.100.1.3", "", "", {"100.100.1.2"}));
  // The second pair of addresses is enough by itself, with the listed interface address in its
  // last place.
  EXPECT_TRUE(confirmOverlay("", "", "100.100.1.3", "100.100.1.2", {"100.100.1.2"}));
  EXPECT_FALSE(confirmOverlay("192.168.1.2", "100.100.1.3", "", "", {"192.168.1.2"}));
}

}  // namespace
