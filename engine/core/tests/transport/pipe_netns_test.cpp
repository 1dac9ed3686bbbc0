// The control pipe over real QUIC between two network namespaces: route 1
// over a 10.x link, route 3 over a 100.64.x link.
#include <gtest/gtest.h>

#include "brimlock_core/transport/pipe.hpp"
#include "engine_testing/memory_network.hpp"
#include "testing/NetnsPair.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace {

using namespace brimlock::testing;
using Addresses = std::vector<std::string>;

const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
Bytes message(const std::string& action, int n = 0) {
  return bytes(R"({"session":")" + kId + R"(","region":")" + kId + R"(","action":{")" + action + R"(":{"n":)" +
               std::to_string(n) + "}}}");
}
const ControlPacket kUp{false, {}};

std::optional<ControlPacket> next(Pipe& pipe) {
  return run(pipe.receive());
}

struct NetnsFixture : ::testing::Test {
  void SetUp() override {
    if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
    net = std::make_unique<NetnsPair>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(net->ok());
  }
  std::unique_ptr<NetnsPair> net;
};

TEST_F(NetnsFixture, BothRoutesCarryBothLanes) {
  struct Route {
    std::uint8_t code;
    std::string listener_address;
  };
  for (const Route& route : {Route{1, net->local_a}, Route{3, net->overlay_a}}) {
    auto a = Pipe::create(), b = Pipe::create();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(b->send(message("finish"), false)) << "queued before the pipe starts";
    const auto port = net->in_a([&] { return a->listen(b->certificate(), route.code); });
    ASSERT_TRUE(port) << int(route.code);
    ASSERT_TRUE(
        net->in_b([&] { return b->connect(a->certificate(), Addresses{route.listener_address}, *port, route.code); }));
    EXPECT_EQ(next(*a), kUp);
    EXPECT_EQ(next(*b), kUp);
    EXPECT_EQ(next(*a), (ControlPacket{false, message("finish")}));

    for (int i = 0; i < 20; ++i) ASSERT_TRUE(a->send(message("key", i), false));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(next(*b), (ControlPacket{false, message("key", i)}));
    // Datagrams may be lost in principle; on a quiet veth link they arrive.
    ASSERT_TRUE(b->send(message("move", 1), true));
    EXPECT_EQ(next(*a), (ControlPacket{true, message("move", 1)}));
    ASSERT_TRUE(a->send(message("hover", 2), true));
    EXPECT_EQ(next(*b), (ControlPacket{true, message("hover", 2)}));

    b->close();
    EXPECT_EQ(next(*a), std::nullopt) << "the peer's close ends the pipe";
  }
}

TEST_F(NetnsFixture, AWrongCertificateIsRefusedAndTheSearchGoesOn) {
  auto a = Pipe::create(), b = Pipe::create(), stranger = Pipe::create();
  const auto port = net->in_a([&] { return a->listen(b->certificate(), 1); });
  ASSERT_TRUE(port);
  // The stranger presents its own certificate: the handshake fails at a.
  ASSERT_TRUE(net->in_b([&] { return stranger->connect(a->certificate(), Addresses{net->local_a}, *port, 1); }));
  EXPECT_EQ(next(*stranger), std::nullopt);
  // A dial that pins another certificate than a's fails at the dialer.
  auto pinned_wrong = Pipe::create();
  ASSERT_TRUE(net->in_b([&] { return pinned_wrong->connect(b->certificate(), Addresses{net->local_a}, *port, 1); }));
  EXPECT_EQ(next(*pinned_wrong), std::nullopt);
  // The right peer still gets through.
  ASSERT_TRUE(net->in_b([&] { return b->connect(a->certificate(), Addresses{net->local_a}, *port, 1); }));
  EXPECT_EQ(next(*a), kUp);
  EXPECT_EQ(next(*b), kUp);
}

// A raw QUIC peer in namespace b with `identity`, pinning `peer`: dials,
// completes the handshake (bounded by 4 s), opens the stream and writes
// `preamble`. Nothing when any step fails.
std::unique_ptr<PipeLink> raw_peer(NetnsPair& net, const PipeIdentity& identity, const Bytes& peer,
                                   const std::string& address, std::uint16_t port, std::string_view preamble) {
  using namespace asio::experimental::awaitable_operators;
  const auto verifier = PinnedVerifier::make(peer);
  if (!verifier) return nullptr;
  auto attempt = net.in_b([&] {
    NetRuntime::Enter entered(runtime()->net());
    return quic_pipe_network()->dial(identity, *verifier, asio::ip::make_address(address), port);
  });
  if (!attempt) return nullptr;
  return run([](PipeAttempt& a, std::string_view first) -> asio::awaitable<std::unique_ptr<PipeLink>> {
    std::unique_ptr<PipeLink> link;
    auto hs = [&]() -> asio::awaitable<void> {
      try {
        link = co_await a.handshake();
      } catch (...) {
      }
    };
    co_await (hs() || sleep_for(*brimlock_net::async::steady_clock(), std::chrono::milliseconds(4000)));
    // (No co_await inside a short-circuit expression: GCC evaluates it regardless.)
    if (!link) co_return nullptr;
    if (!co_await link->open_stream(Side::Connecting)) co_return nullptr;
    if (!co_await link->write(bytes(first))) co_return nullptr;
    co_return link;
  }(*attempt, preamble));
}

TEST_F(NetnsFixture, AnAttemptFromAnotherAddressClassIsRefused) {
  auto a = Pipe::create();
  const auto id = PipeIdentity::generate();
  ASSERT_TRUE(a && id);
  // a waits on the overlay route; the peer first comes over the local link.
  const auto port = net->in_a([&] { return a->listen(id->certificate, 3); });
  ASSERT_TRUE(port);
  // The endpoint's QUIC handshake may finish on the dialer's side before the
  // listener looks at the address; either way the connection is closed and
  // never gets a preamble.
  if (auto refused = raw_peer(*net, *id, a->certificate(), net->local_a, *port, "QVCTRL1")) {
    Bytes preamble(7);
    EXPECT_FALSE(run(refused->read_exact(preamble)));
  }
  // The same peer over the overlay link is accepted.
  const auto right = raw_peer(*net, *id, a->certificate(), net->overlay_a, *port, "QVCTRL1");
  ASSERT_TRUE(right);
  EXPECT_EQ(next(*a), kUp);
}

TEST_F(NetnsFixture, ABadPreambleEndsThePipe) {
  auto a = Pipe::create();
  const auto id = PipeIdentity::generate();
  ASSERT_TRUE(a && id);
  const auto port = net->in_a([&] { return a->listen(id->certificate, 1); });
  ASSERT_TRUE(port);
  auto link = raw_peer(*net, *id, a->certificate(), net->local_a, *port, "QVCTRL2");
  ASSERT_TRUE(link);
  EXPECT_EQ(next(*a), std::nullopt) << "no packet, not even the up signal";
  // The listener closed the connection (its own preamble, written first,
  // may be lost with it).
  Bytes rest(8);
  EXPECT_FALSE(run(link->read_exact(rest)));
}

}  // namespace
