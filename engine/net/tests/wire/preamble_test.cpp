// Opening a connection: what each end makes of the preamble it reads, and
// the greeting the accepting end sends.

#include <gtest/gtest.h>

#include "wire_test_util.hpp"

namespace brimlock_net::wire {
namespace {

using namespace test;

TEST(WirePreamble, AcceptingEndAnswersByWhatItRead) {
  const ByteVector ours = {'J', 'Q', 1, 0};

  const auto good = accept_preamble(std::array<std::uint8_t, 4>{'J', 'Q', 1, 0});
  EXPECT_FALSE(good.error);
  EXPECT_FALSE(good.close_sending);
  ASSERT_EQ(good.reply.size(), 4u + 5u + 27u);
  EXPECT_EQ(ByteVector(good.reply.begin(), good.reply.begin() + 4), ours);
  // The dialing end reads the greeting as its first frame.
  FrameDecoder dialer(true);
  dialer.push({good.reply.data() + 4, good.reply.size() - 4});
  const Frame hello = dialer.only_frame().value();
  EXPECT_EQ(hello.channel(), Channel::Bottle);
  EXPECT_EQ(hello.bottle_text(), greeting_text);

  const auto http = accept_preamble(std::array<std::uint8_t, 4>{'G', 'E', 'T', ' '});
  EXPECT_EQ(http.error, Error::bad_preamble({'G', 'E', 'T', ' '}));
  EXPECT_EQ(http.error->message(), "bad preamble [47, 45, 54, 20]");
  EXPECT_TRUE(http.reply.empty());

  const auto newer = accept_preamble(std::array<std::uint8_t, 4>{'J', 'Q', 2, 0});
  EXPECT_EQ(newer.error, Error::unsupported_version(2));
  EXPECT_EQ(newer.reply, ours);
  EXPECT_TRUE(newer.close_sending);

  const auto odd = accept_preamble(std::array<std::uint8_t, 4>{'J', 'Q', 1, 1});
  EXPECT_EQ(odd.error, Error::bad_preamble({'J', 'Q', 1, 1}));
  EXPECT_TRUE(odd.reply.empty());
}

TEST(WirePreamble, DialingEndChecksTheSameWay) {
  EXPECT_TRUE(check_preamble(std::array<std::uint8_t, 4>{'J', 'Q', 1, 0}));
  EXPECT_EQ(check_preamble(std::array<std::uint8_t, 4>{'J', 'Q', 2, 0}).error(), Error::unsupported_version(2));
  EXPECT_EQ(check_preamble(std::array<std::uint8_t, 4>{'J', 'Q', 0, 7}).error(), Error::unsupported_version(0));
  EXPECT_EQ(check_preamble(std::array<std::uint8_t, 4>{'j', 'q', 1, 0}).error(), Error::bad_preamble({'j', 'q', 1, 0}));
}

}  // namespace
}  // namespace brimlock_net::wire
