// The overlay task on fake lane sockets whose receives fail on command, in
// virtual time: immediate and deferred rebinds and their back-off, the
// netcheck wake-up, the home relay's reconnection, and none after close.
#include "brimlock_net/tailnet/overlay.hpp"
#include "support/overlay_net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
using brimlock_net::tailnet::testing::addr;
using brimlock_net::tailnet::testing::FakeUdpSocket;
using brimlock_net::tailnet::testing::OverlayNet;

// The lane sockets the task binds, and when.
struct Binds {
  // Sockets the fixture started with are not in here, so made[0] is the first replacement.
  std::vector<std::shared_ptr<FakeUdpSocket>> made;
  std::vector<async::Duration> at;  // since the fixture's start
  std::vector<bool> v6;
  bool fail_each = false;  // each new socket fails its first receive
  // Set once the fixture exists; the times in at are measured from it.
  async::Instant start{};
};

// Runs the overlay task on sockets the case can make fail, and records each binding. The record is
// shared with the hook, so it lives as long as the node may still bind.
struct LaneNet {
  std::shared_ptr<Binds> binds = std::make_shared<Binds>();
  std::unique_ptr<OverlayNet> net;

  explicit LaneNet(bool no_v6 = false) {
    auto b = binds;
    NodeHooks hooks = overlay::node_hooks([b](bool v6) -> TailnetNode::UdpSocketRef {
      auto socket = std::make_shared<FakeUdpSocket>();
      // The error is queued before the task gets the socket, so its very first receive fails.
      if (b->fail_each) socket->put_error();
      b->made.push_back(socket);
      b->at.push_back(async::Runtime::current()->now() - b->start);
      b->v6.push_back(v6);
      return socket;
    });
    net = std::make_unique<OverlayNet>(std::move(hooks));
    // Before the task's first pass, which reads the sockets.
    if (no_v6) net->node->set_udp_socket(true, nullptr);
    binds->start = net->node->now();
  }
  // Closes the node and lets its tasks run to their end while the fixture and the record still
  // exist.
  ~LaneNet() {
    net->node->close();
    net->polled.settle();
  }
  OverlayNet& n() { return *net; }
  std::shared_ptr<FakeUdpSocket> socket(std::size_t i) { return binds->made.at(i); }
  // Looks at the IPv4 lane: whether this very socket is the one the node now sends through.
  bool published(const std::shared_ptr<FakeUdpSocket>& s) { return n().node->udp_socket(false) == s; }
};

// A listener that takes TCP connections and never answers: a relay
// connection to it stays open until a bound in virtual time.
struct Mute {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  // Binds to port 0 on loopback and asks the system which port it got, so parallel runs do not
  // collide.
  Mute() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Mute() { ::close(fd); }
};

// Points region 1, the home region, at the silent listener, so a reconnection opens there and
// stays pending instead of failing at once.
void mute_home(OverlayNet& n, const Mute& mute) {
  derp::DerpNode node;
  node.host_name = "derp.test";
  node.ipv4 = "127.0.0.1";
  node.derp_port = mute.port;
  derp::DerpRegion region;
  region.region_id = 1;
  region.nodes = {node};
  auto overlay = n.node->lock_overlay();
  overlay->derp_map.regions[1] = region;
}

// Reports the end of a region's connection as an event and lets the overlay handle it before
// returning.
void closed_event(OverlayNet& n, std::uint16_t region) {
  derp::DerpEvent e = derp::DerpClosed{region};
  (void)n.node->derp_events().try_send(e);
  n.polled.settle();
}

// Returns null when the region has no entry. The shared pointer is a copy, so the caller can use
// it after the lock is released.
std::shared_ptr<derp::DerpHandle> handle(OverlayNet& n, std::uint16_t region) {
  auto overlay = n.node->lock_overlay();
  const auto found = overlay->derp.find(region);
  return found == overlay->derp.end() ? nullptr : found->second;
}

struct LaneCase {
  const char* name;
  std::function<void(LaneNet&)> check;
  bool no_v6 = false;
};

const LaneCase kLanes[] = {
    {"a datagram reaches the demultiplexer",
     [](LaneNet& l) {
       brimlock::Bytes stun = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 1,    2,    3,
                               4,    5,    6,    7,    8,    9,    10,   11,   12,   0x00, 0x20,
                               0x00, 0x08, 0x00, 0x01, 0x21, 0x12, 0xe1, 0x21, 0xc0, 0x43};
       // The datagram enters through the lane socket here, so the receive loop is tested along
       // with the demultiplexer.
       l.n().v4->put(addr("198.51.100.1", 3478), stun);
       l.n().polled.settle();
       EXPECT_TRUE(l.n().stun.try_receive());
     }},
    {"the first failure rebinds at once; one within 2 s of that waits 1 s; a retry keeps the back-off",
     [](LaneNet& l) {
       auto& n = l.n();
       (void)n.node->network_changed().try_take();
       n.v4->put_error();
       n.polled.settle();
       // Virtual time has not moved since the failure, so this binding happened without a wait.
       ASSERT_EQ(l.binds->made.size(), 1u);
       EXPECT_TRUE(l.published(l.socket(0)));
       EXPECT_TRUE(n.node->network_changed().try_take());
       // Fails at the same virtual instant as the rebind, well within the 2 s, so this time the
       // task must wait.
       l.socket(0)->put_error();
       n.polled.settle();
       EXPECT_EQ(l.binds->made.size(), 1u);
       EXPECT_FALSE(n.node->udp_socket(false));  // sends of that family are dropped meanwhile
       // Stops one millisecond short of the 1 s wait, and the next step completes it; together
       // they pin the delay from both sides.
       n.polled.advance(999ms);
       EXPECT_EQ(l.binds->made.size(), 1u);
       n.polled.advance(1ms);
       ASSERT_EQ(l.binds->made.size(), 2u);
       EXPECT_TRUE(l.published(l.socket(1)));
       // The retry's socket fails at once: the back-off it kept is 2 s.
       l.socket(1)->put_error();
       n.polled.advance(1999ms);
       EXPECT_EQ(l.binds->made.size(), 2u);
       n.polled.advance(1ms);
       ASSERT_EQ(l.binds->made.size(), 3u);
       // A datagram in between brings it back to 1 s.
       l.socket(2)->put(addr("198.51.100.1", 1), {1, 2, 3});
       n.polled.settle();
       l.socket(2)->put_error();
       // Had the back-off not been reset by the datagram, this second would be too short for a
       // fourth socket.
       n.polled.advance(1s);
       EXPECT_EQ(l.binds->made.size(), 4u);
     }},
    {"failures right after each binding wait 1, 2, 4, 8, 15, then 15 s",
     [](LaneNet& l) {
       auto& n = l.n();
       // Set before the first error, so that every replacement fails too and no datagram ever
       // resets the back-off.
       l.binds->fail_each = true;
       n.v4->put_error();
       n.polled.advance(46s);
       // The running sums of the waits: 0, then 1, 1+2=3, 3+4=7, 7+8=15, 15+15=30 and 30+15=45.
       // The 46 s above end before the next one at 60.
       const std::vector<async::Duration> want{0s, 1s, 3s, 7s, 15s, 30s, 45s};
       EXPECT_EQ(l.binds->at, want);
       for (const bool v6 : l.binds->v6) EXPECT_FALSE(v6);
     }},
    {"a lane that had no socket at the start is never bound; the other works",
     [](LaneNet& l) {
       auto& n = l.n();
       n.v4->put_error();
       n.polled.advance(5s);
       // The failure rebinds the IPv4 lane once, and the missing IPv6 lane is not taken for a
       // failed one.
       ASSERT_EQ(l.binds->v6.size(), 1u);
       EXPECT_FALSE(l.binds->v6[0]);
       EXPECT_FALSE(n.node->udp_socket(true));
     },
     true},
    {"the home relay's end reconnects it once, 2 s later, as preferred",
     [](LaneNet& l) {
       auto& n = l.n();
       Mute mute;
       mute_home(n, mute);
       // The handle must be closed before the event is sent: an open one is taken for a newer
       // connection and kept, as the next case shows.
       n.relays[1].close();  // the home connection ended
       closed_event(n, 1);
       EXPECT_FALSE(handle(n, 1));
       n.polled.advance(1900ms);
       EXPECT_FALSE(handle(n, 1));
       n.polled.advance(100ms);
       const auto fresh = handle(n, 1);
       ASSERT_TRUE(fresh);
       // The listener accepts and stays silent, so the new handle is still connecting and counts
       // as open.
       EXPECT_FALSE(fresh->is_closed());
       n.polled.advance(2s);
       // Two more seconds bring no second attempt; the handle is the same object.
       EXPECT_EQ(handle(n, 1), fresh);
     }},
    {"a newer open handle for the region stays; a non-home region is only removed",
     [](LaneNet& l) {
       auto& n = l.n();
       const auto open = handle(n, 1);
       // The event speaks of an earlier connection while the current handle is open, so it must
       // neither remove nor replace it.
       closed_event(n, 1);
       n.polled.advance(3s);
       EXPECT_EQ(handle(n, 1), open);
       n.relay(5);
       n.relays[5].close();
       closed_event(n, 5);
       EXPECT_FALSE(handle(n, 5));
       // Goes past the 2 s after which a home region would have been reconnected.
       n.polled.advance(3s);
       EXPECT_FALSE(handle(n, 5));
     }},
    {"no reconnection for a node closed while the reconnection sleeps",
     [](LaneNet& l) {
       auto& n = l.n();
       Mute mute;
       mute_home(n, mute);
       n.relays[1].close();
       closed_event(n, 1);
       // The reconnection is already waiting out its 2 s here, so it has to notice the closing
       // when it wakes.
       n.node->close();
       n.polled.advance(3s);
       EXPECT_FALSE(handle(n, 1));
       EXPECT_TRUE(n.node->lock_overlay()->derp.empty());
     }},
};

TEST(OverlayLanes, RebindsBackOffAndTheHomeRelay) {
  for (const auto& c : kLanes) {
    SCOPED_TRACE(c.name);
    LaneNet lanes(c.no_v6);
    ASSERT_TRUE(lanes.net->node);
    // Lets the task make its first pass and start receiving before a case injects errors or
    // datagrams.
    lanes.net->polled.settle();
    c.check(lanes);
  }
}

}  // namespace
