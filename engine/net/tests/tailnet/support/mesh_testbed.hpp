#pragma once
// Two (or more) overlay nodes as a user would have them: the test DERP relay
// and the test coordination server serving a live map that names the relay
// as region 7, and nodes logged in there with an auth key and resumed, each
// with its lane sockets (and its interface listing) in a network namespace
// of the test's while its control and relay connections stay on this
// process's loopback.
//
//   brimlock::testing::NetnsPair pair("mesh");
//   tailnet::testing::MeshTestbed bed;
//   brimlock::testing::LiveRuntime live;
//   auto a = bed.node(live, "studio", tailnet::testing::inside_a(pair));
//   auto b = bed.node(live, "phone", tailnet::testing::inside_b(pair));
//   bed.await_meeting(*a, *b);   // each has the other's endpoints, both relay
//
// Link brimlock::tailnet_test_support for the include path and the scripts.

#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/tailnet/login.hpp"
#include "brimlock_net/tailnet/netcheck.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "brimlock_net/transport/ice/interfaces.hpp"
#include "engine_testing/runtime.hpp"
#include "support/control_server.hpp"
#include "support/derp_relay.hpp"
#include "testing/NetnsPair.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brimlock_net::tailnet::testing {

// Runs a body on a thread inside a node's namespace.
using Inside = std::function<void(const std::function<void()>&)>;

inline Inside inside_a(brimlock::testing::NetnsPair& pair) {
  return [&pair](const std::function<void()>& body) {
    pair.in_a([&] {
      body();
      return true;
    });
  };
}
inline Inside inside_b(brimlock::testing::NetnsPair& pair) {
  return [&pair](const std::function<void()>& body) {
    pair.in_b([&] {
      body();
      return true;
    });
  };
}

// Polls `done` every 20 ms (real time: the servers are other processes).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class MeshTestbed {
 public:
  static constexpr std::uint16_t kRegion = 7;

  MeshTestbed() : control_(script(relay_)) {}

  bool started() const { return relay_.started() && control_.started(); }
  DerpRelay& relay() { return relay_; }
  ControlServer& control() { return control_; }

  // Logs `hostname` in with an auth key and resumes its node on `live`;
  // nothing when either step fails. The node's lane sockets are made by
  // `inside`'s thread, and so is its interface listing (LAN endpoints).
  std::shared_ptr<DataPlaneNode> node(brimlock::testing::LiveRuntime& live, const std::string& hostname,
                                      Inside inside) {
    auto state = live.run(login::login_with_auth_key(hostname, "", "tskey-auth-test", control_.url(false)));
    if (!state) return nullptr;
    const auto executor = live.runtime().executor();
    const TailnetNode::LaneBinder bind = [executor, inside](bool v6) {
      TailnetNode::UdpSocketRef made;
      inside([&] {
        boost::system::error_code ec;
        const quic::SocketAddr any = v6 ? quic::SocketAddr(boost::asio::ip::address_v6::any(), 0)
                                        : quic::SocketAddr(boost::asio::ip::address_v4::any(), 0);
        auto socket = quic::AsioUdpSocket::bind(executor, any, ec, quic::UdpOffload{false, false});
        if (!ec) made = std::move(socket);
      });
      return made;
    };
    const netcheck::Interfaces listing = [inside] {
      std::optional<std::vector<transport::ice::InterfaceAddress>> listed;
      inside([&] { listed = transport::ice::list_interfaces(); });
      return listed;
    };
    auto hooks = overlay::node_hooks(bind);
    hooks.refresh_lan = [listing](DataPlaneNode& n) { (void)netcheck::refresh_lan_from(n, listing()); };
    hooks.start_netcheck = [listing](std::shared_ptr<DataPlaneNode> n,
                                     async::QueueReceiver<netcheck::StunReply> replies) {
      const auto runtime = async::Runtime::current();
      if (!runtime) return async::Task();
      return async::spawn(*runtime, netcheck::run(std::move(n), std::move(replies), listing));
    };
    auto resumed = live.run(TailnetNode::resume(*state, DataPlaneNode::factory(std::move(hooks)), bind));
    if (!resumed) return nullptr;
    return std::dynamic_pointer_cast<DataPlaneNode>(*resumed);
  }

  // Until each node has the other as a peer with endpoints and both are
  // connected to the relay.
  bool await_meeting(DataPlaneNode& a, DataPlaneNode& b, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    const auto knows = [](DataPlaneNode& self, DataPlaneNode& other) {
      auto overlay = self.lock_overlay();
      const auto slot = overlay->peers.find(other.node_public());
      return slot != overlay->peers.end() && !slot->second.info.endpoints.empty() && slot->second.info.ipv4;
    };
    const auto relayed = [this](DataPlaneNode& n) {
      const std::string key = brimlock::to_hex(n.node_public());
      for (const auto& r : relay_.records("connected"))
        if (r.contains("key") && r.at("key").as_string() == key) return true;
      return false;
    };
    return eventually([&] { return knows(a, b) && knows(b, a) && relayed(a) && relayed(b); }, within);
  }

  // The packets the relay carried from `node` to another client so far.
  std::size_t relayed_from(DataPlaneNode& node) const {
    const std::string key = brimlock::to_hex(node.node_public());
    std::size_t n = 0;
    for (const auto& r : relay_.records("frame"))
      if (r.at("from").as_string() == key && r.at("type").to_number<int>() == 4) ++n;
    return n;
  }

 private:
  static boost::json::object script(const DerpRelay& relay) {
    const auto node = relay.node();
    const boost::json::object derp_node{
        {"Name", "7a"},      {"RegionID", kRegion}, {"HostName", node.host_name}, {"CertName", node.cert_name},
        {"IPv4", node.ipv4}, {"STUNPort", -1},      {"DERPPort", node.derp_port}};
    const boost::json::object region{{"RegionID", kRegion},
                                     {"RegionCode", "test"},
                                     {"RegionName", "Test"},
                                     {"Nodes", boost::json::array{derp_node}}};
    return boost::json::object{
        {"tls", false},
        {"live",
         boost::json::object{
             {"derp_map", boost::json::object{{"Regions", boost::json::object{{std::to_string(kRegion), region}}}}}}}};
  }

  DerpRelay relay_;
  ControlServer control_;
};

}  // namespace brimlock_net::tailnet::testing
