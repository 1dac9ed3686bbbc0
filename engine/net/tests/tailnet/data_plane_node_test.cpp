// The data plane's node: making it (a bad key starts nothing), its sockets,
// status and channels, the advertised endpoints, a failed session cleared by
// the next map, closing any number of times, the listener slot and resume.
#include "brimlock_net/tailnet/data_plane_node.hpp"

#include "brimlock_net/tailnet/netmap.hpp"
#include "brimlock_net/transport/port.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Counts ends of a parked task (an abort unwinds it).
struct EndCount {
  int* ended;
  ~EndCount() { ++*ended; }
};

template <class Item>
boost::asio::awaitable<void> park(int* ended, async::QueueReceiver<Item>* keep, async::QueueReceiver<Item> rx) {
  EndCount count{ended};
  *keep = std::move(rx);
  co_await async::Runtime::current()->sleep(24h);
}

// A fake listener reply side.
struct NullReply final : transport::Reply {
  void reply(const transport::SocketAddr&, std::span<const std::uint8_t>) override {}
  void accepted(transport::Connection&) override {}
};

struct Fixture {
  brimlock::testing::PolledRuntime polled;
  int lanes_started = 0;
  int netcheck_started = 0;
  int ended = 0;
  int lan_refreshes = 0;
  std::vector<std::pair<std::uint16_t, bool>> derp_calls;
  std::vector<std::weak_ptr<DataPlaneNode>> host_way_nodes;
  std::vector<std::weak_ptr<transport::Reply>> replies;
  async::QueueReceiver<derp::DerpEvent> derp_rx;
  async::QueueReceiver<netcheck::StunReply> stun_rx;

  NodeHooks hooks() {
    NodeHooks h;
    h.start_lanes = [this](std::shared_ptr<DataPlaneNode>, async::QueueReceiver<derp::DerpEvent> rx) {
      ++lanes_started;
      return async::spawn(polled.runtime(), park(&ended, &derp_rx, std::move(rx)));
    };
    h.start_netcheck = [this](std::shared_ptr<DataPlaneNode>, async::QueueReceiver<netcheck::StunReply> rx) {
      ++netcheck_started;
      return async::spawn(polled.runtime(), park(&ended, &stun_rx, std::move(rx)));
    };
    h.derp_client = [this](DataPlaneNode&, std::uint16_t region, bool preferred) {
      derp_calls.emplace_back(region, preferred);
      return std::shared_ptr<derp::DerpHandle>();
    };
    h.refresh_lan = [this](DataPlaneNode&) { ++lan_refreshes; };
    h.host_way = [this](std::weak_ptr<DataPlaneNode> node) {
      host_way_nodes.push_back(node);
      auto reply = std::make_shared<NullReply>();
      replies.push_back(reply);
      return reply;
    };
    return h;
  }

  static keys::TailnetState record() {
    auto state = keys::TailnetState::create("http://127.0.0.1:9", "studio", "");
    state.login_name = "amy@example.com";
    state.ipv4 = ip::make_address_v4("100.64.0.1");
    return state;
  }

  std::shared_ptr<quic::UdpSocket> socket() { return transport::Port::make(nullptr, polled.runtime().shared_clock()); }

  std::shared_ptr<DataPlaneNode> node(keys::TailnetState state = record(), bool v4 = true, bool v6 = true) {
    auto made = DataPlaneNode::make(std::move(state), v4 ? socket() : nullptr, v6 ? socket() : nullptr, hooks());
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    polled.settle();
    return made ? *made : nullptr;
  }
};

control::PeerInfo peer_at(int byte, const char* address) {
  control::PeerInfo p;
  p.id = byte;
  p.node_key.fill(static_cast<std::uint8_t>(byte));
  p.hostname = "peer" + std::to_string(byte);
  p.ipv4 = ip::make_address_v4(address);
  p.online = true;
  return p;
}

control::SocketAddress at(const char* address, std::uint16_t port) {
  return {ip::make_address(address), port};
}

struct NodeCase {
  const char* name;
  std::function<void(Fixture&)> check;
};

const NodeCase kNodeCases[] = {
    {"a node key that is not 64 hex digits fails with the State error and starts no task",
     [](Fixture& f) {
       auto state = Fixture::record();
       state.node_key_hex = "abc";
       auto made = DataPlaneNode::make(std::move(state), f.socket(), f.socket(), f.hooks());
       ASSERT_FALSE(made);
       EXPECT_EQ(made.error().kind(), Error::Kind::State);
       EXPECT_NE(made.error().text().find("node_key"), std::string::npos) << made.error().text();
       EXPECT_EQ(f.lanes_started + f.netcheck_started, 0);
     }},
    {"both tasks start, each with its channel: DERP events 256, STUN replies 64",
     [](Fixture& f) {
       auto node = f.node();
       EXPECT_EQ(f.lanes_started, 1);
       EXPECT_EQ(f.netcheck_started, 1);
       auto events = node->derp_events();
       auto replies = node->stun_replies();
       int derp_taken = 0;
       for (;; ++derp_taken) {
         derp::DerpEvent e = derp::DerpClosed{1};
         if (events.try_send(e) != async::TrySend::Sent) break;
       }
       int stun_taken = 0;
       for (;; ++stun_taken) {
         netcheck::StunReply r;
         if (replies.try_send(r) != async::TrySend::Sent) break;
       }
       EXPECT_EQ(derp_taken, 256);
       EXPECT_EQ(stun_taken, 64);
       EXPECT_EQ(f.derp_rx.size(), 256u);
       EXPECT_EQ(f.stun_rx.size(), 64u);
       node->close();
     }},
    {"a node made without an IPv4 socket has an empty IPv4 slot",
     [](Fixture& f) {
       auto node = f.node(Fixture::record(), false, true);
       EXPECT_EQ(node->udp_socket(false), nullptr);
       EXPECT_NE(node->udp_socket(true), nullptr);
       node->close();
     }},
    {"right after new the status is not connected, no peers, no problem, the record's account and address",
     [](Fixture& f) {
       auto node = f.node();
       EXPECT_EQ(node->status(), (NodeStatus{std::nullopt, "amy@example.com", "100.64.0.1", 0, false}));
       auto bare = Fixture::record();
       bare.ipv4.reset();
       bare.login_name.clear();
       bare.tailnet_name = "example.org";
       auto other = f.node(bare);
       EXPECT_EQ(other->status(), (NodeStatus{std::nullopt, "example.org", "", 0, false}));
       node->close();
       other->close();
     }},
    {"KeyExpired after a failed session, cleared by the next applied map",
     [](Fixture& f) {
       auto node = f.node();
       netmap::set_status_problem(*node, Error::rejected(Problem::key_expired()));
       EXPECT_FALSE(node->status().connected);
       EXPECT_EQ(node->status().problem, Problem::key_expired());
       control::NetMapSnapshot snapshot;
       snapshot.peers[1] = peer_at(1, "100.64.0.2");
       node->apply_netmap_snapshot(snapshot);
       EXPECT_TRUE(node->status().connected);
       EXPECT_FALSE(node->status().problem);
       EXPECT_EQ(node->status().peers, 1u);
       node->close();
     }},
    {"has_peer_ip takes an address of the last map with blanks around it, never a host name",
     [](Fixture& f) {
       auto node = f.node();
       control::NetMapSnapshot snapshot;
       snapshot.peers[1] = peer_at(1, "100.64.0.7");
       snapshot.peers[1].ipv6 = ip::make_address_v6("fd7a:115c:a1e0::7");
       node->apply_netmap_snapshot(snapshot);
       EXPECT_TRUE(node->has_peer_ip("  100.64.0.7\t"));
       EXPECT_TRUE(node->has_peer_ip("fd7a:115c:a1e0::7"));
       EXPECT_FALSE(node->has_peer_ip("100.64.0.8"));
       EXPECT_FALSE(node->has_peer_ip("peer1"));
       node->close();
     }},
    {"advertised: LAN [a, b], mappings [b, c] give [(a, 1), (b, 1), (c, 2)]",
     [](Fixture& f) {
       auto node = f.node();
       const auto a = at("192.168.1.4", 41641);
       const auto b = at("10.0.0.2", 41641);
       const auto c = at("203.0.113.9", 5000);
       {
         auto overlay = node->lock_overlay();
         overlay->lan_endpoints = {a, b};
         overlay->mappings = {b, c};
         EXPECT_EQ(overlay->advertised(), (std::vector<control::Endpoint>{{a, 1}, {b, 1}, {c, 2}}));
       }
       node->close();
     }},
    {"close twice: closed, tasks aborted once, relays, flows and listener gone, peers, record and status kept",
     [](Fixture& f) {
       auto node = f.node();
       control::NetMapSnapshot snapshot;
       snapshot.peers[1] = peer_at(1, "100.64.0.2");
       node->apply_netmap_snapshot(snapshot);
       node->attach_listener(transport::Port::make(nullptr, f.polled.runtime().shared_clock()));
       auto relay = std::make_shared<int>(0);
       {
         auto overlay = node->lock_overlay();
         overlay->derp[2] = std::shared_ptr<derp::DerpHandle>(relay, nullptr);
         overlay->flows[41588] = Flow{false, ip::make_address("100.64.0.2"), {}, 0};
       }
       const auto status = node->status();
       auto closed = node->subscribe_closed();
       node->close();
       f.polled.settle();
       EXPECT_TRUE(node->is_closed());
       EXPECT_TRUE(closed.has_changed());
       EXPECT_EQ(f.ended, 2);
       EXPECT_EQ(node->udp_socket(false), nullptr);
       EXPECT_EQ(node->udp_socket(true), nullptr);
       EXPECT_EQ(relay.use_count(), 1) << "the DERP handle is released";
       EXPECT_EQ(node->lock_tasks()->size(), 0u);
       {
         auto overlay = node->lock_overlay();
         EXPECT_TRUE(overlay->flows.empty());
         EXPECT_FALSE(overlay->listener);
         EXPECT_EQ(overlay->peers.size(), 1u);
       }
       (void)closed.borrow_and_mark();
       node->close();
       f.polled.settle();
       EXPECT_TRUE(node->is_closed());
       EXPECT_TRUE(closed.has_changed()) << "every run wakes the closed watchers";
       EXPECT_EQ(f.ended, 2);
       EXPECT_EQ(node->status(), status);
       EXPECT_EQ(node->peers().size(), 1u);
     }},
    {"attach_listener a second time replaces the port and the reply side",
     [](Fixture& f) {
       auto node = f.node();
       auto first = transport::Port::make(nullptr, f.polled.runtime().shared_clock());
       auto second = transport::Port::make(nullptr, f.polled.runtime().shared_clock());
       node->attach_listener(first);
       node->attach_listener(second);
       ASSERT_EQ(f.replies.size(), 2u);
       EXPECT_TRUE(f.replies[0].expired()) << "the first reply side is released";
       EXPECT_FALSE(f.replies[1].expired());
       EXPECT_EQ(f.host_way_nodes[1].lock(), node) << "the reply side knows the node";
       {
         auto overlay = node->lock_overlay();
         ASSERT_TRUE(overlay->listener);
         EXPECT_EQ(overlay->listener->port.lock(), second);
         EXPECT_EQ(overlay->listener->reply, f.replies[1].lock());
       }
       second.reset();
       {
         auto overlay = node->lock_overlay();
         EXPECT_TRUE(overlay->listener->port.expired()) << "the port is kept weakly";
       }
       node->close();
       EXPECT_TRUE(f.replies[1].expired());
     }},
    {"state_json writes the record that maps merge into",
     [](Fixture& f) {
       auto node = f.node();
       control::NetMapSnapshot snapshot;
       snapshot.login_name = "bob@example.com";
       node->apply_netmap_snapshot(snapshot);
       auto back = keys::TailnetState::from_json(node->state_json());
       ASSERT_TRUE(back);
       EXPECT_EQ(back->login_name, "bob@example.com");
       node->close();
     }},
};

TEST(DataPlaneNode, EveryCaseHolds) {
  for (const auto& c : kNodeCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.check(f);
    f.polled.settle();
  }
}

// Resume makes the data plane's node through its factory: both tasks and the
// control session task in the list, the LAN read once.
boost::asio::awaitable<void> resume_into(std::string text, TailnetNode::Factory make,
                                         std::shared_ptr<TailnetNode>* out) {
  auto bind = [](bool) { return TailnetNode::UdpSocketRef(); };
  auto node = co_await TailnetNode::resume(text, make, bind);
  if (node) *out = *node;
}

TEST(DataPlaneNodeResume, ResumeStartsTheNodesTasksAndTheSession) {
  Fixture f;
  std::shared_ptr<TailnetNode> node;
  f.polled.run(resume_into(*Fixture::record().to_json(), DataPlaneNode::factory(f.hooks()), &node));
  ASSERT_TRUE(node);
  ASSERT_NE(std::dynamic_pointer_cast<DataPlaneNode>(node), nullptr);
  EXPECT_EQ(f.lan_refreshes, 1);
  EXPECT_EQ(f.lanes_started + f.netcheck_started, 2);
  EXPECT_EQ(node->lock_tasks()->size(), 3u);
  node->close();
  f.polled.settle();
  EXPECT_EQ(f.ended, 2);
}

}  // namespace
