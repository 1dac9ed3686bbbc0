// Our WireGuard against wireguard-go. In namespace a, wireguard-go on a TUN
// device at 100.64.0.2 configured with `wg`; in b, our harness (a WgPeer,
// inner packets, a UDP socket) at 100.64.0.1 inside the tunnel.
#include "engine_testing/wg_harness.hpp"

#include "brimlock_net/async/virtual_clock.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <format>
#include <thread>

namespace {

using namespace brimlock_net::tailnet;
using boost::asio::ip::make_address;
using brimlock::testing::NetnsPair;
using brimlock::testing::WgHarness;
using brimlock::testing::WireGuardGo;
using Endpoint = boost::asio::ip::udp::endpoint;

constexpr std::uint16_t kWgPort = 51820;
const Endpoint kSelf{make_address("100.64.0.1"), 41588};
const Endpoint kBeside{make_address("100.64.0.2"), 9000};

struct Node {
  NetnsPair pair;
  keys::PrivateKey ours = keys::PrivateKey::generate();
  keys::PrivateKey theirs = keys::PrivateKey::generate();
  std::shared_ptr<brimlock_net::async::VirtualClock> clock = std::make_shared<brimlock_net::async::VirtualClock>();
  std::unique_ptr<WireGuardGo> device;
  std::unique_ptr<WgHarness> harness;

  explicit Node(const std::string& tag) : pair(tag) {
    if (!pair.ok()) return;
    device = std::make_unique<WireGuardGo>(pair, true, std::format("wg{}{}", tag.substr(2, 2), ::getpid() % 100000),
                                           "100.64.0.2", kWgPort, theirs);
    harness = pair.in_b([&] {
      return std::make_unique<WgHarness>(ours, theirs.public_key(), Endpoint(make_address(pair.local_b), 0), kSelf,
                                         clock);
    });
    harness->set_endpoint(Endpoint(make_address(pair.local_a), kWgPort));
    device_ok =
        device->ok() && harness->ok() &&
        device->add_peer(ours.public_key(), "100.64.0.1/32", std::format("{}:{}", pair.local_b, harness->port()));
  }
  bool device_ok = false;
};

// A UDP socket in namespace a beside wireguard-go, bound to its tunnel address.
int socket_beside(NetnsPair& pair) {
  return pair.in_a([] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kBeside.port());
    address.sin_addr.s_addr = htonl(kBeside.address().to_v4().to_uint());
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
  });
}

bool skip_reason(std::string& why) {
  if (!NetnsPair::available())
    why = "needs root and ip netns";
  else if (!WireGuardGo::available())
    why = "needs wireguard-go, wg and /dev/net/tun";
  return !why.empty();
}

// What arrives at the socket beside wireguard-go, with where it came from.
std::optional<std::pair<std::string, Endpoint>> read_beside(int fd, WgHarness& harness) {
  // The harness must keep answering (the handshake response comes to it)
  // while the socket waits.
  std::atomic<bool> done = false;
  std::thread pump([&] {
    while (!done) harness.receive(std::chrono::milliseconds(50));
  });
  char buffer[2048];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const auto n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  done = true;
  pump.join();
  if (n < 0) return std::nullopt;
  return std::pair{std::string(buffer, static_cast<std::size_t>(n)),
                   Endpoint(boost::asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port))};
}

brimlock::Bytes text(std::string_view s) {
  return brimlock::Bytes(s.begin(), s.end());
}

TEST(TailnetWireGuardNetns, WeInitiateAndRekey) {
  std::string why;
  if (skip_reason(why)) GTEST_SKIP() << why;
  Node s("wgours");
  ASSERT_TRUE(s.device_ok);
  const int beside = socket_beside(s.pair);
  ASSERT_GE(beside, 0);

  // Our first send starts the handshake; the payload follows it.
  ASSERT_TRUE(s.harness->send(kBeside, text("hello through the tunnel")));
  auto got = read_beside(beside, *s.harness);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "hello through the tunnel");
  EXPECT_EQ(got->second, kSelf);  // the inner source address and port, as we built them
  const auto first_session = s.harness->peer().current()->local_index();

  // And back: wireguard-go seals the answer for us.
  const std::string answer = "answer from beside wireguard-go";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSelf.port());
  to.sin_addr.s_addr = htonl(kSelf.address().to_v4().to_uint());
  ASSERT_EQ(::sendto(beside, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(answer.size()));
  const auto back = s.harness->receive(std::chrono::seconds(5));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->payload.begin(), back->payload.end()), answer);
  EXPECT_EQ(back->source, kBeside);
  EXPECT_EQ(back->destination, kSelf);

  // Our clock moves 120 s on: the next send goes on the old session and
  // starts a new handshake; data keeps flowing on the new one.
  s.clock->set(s.clock->now() + std::chrono::seconds(121));
  ASSERT_TRUE(s.harness->send(kBeside, text("rekeying")));
  got = read_beside(beside, *s.harness);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "rekeying");
  for (int i = 0; i < 50 && s.harness->peer().current()->local_index() == first_session; ++i) {
    s.harness->receive(std::chrono::milliseconds(100));
  }
  EXPECT_NE(s.harness->peer().current()->local_index(), first_session);
  for (int i = 0; i < 3; ++i) {
    const std::string message = std::format("after the rekey {}", i);
    ASSERT_TRUE(s.harness->send(kBeside, text(message)));
    got = read_beside(beside, *s.harness);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->first, message);
  }
  EXPECT_EQ(s.harness->refused(), 0);
  ::close(beside);
}

TEST(TailnetWireGuardNetns, WireGuardGoInitiatesAndPingIsAnswered) {
  std::string why;
  if (skip_reason(why)) GTEST_SKIP() << why;
  Node s("wgtheirs");
  ASSERT_TRUE(s.device_ok);
  std::atomic<bool> done = false;
  std::thread answering([&] {
    while (!done) s.harness->receive(std::chrono::milliseconds(50));
  });
  const int status =
      std::system(std::format("ip netns exec {} ping -c 3 -i 0.2 -W 3 100.64.0.1 >/dev/null", s.pair.name_a()).c_str());
  done = true;
  answering.join();
  EXPECT_EQ(status, 0);
  // wireguard-go began: our session came from answering it.
  ASSERT_NE(s.harness->peer().current(), nullptr);
  EXPECT_EQ(s.harness->peer().pending_index(), std::nullopt);
  EXPECT_EQ(s.harness->refused(), 0);
}

}  // namespace
