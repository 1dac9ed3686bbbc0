// Two agents over loopback sockets on a live runtime: checks in both roles,
// then the connection's datagrams both ways over the selected pair.

#include "brimlock_net/transport/ice/agent.hpp"

#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <mutex>

namespace brimlock_net::transport::ice {
namespace {

boost::asio::awaitable<std::pair<bool, bool>> connect_both(std::shared_ptr<Agent> a, std::shared_ptr<Agent> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto ca = a->credentials(), cb = b->credentials();
  auto [ra, rb] = co_await (a->connect(true, cb) && b->connect(false, ca));
  co_return std::pair{ra.has_value(), rb.has_value()};
}

boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> next_datagram(std::shared_ptr<Agent> agent) {
  co_return co_await agent->receive();
}

TEST(Agent, ConnectsOverLoopbackAndCarriesData) {
  brimlock::testing::LiveRuntime rt;
  auto a = Agent::make(rt.runtime());
  auto b = Agent::make(rt.runtime());
  const std::vector loopback{boost::asio::ip::make_address("127.0.0.1")};
  const auto la = a->add_host_candidates(loopback);
  const auto lb = b->add_host_candidates(loopback);
  ASSERT_TRUE(la && lb);
  for (const auto& c : *lb) a->add_remote(c);
  for (const auto& c : *la) b->add_remote(c);
  std::vector<ConnectionState> a_states;
  std::mutex m;
  a->on_state([&](ConnectionState s) {
    std::lock_guard lock(m);
    a_states.push_back(s);
  });

  const auto [a_ok, b_ok] = rt.run(connect_both(a, b));
  ASSERT_TRUE(a_ok);
  ASSERT_TRUE(b_ok);
  ASSERT_TRUE(a->selected());
  EXPECT_EQ(a->selected()->remote_address.port(), (*lb)[0].port);
  EXPECT_EQ(b->selected()->remote_address.port(), (*la)[0].port);

  const std::vector<std::uint8_t> quic_like{0x40, 0xaa, 0xbb};
  a->send(quic_like);
  EXPECT_EQ(rt.run(next_datagram(b)), quic_like);
  const std::vector<std::uint8_t> back{0xc0, 1, 2, 3, 4};
  b->send(back);
  EXPECT_EQ(rt.run(next_datagram(a)), back);

  a->close();
  b->close();
  EXPECT_EQ(rt.run(next_datagram(a)), std::nullopt);
  std::lock_guard lock(m);
  EXPECT_EQ(a_states, (std::vector{ConnectionState::Checking, ConnectionState::Connected, ConnectionState::Closed}));
}

}  // namespace
}  // namespace brimlock_net::transport::ice
