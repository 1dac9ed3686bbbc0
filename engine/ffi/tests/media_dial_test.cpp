// The direct media dial as the engine interface offers it: a socket of the
// dialing side that keeps its path set, and the caller's bound.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <thread>

#include "brimlock_ffi/objects.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

namespace brimlock_ffi::native {
boost::asio::awaitable<std::optional<abi::Ref<MediaSocket>>> dial_direct_media(abi::Ref<MediaIdentity> id,
                                                                               std::string pin,
                                                                               std::vector<std::string> addresses,
                                                                               std::uint32_t within_ms);
namespace {

using namespace std::chrono_literals;
using brimlock::testing::Pair;

TEST(DialDirectMedia, GivesADialingSocketThatKeepsItsWays) {
  brimlock::testing::LiveRuntime live;
  Pair pair;
  auto host =
      brimlock_net::transport::Listener::bind({boost::asio::ip::make_address("127.0.0.1"), 0}, pair.server()).value();
  auto id = abi::Ref<MediaIdentity>::make(pair.dialer);
  const std::string entry = "127.0.0.1:" + std::to_string(host.address().port());
  auto socket = live.run(dial_direct_media(id, pair.listener.pin, {entry}, 5000));
  ASSERT_TRUE(socket);
  EXPECT_EQ((*socket)->remote_pin(), pair.listener.pin);
  EXPECT_FALSE((*socket)->on_tcp());
  EXPECT_TRUE(live.run(host.accept()));
  EXPECT_TRUE((*socket)->network_changed()) << "the dial's path set is kept";
  // The new probe of the way ends (the host answers it) before the host goes.
  socket.reset();
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (brimlock_net::quic::Endpoint::running_connections() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
}

TEST(DialDirectMedia, NothingOnceTheBoundHasPassed) {
  brimlock::testing::PolledRuntime polled;
  Pair pair;
  // A socket that takes datagrams and never answers, so the dial waits.
  boost::asio::ip::udp::socket deaf(polled.runtime().executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto id = abi::Ref<MediaIdentity>::make(pair.dialer);
  std::optional<std::optional<abi::Ref<MediaSocket>>> got;
  polled.start(
      [](abi::Ref<MediaIdentity> who, std::string pin, std::string to, auto* out) -> boost::asio::awaitable<void> {
        *out = co_await dial_direct_media(who, pin, {to}, 1500);
      }(id, pair.listener.pin, "127.0.0.1:" + std::to_string(deaf.local_endpoint().port()), &got));
  polled.advance(1400ms);
  EXPECT_FALSE(got) << "still dialing within the bound";
  polled.advance(200ms);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  polled.advance(10s);  // the probe ends in virtual time too
}

}  // namespace
}  // namespace brimlock_ffi::native
