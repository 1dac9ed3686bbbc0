#pragma once
// The running overlay node as the control client sees it, and the two flows
// that bracket its life: resume (from the stored state JSON) and logout.
//
//   auto node = co_await TailnetNode::resume(state_json, make_node);   // sockets bound, session task running
//   ...
//   co_await TailnetNode::logout(node);   // closed first, then the registration expired
//
// The node holds what the control session task reads and writes: the
// status and closed watches, the three notifications, the overlay state
// under its mutex, the task list and the node and disco keys. What applying
// a map means for peers, relays and sockets is the data plane's: a node
// type derives from TailnetNode and is made through a Factory.

#include "brimlock_net/async/broadcast.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/tailnet/control_map.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keyed_hash.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/keys_state.hpp"
#include "brimlock_net/tailnet/peer.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brimlock_net::transport {
class Port;
class Reply;
}  // namespace brimlock_net::transport
namespace brimlock_net::transport::paths {
class Inbound;
}

namespace brimlock_net::tailnet {

inline constexpr std::chrono::seconds kLogoutStepBound{5};

struct NodeStatus {
  std::optional<Problem> problem;
  std::string account;
  std::string ip;
  std::uint32_t peers = 0;
  bool connected = false;
  bool operator==(const NodeStatus&) const = default;
};

// One inner UDP flow of a dialing way, by its local port.
struct Flow {
  bool v6 = false;
  boost::asio::ip::address peer;                 // the peer's tailnet address
  std::weak_ptr<transport::paths::Inbound> mux;  // the way's multi-way socket
  std::uint16_t index = 0;                       // the way's index in it
};

// The serving listener: its virtual port (weakly) and the reply side that
// answers through this node.
struct ListenerSlot {
  std::weak_ptr<transport::Port> port;
  std::shared_ptr<transport::Reply> reply;
};

// The node's mutable part, read and written under the overlay mutex. Each
// table hashes with a key of its own, made with the state.
struct OverlayState {
  keys::TailnetState state;
  std::vector<control::SocketAddress> lan_endpoints;  // sorted
  std::vector<control::SocketAddress> mappings;       // newest first, at most 8
  std::uint16_t home_region = 0;
  std::vector<keys::Key32> relay_candidates;
  std::unordered_map<keys::Key32, peer::PeerSlot, KeyedHash> peers;
  std::unordered_map<keys::Key32, keys::Key32, KeyedHash> disco_peers;                   // disco key to node key
  std::unordered_map<boost::asio::ip::address, keys::Key32, KeyedHash> ip_peers;         // tailnet address to node key
  std::unordered_map<std::uint16_t, std::shared_ptr<derp::DerpHandle>, KeyedHash> derp;  // by region
  std::unordered_map<std::uint16_t, Flow, KeyedHash> flows;                              // by local port
  std::int64_t user_id = 0;  // own user id from the last map that had one
  derp::DerpMap derp_map;    // from the last map that carried a non-empty one
  std::optional<ListenerSlot> listener;

  // Every LAN endpoint (type 1), then every mapping not among them (type 2).
  std::vector<control::Endpoint> advertised() const;
};

class TailnetNode {
 public:
  using UdpSocketRef = std::shared_ptr<quic::UdpSocket>;
  // TailnetNode::new of the data plane: a running node from the state and
  // the two lane sockets (either may be absent).
  using Factory = std::function<std::expected<std::shared_ptr<TailnetNode>, Error>(keys::TailnetState state,
                                                                                   UdpSocketRef v4, UdpSocketRef v6)>;

  virtual ~TailnetNode() = default;
  TailnetNode(const TailnetNode&) = delete;
  TailnetNode& operator=(const TailnetNode&) = delete;

  // Binds one lane socket (IPv6 when true) on the any-address, port 0;
  // nothing when the bind fails.
  using LaneBinder = std::function<UdpSocketRef(bool v6)>;

  // Reads and checks the state (node, machine and network-lock keys) before
  // any socket opens, binds the lane sockets (a failed bind leaves that lane
  // without one), makes the node, refreshes its LAN endpoints and starts the
  // control session task in its task list. `bind` defaults to plain sockets
  // of the current runtime without offload.
  static boost::asio::awaitable<std::expected<std::shared_ptr<TailnetNode>, Error>> resume(std::string_view state_json,
                                                                                           const Factory& make,
                                                                                           const LaneBinder& bind = {});
  // Closes the node, then tells the server its registration expired
  // (connect and register, 5 s each); nothing is reported.
  static boost::asio::awaitable<void> logout(std::shared_ptr<TailnetNode> node);

  // Closed flag set, sockets cleared, tasks aborted; may run again.
  void close();

  NodeStatus status() const { return status_tx_.get(); }
  // New receivers count the current value as seen.
  async::WatchReceiver<NodeStatus> subscribe_status() const;
  async::WatchReceiver<bool> subscribe_closed() const;
  bool is_closed() const { return closed_tx_.get(); }
  // Changes the status under its lock and wakes every watcher.
  template <class F>
  void modify_status(F&& edit) {
    status_tx_.modify(std::forward<F>(edit));
  }
  // Replaces the status; watchers are woken when it differs or when `wake`.
  // Writers run one at a time (the control session task).
  void replace_status(NodeStatus next, bool wake);

  struct OverlayGuard {
    std::unique_lock<std::mutex> lock;
    OverlayState* state;
    OverlayState* operator->() const { return state; }
    OverlayState& operator*() const { return *state; }
  };
  OverlayGuard lock_overlay();
  struct TasksGuard {
    std::unique_lock<std::mutex> lock;
    async::TaskList* tasks;
    async::TaskList* operator->() const { return tasks; }
  };
  TasksGuard lock_tasks();

  const keys::Key32& node_public() const noexcept { return node_key_.public_key(); }
  const keys::Key32& disco_public() const noexcept { return disco_key_.public_key(); }
  const keys::PrivateKey& disco_key() const noexcept { return disco_key_; }

  UdpSocketRef udp_socket(bool v6) const;
  void set_udp_socket(bool v6, UdpSocketRef socket);

  // Raised when the node's endpoints may have changed; one waiter.
  async::Notify& endpoints_changed() noexcept { return endpoints_changed_; }
  // After each endpoint update that follows a map: every current waiter.
  async::Broadcast& map_ready() noexcept { return map_ready_; }
  // After the first map of a stream and every map that changed the relays
  // or the home region; the netcheck task waits on it. One waiter.
  async::Notify& network_changed() noexcept { return network_changed_; }

  // Applies a merged map to the node; true when the DERP map was replaced or
  // the home region changed.
  virtual bool apply_netmap_snapshot(const control::NetMapSnapshot& snapshot) = 0;
  // Re-reads the Mac's LAN addresses as local endpoints.
  virtual void refresh_lan() = 0;

 protected:
  TailnetNode(keys::TailnetState state, keys::PrivateKey node_key, UdpSocketRef v4, UdpSocketRef v6);
  // What else closing releases (relay connections, flows, the listener).
  virtual void on_close() {}

 private:
  async::WatchSender<NodeStatus> status_tx_;
  async::WatchReceiver<NodeStatus> status_rx_;
  async::WatchSender<bool> closed_tx_;
  async::WatchReceiver<bool> closed_rx_;
  keys::PrivateKey node_key_;
  keys::PrivateKey disco_key_;
  mutable std::shared_mutex v4_mutex_;
  UdpSocketRef udp_v4_;
  mutable std::shared_mutex v6_mutex_;
  UdpSocketRef udp_v6_;
  std::mutex overlay_mutex_;
  OverlayState overlay_;
  async::Notify endpoints_changed_;
  async::Broadcast map_ready_;
  async::Notify network_changed_;
  std::mutex tasks_mutex_;
  async::TaskList tasks_;
};

}  // namespace brimlock_net::tailnet
