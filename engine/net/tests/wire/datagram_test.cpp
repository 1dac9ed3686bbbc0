// Datagrams: the table of what decodes and what does not, and the layout
// that encode writes.

#include <gtest/gtest.h>

#include <variant>

#include "wire_test_util.hpp"

namespace brimlock_net::wire {
namespace {

using namespace test;

ByteVector raw_datagram(std::uint8_t channel, std::size_t payload) {
  ByteVector v = {channel, 0x01, 0x02, 0x03, 0x04};
  v.insert(v.end(), payload, 0x5a);
  return v;
}

TEST(WireDatagram, DecodesAudioAndInputWithinTheirLimits) {
  const struct {
    const char* name;
    ByteVector input;
    std::variant<Channel, Error> expected;
  } cases[] = {
      {"audio of 1195 (1200 in all)", raw_datagram(3, 1195), Channel::Audio},
      {"empty input", raw_datagram(4, 0), Channel::Input},
      {"input of 1100", raw_datagram(4, 1100), Channel::Input},
      {"4 bytes", ByteVector{3, 0, 0, 0}, Error::truncated()},
      {"nothing", ByteVector{}, Error::truncated()},
      {"audio of 1201 in all", raw_datagram(3, 1196), Error::oversize(Channel::Audio, 1201)},
      {"input of 1101", raw_datagram(4, 1101), Error::oversize(Channel::Input, 1101)},
      {"input of 1201 in all", raw_datagram(4, 1196), Error::oversize(Channel::Input, 1201)},
      {"ping", raw_datagram(6, 8), Error::unexpected_channel(Channel::Ping)},
      {"control", raw_datagram(1, 8), Error::unexpected_channel(Channel::Control)},
      {"bottle", raw_datagram(66, 8), Error::unexpected_channel(Channel::Bottle)},
      {"channel 10", raw_datagram(10, 8), Error::unknown_channel(10)},
      {"audio with the deflate bit", raw_datagram(0x83, 8), Error::unknown_channel(0x83)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = bytes(c.input);
    const auto result = Datagram::decode(input);
    if (const auto* channel = std::get_if<Channel>(&c.expected)) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->channel, *channel);
      EXPECT_EQ(result->number, 0x01020304u);
      EXPECT_EQ(result->payload.size(), c.input.size() - 5);
      EXPECT_TRUE(result->payload.empty() || result->payload.data() == input.data() + 5);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), std::get<Error>(c.expected)) << result.error().debug();
    }
  }
}

TEST(WireDatagram, EncodesChannelNumberAndPayload) {
  const Datagram d{Channel::Input, 0xFFFFFFFE, Bytes::copy("tap")};
  EXPECT_EQ(d.encode(), (ByteVector{4, 0xFF, 0xFF, 0xFF, 0xFE, 't', 'a', 'p'}));
  EXPECT_EQ(Datagram::decode(bytes(d.encode())).value(), d);
}

}  // namespace
}  // namespace brimlock_net::wire
