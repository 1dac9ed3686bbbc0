#include "brimlock_core/transport/pipe.hpp"

#include <gtest/gtest.h>

#include "engine_testing/memory_network.hpp"

namespace {

using namespace brimlock::testing;
using Addresses = std::vector<std::string>;

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
std::string message(const std::string& action, int n = 0) {
  return R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{")" + action + R"(":{"n":)" +
         std::to_string(n) + "}}}";
}
const ControlPacket kUp{false, {}};

struct PipeFixture : ::testing::Test {
  std::unique_ptr<Pipe> make() {
    auto pipe = Pipe::create(network, NetRuntime(runtime()->executor(), clock));
    EXPECT_TRUE(pipe);
    return pipe;
  }
  std::optional<ControlPacket> next(Pipe& pipe) { return run(pipe.receive()); }

  std::shared_ptr<MemoryNetwork> network = std::make_shared<MemoryNetwork>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  Bytes move = bytes(message("move")), finish = bytes(message("finish"));
};

TEST_F(PipeFixture, SendChecksTheLaneAndNeverWaits) {
  auto pipe = make();
  EXPECT_TRUE(pipe->send(move, true));
  EXPECT_FALSE(pipe->send(move, false)) << "motion bytes on the ordered flag";
  EXPECT_FALSE(pipe->send(finish, true)) << "ordered bytes on the motion flag";
  EXPECT_FALSE(pipe->send(bytes("{}"), false)) << "not a control message";
  for (int i = 1; i < 16; ++i) EXPECT_TRUE(pipe->send(move, true)) << i;
  EXPECT_FALSE(pipe->send(move, true)) << "the 17th motion message";
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(pipe->send(finish, false)) << i;
  EXPECT_FALSE(pipe->send(finish, false)) << "the 65th ordered message";
}

TEST_F(PipeFixture, SingleUseAndRefusedArguments) {
  const Bytes cert = make()->certificate();
  {
    auto pipe = make();
    EXPECT_FALSE(pipe->listen(cert, 2)) << "route 2";
    EXPECT_FALSE(pipe->listen(cert, 0));
    EXPECT_TRUE(pipe->listen(cert, 1)) << "a refused route leaves the pipe usable";
    EXPECT_FALSE(pipe->listen(cert, 1)) << "a second listen";
    EXPECT_FALSE(pipe->connect(cert, Addresses{"10.0.0.1"}, 4000, 1));
  }
  for (const Bytes& bad : {Bytes{}, Bytes(4097, 0x30)}) {
    auto pipe = make();
    EXPECT_FALSE(pipe->listen(bad, 1));
    EXPECT_FALSE(pipe->listen(cert, 1)) << "a bad certificate used the pipe up";
    EXPECT_FALSE(pipe->send(finish, false)) << "and closed its queues";
    EXPECT_EQ(next(*pipe), std::nullopt);
  }
}

TEST_F(PipeFixture, ConnectDialsTheFirstAddressOfTheRoute) {
  auto server = make();
  const auto port = server->listen(make()->certificate(), 1);
  ASSERT_TRUE(port);
  const Bytes cert = server->certificate();
  struct Row {
    Addresses addresses;
    std::uint16_t port;
    std::uint8_t route;
    std::optional<std::string> dialled;
  };
  const Row rows[] = {
      {{"8.8.8.8", "192.168.1.20"}, *port, 1, "192.168.1.20"},
      {{"8.8.8.8"}, *port, 1, std::nullopt},
      {{"192.168.1.20", "100.64.1.2", "fd7a:115c:a1e0::3"}, *port, 3, "100.64.1.2"},
      {{"192.168.1.20"}, *port, 3, std::nullopt},
      {{"192.168.1.20"}, 0, 1, std::nullopt},
      {{"192.168.1.20"}, *port, 2, std::nullopt},
      {{}, *port, 1, std::nullopt},
  };
  for (const auto& row : rows) {
    network->dialled.clear();
    auto pipe = make();
    EXPECT_EQ(pipe->connect(cert, row.addresses, row.port, row.route), row.dialled.has_value());
    if (row.dialled) {
      ASSERT_EQ(network->dialled.size(), 1u);
      EXPECT_EQ(network->dialled[0], asio::ip::make_address(*row.dialled));
    } else {
      EXPECT_TRUE(network->dialled.empty());
    }
  }
}

TEST_F(PipeFixture, APairCarriesBothLanesBothWays) {
  auto a = make(), b = make();
  ASSERT_TRUE(b->send(finish, false)) << "queued before the pipe starts";
  const auto port = a->listen(b->certificate(), 1);
  ASSERT_TRUE(port);
  ASSERT_TRUE(b->connect(a->certificate(), Addresses{"10.0.0.1"}, *port, 1));
  EXPECT_EQ(next(*a), kUp);
  EXPECT_EQ(next(*b), kUp);
  EXPECT_EQ(next(*a), (ControlPacket{false, finish}));

  ASSERT_TRUE(a->send(move, true));
  EXPECT_EQ(next(*b), (ControlPacket{true, move}));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a->send(bytes(message("key", i)), false));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(next(*b), (ControlPacket{false, bytes(message("key", i))}));

  // Closing one end ends the other.
  a->close();
  EXPECT_FALSE(a->send(finish, false));
  EXPECT_EQ(next(*a), std::nullopt);
  EXPECT_EQ(next(*b), std::nullopt);
  EXPECT_FALSE(b->send(finish, false));
}

TEST_F(PipeFixture, AcceptRefusesOtherAddressClassesAndIdentities) {
  auto server = make(), client = make(), stranger = make();
  const auto start = clock->now();
  const auto port = server->listen(client->certificate(), 3);
  ASSERT_TRUE(port);

  // From a local-network address on the overlay route: refused before any handshake.
  auto [lan_server, lan_client] = link_pair(client->certificate(), {});
  ASSERT_TRUE(network->offer(
      *port, std::make_shared<MemoryAttempt>(asio::ip::make_address("192.168.1.9"), std::move(lan_server))));
  // A handshake that never ends, then one that fails.
  ASSERT_TRUE(network->offer(*port, std::make_shared<MemoryAttempt>(asio::ip::make_address("100.64.0.7"), nullptr,
                                                                    MemoryAttempt::Mode::Hang)));
  ASSERT_TRUE(network->offer(*port, std::make_shared<MemoryAttempt>(asio::ip::make_address("100.64.0.7"), nullptr,
                                                                    MemoryAttempt::Mode::Fail)));
  // The right address class with another certificate: closed with "identity".
  auto [odd_server, odd_client] = link_pair(stranger->certificate(), {});
  const auto odd_closed = odd_server->closed;
  ASSERT_TRUE(network->offer(
      *port, std::make_shared<MemoryAttempt>(asio::ip::make_address("100.64.0.8"), std::move(odd_server))));
  // Then the peer, from the IPv4-mapped form of an overlay address.
  auto [good_server, good_client] = link_pair(client->certificate(), {});
  ASSERT_TRUE(network->offer(
      *port, std::make_shared<MemoryAttempt>(asio::ip::make_address("::ffff:100.64.0.9"), std::move(good_server))));

  // The hanging handshake is given 3 s (the search's 25 s run meanwhile).
  ASSERT_TRUE(wait_for_sleeper(*clock, start + kAcceptHandshakeBound));
  advance(*clock, std::chrono::milliseconds(3000));
  // The good peer's preamble brings the session up.
  ASSERT_TRUE(run(good_client->write(bytes("QVCTRL1"))));
  EXPECT_EQ(next(*server), kUp);
  {
    std::lock_guard lock(odd_closed->mutex);
    ASSERT_TRUE(odd_closed->value);
    EXPECT_EQ(*odd_closed->value, (std::pair<std::uint64_t, std::string>{0, "identity"}));
  }
  Bytes preamble(7);
  EXPECT_FALSE(run(lan_client->read_exact(preamble))) << "the refused attempt got nothing";
}

TEST_F(PipeFixture, TheSearchEndsAfterTwentyFiveSeconds) {
  auto server = make();
  const auto start = clock->now();
  ASSERT_TRUE(server->listen(make()->certificate(), 1));
  ASSERT_TRUE(wait_for_sleeper(*clock, start + kSearchBound));
  advance(*clock, std::chrono::milliseconds(24999));
  EXPECT_EQ(clock->next_deadline(), start + kSearchBound) << "still searching";
  advance(*clock, std::chrono::milliseconds(1));
  EXPECT_EQ(next(*server), std::nullopt);
  EXPECT_FALSE(server->send(finish, false));
}

TEST_F(PipeFixture, TheDialGivesUpAfterFourSeconds) {
  // A dial whose handshake never completes.
  struct HangingNetwork final : PipeNetwork {
    std::unique_ptr<PipeListener> listen(const PipeIdentity&, const PinnedVerifier&) override { return nullptr; }
    std::unique_ptr<PipeAttempt> dial(const PipeIdentity&, const PinnedVerifier&, const paths::Address& a,
                                      std::uint16_t) override {
      return std::make_unique<MemoryAttempt>(a, nullptr, MemoryAttempt::Mode::Hang);
    }
  };
  auto hanging = Pipe::create(std::make_shared<HangingNetwork>(), NetRuntime(runtime()->executor(), clock));
  const auto start = clock->now();
  ASSERT_TRUE(hanging->connect(make()->certificate(), Addresses{"10.9.9.9"}, 9, 1));
  ASSERT_TRUE(wait_for_sleeper(*clock, start + kDialHandshakeBound));
  advance(*clock, std::chrono::milliseconds(3999));
  EXPECT_EQ(clock->next_deadline(), start + kDialHandshakeBound);
  advance(*clock, std::chrono::milliseconds(1));
  EXPECT_EQ(next(*hanging), std::nullopt);
}

TEST_F(PipeFixture, CloseKeepsWhatWasReceivedAndEndsTheConnection) {
  auto a = make(), b = make();
  const auto port = a->listen(b->certificate(), 1);
  ASSERT_TRUE(b->connect(a->certificate(), Addresses{"10.0.0.1"}, *port, 1));
  EXPECT_EQ(next(*a), kUp);
  EXPECT_EQ(next(*b), kUp);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(b->send(bytes(message("key", i)), false));
  EXPECT_EQ(next(*a), (ControlPacket{false, bytes(message("key", 1))}));
  a->close();
  a->close();  // harmless
  EXPECT_FALSE(a->send(finish, false));
  // Whatever had reached a's queue is still delivered, in order, then nothing.
  int expected = 2;
  while (auto p = next(*a)) EXPECT_EQ(*p, (ControlPacket{false, bytes(message("key", expected++))}));
  EXPECT_LE(expected, 6);
  EXPECT_EQ(next(*b), std::nullopt) << "b's session ended with the connection";
  a.reset();
}

TEST_F(PipeFixture, DroppingAPipeClosesIt) {
  auto a = make(), b = make();
  const auto port = a->listen(b->certificate(), 1);
  ASSERT_TRUE(b->connect(a->certificate(), Addresses{"10.0.0.1"}, *port, 1));
  EXPECT_EQ(next(*b), kUp);
  a.reset();
  EXPECT_EQ(next(*b), std::nullopt);
  EXPECT_FALSE(b->send(finish, false));
}

}  // namespace
