// The UDP port: learned ways back, their expiry, sending by way or by the
// listener's own socket, and the bounded inbound queue.

#include "brimlock_net/transport/port.hpp"
#include "brimlock_net/async/virtual_clock.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <vector>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;

// Ports are driven here without a real socket: one fake records what goes out by a learned way,
// the other what goes out by the listener's own socket. Comparing the two records shows which
// route a transmit took. Time comes from a virtual clock that the tests set by hand, so the age of
// a way is exact to the millisecond. The last test leaves the port aside and checks the hash and
// equality of socket addresses directly.
SocketAddr addr(const char* ip, std::uint16_t port) {
  return {boost::asio::ip::make_address(ip), port};
}

// Keeps the destination and size of each piece, which is enough to check how a transmit was cut;
// the contents are not compared.
struct RecordingReply : Reply {
  std::vector<std::pair<SocketAddr, std::size_t>> sent;
  void reply(const SocketAddr& to, std::span<const std::uint8_t> bytes) override {
    sent.emplace_back(to, bytes.size());
  }
  void accepted(Connection&) override {}
};

// Its answers differ on purpose from those of a port without a socket (1 segment, may fragment),
// so a test can tell that a question was passed on to it.
struct RecordingSocket : quic::UdpSocket {
  std::vector<std::size_t> sent;
  SocketAddr local_addr() const override { return addr("127.0.0.1", 4000); }
  bool may_fragment() const override { return false; }
  std::size_t max_receive_segments() const override { return 4; }
  std::size_t max_transmit_segments() const override { return 8; }
  // A default error_code means success. The size noted is that of the whole transmit, whatever its
  // segment size.
  boost::system::error_code try_send(const quic::Transmit& t) override {
    sent.push_back(t.contents.size());
    return {};
  }
  boost::asio::awaitable<void> writable() override { co_return; }
  // Returns nothing and leaves the error code untouched, so inbound datagrams in these tests come
  // solely through Port::receive.
  std::optional<quic::RecvMeta> try_receive(std::span<std::uint8_t>, boost::system::error_code&) override {
    return std::nullopt;
  }
  boost::asio::awaitable<void> readable() override { co_return; }
};

struct PortTest : ::testing::Test {
  std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
  // Sends take a prefix of this buffer, so a test may ask for 3,000 bytes at most.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3000, 7);

  // Leaving out the segment size asks for one uncut datagram. An error_code reads as false on
  // success, hence the EXPECT_FALSE around the calls.
  boost::system::error_code send(Port& port, const SocketAddr& to, std::size_t n,
                                 std::optional<std::size_t> segment = {}) {
    return port.try_send({to, std::span(bytes).subspan(0, n), segment});
  }
};

TEST_F(PortTest, WithoutASocketItStandsForTheVirtualAddressAndSendsNowhere) {
  auto port = Port::make(nullptr, clock);
  EXPECT_EQ(port->local_addr(), SocketAddr(boost::asio::ip::address_v6::any(), 5988));
  EXPECT_TRUE(port->may_fragment());
  EXPECT_EQ(port->max_receive_segments(), 1u);
  EXPECT_EQ(port->max_transmit_segments(), 1u);
  EXPECT_FALSE(send(*port, addr("10.0.0.1", 1), 100));  // success, nothing sent
  auto inner = std::make_shared<RecordingSocket>();
  auto with_socket = Port::make(inner, clock);
  EXPECT_EQ(with_socket->local_addr(), inner->local_addr());
  EXPECT_FALSE(with_socket->may_fragment());
  EXPECT_EQ(with_socket->max_transmit_segments(), 8u);
}

TEST_F(PortTest, LearnedWaysAreRefreshedReplacedAndClosed) {
  auto inner = std::make_shared<RecordingSocket>();
  auto port = Port::make(inner, clock);
  auto first = std::make_shared<RecordingReply>();
  auto second = std::make_shared<RecordingReply>();
  const auto peer = addr("10.0.0.1", 9);

  port->learn(first, peer);
  // Learning the same way for the same address again refreshes the entry instead of adding a
  // second one.
  port->learn(first, peer);
  EXPECT_EQ(port->learned(), 1u);
  EXPECT_EQ(port->way(peer), first);

  // The weak pointer shows whether the port still holds the replaced way. The test's own reference
  // must be reset before the check, or it alone would keep the object alive.
  std::weak_ptr<RecordingReply> released = first;
  port->learn(second, peer);
  first.reset();
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(port->way(peer), second);

  // A transmit cut into segments reaches the way piece by piece.
  EXPECT_FALSE(send(*port, peer, 3000, 1200));
  // 3,000 bytes cut at 1,200 give 1,200 + 1,200 + 600; the last piece carries the remainder.
  EXPECT_EQ(second->sent, (std::vector<std::pair<SocketAddr, std::size_t>>{{peer, 1200}, {peer, 1200}, {peer, 600}}));
  EXPECT_TRUE(inner->sent.empty());

  port->close(addr("10.0.0.2", 9));  // nothing learned there: nothing happens
  EXPECT_EQ(port->learned(), 1u);
  port->close(peer);
  // With the way closed, the same peer is reached through the listener's socket again.
  EXPECT_FALSE(send(*port, peer, 500));
  EXPECT_EQ(inner->sent, std::vector<std::size_t>{500});
}

TEST_F(PortTest, WaysUnseenFor120SecondsGoWhenAnotherIsLearned) {
  auto port = Port::make(nullptr, clock);
  auto reply = std::make_shared<RecordingReply>();
  const async::Instant start = clock->now();
  port->learn(reply, addr("10.0.0.1", 1));
  clock->set(start + 1ms);
  port->learn(reply, addr("10.0.0.2", 2));
  // Set from the start and not added to the last step, so the two ages fall on either side of the
  // limit: exactly 120,000 ms is already too old.
  clock->set(start + 120'000ms);
  port->learn(reply, addr("10.0.0.3", 3));  // the first is 120,000 ms old, the second 119,999
  EXPECT_FALSE(port->way(addr("10.0.0.1", 1)));
  EXPECT_TRUE(port->way(addr("10.0.0.2", 2)));
  EXPECT_EQ(port->learned(), 2u);
}

TEST_F(PortTest, TheInboundQueueHolds256AndHandsOverOneDatagramCutToTheBuffer) {
  auto port = Port::make(nullptr, clock);
  auto reply = std::make_shared<RecordingReply>();
  for (int i = 0; i < 257; ++i) {
    // A different source port per datagram makes each one a peer of its own: 1000 for the first,
    // 1256 for the 257th, which finds the queue full.
    port->receive(
        reply, {addr("10.0.0.1", static_cast<std::uint16_t>(1000 + i)), wire::Bytes::copy(std::string(100, 'x')), {}});
  }
  EXPECT_TRUE(port->way(addr("10.0.0.1", 1256)));  // learned although its datagram was dropped
  std::array<std::uint8_t, 40> small{};
  boost::system::error_code ec;
  auto first = port->try_receive(small, ec);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, addr("10.0.0.1", 1000));
  EXPECT_EQ(first->length, 40u);
  // A stride equal to the length marks a single datagram, not several joined ones.
  EXPECT_EQ(first->stride, 40u);
  std::array<std::uint8_t, 1500> big{};
  // Starts at 1 for the datagram already taken above. A total of 256 also shows that the 60 bytes
  // cut off by the small buffer are not handed out later.
  int count = 1;
  while (port->try_receive(big, ec)) ++count;
  EXPECT_EQ(count, 256);
}

TEST(SocketAddrKeyTest, Ipv6KeysIncludeFlowAndScope) {
  SocketAddrEqual eq;
  SocketAddrHash hash;
  auto a = addr("fe80::1", 5);
  auto b = a;
  EXPECT_TRUE(eq(a, b));
  EXPECT_EQ(hash(a), hash(b));
  // Asio offers no setter for the flow information, so it is written into the native address,
  // which is a sockaddr_in6 because the address is IPv6.
  reinterpret_cast<sockaddr_in6*>(b.data())->sin6_flowinfo = 7;
  EXPECT_FALSE(eq(a, b));
  // The "%1" suffix sets the scope id to 1, while the first address has none.
  auto scoped = SocketAddr(boost::asio::ip::make_address("fe80::1%1"), 5);
  EXPECT_FALSE(eq(a, scoped));
  EXPECT_FALSE(eq(addr("10.0.0.1", 5), addr("10.0.0.1", 6)));
}

}  // namespace
}  // namespace brimlock_net::transport
