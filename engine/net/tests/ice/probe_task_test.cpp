// The probe task on a polled runtime with a virtual clock: it waits for
// the checks to start, sends 4 targets a tick from the server-reflexive
// socket, every 10 ms, and stops once the agent closes.

#include "brimlock_net/transport/ice/agent.hpp"

#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

namespace brimlock_net::transport::ice {
namespace {

boost::asio::awaitable<void> count_datagrams(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                             std::shared_ptr<std::vector<std::vector<std::uint8_t>>> got) {
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    quic::SocketAddr from;
    const auto n = co_await socket->async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
    got->emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

boost::asio::awaitable<void> start_checks(std::shared_ptr<Agent> agent) {
  co_await agent->connect(true, {"peer", "peer-password-peer-password"});
}

TEST(ProbeTask, WaitsForTheStartThenPacesAndStops) {
  brimlock::testing::PolledRuntime rt;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  auto agent = Agent::make(rt.runtime());
  boost::asio::ip::udp::socket srflx_socket(rt.runtime().executor(), {loopback, 0});
  Candidate srflx;
  srflx.type = CandidateType::ServerReflexive;
  srflx.address = "127.0.0.1";
  srflx.port = srflx_socket.local_endpoint().port();
  srflx.priority = candidate_priority(srflx.type);
  agent->add_local(srflx, std::move(srflx_socket));

  auto target = std::make_shared<boost::asio::ip::udp::socket>(rt.runtime().executor(), quic::SocketAddr(loopback, 0));
  auto got = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  rt.start(count_datagrams(target, got));
  std::vector<quic::SocketAddr> targets(40, target->local_endpoint());
  agent->probe(targets, 4, std::chrono::milliseconds(10));

  rt.advance(std::chrono::milliseconds(50));
  EXPECT_TRUE(got->empty()) << "nothing before the checks start";

  rt.start(start_checks(agent));
  rt.settle();
  ASSERT_EQ(got->size(), 4u);  // the first tick at once
  const auto first = StunMessage::decode((*got)[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->username(), "peer:" + agent->credentials().ufrag);
  EXPECT_TRUE(first->integrity_ok(std::vector<std::uint8_t>{'p', 'e', 'e', 'r', '-', 'p', 'a', 's', 's',
                                                            'w', 'o', 'r', 'd', '-', 'p', 'e', 'e', 'r',
                                                            '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}));
  EXPECT_FALSE(first->has(StunAttr::UseCandidate));
  EXPECT_EQ((*got)[1], (*got)[0]) << "one encoding per tick";

  rt.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(got->size(), 8u);
  EXPECT_NE((*got)[4], (*got)[0]);
  rt.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(got->size(), 12u);

  agent->close();
  rt.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(got->size(), 12u);
  rt.stop_started();
}

}  // namespace
}  // namespace brimlock_net::transport::ice
