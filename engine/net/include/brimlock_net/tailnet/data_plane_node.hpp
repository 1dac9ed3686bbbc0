#pragma once
// The overlay node of the data plane: what resume makes (through factory())
// and the engine's MeshNode holds. Beside the shared node parts it owns the
// DERP event channel (256) and the STUN reply channel (64), starts the
// overlay task and the netcheck task, applies network maps to its peer
// table, and keeps the serving listener's port.
//
//   auto node = co_await TailnetNode::resume(state_json, DataPlaneNode::factory(hooks));
//   auto mesh = std::static_pointer_cast<DataPlaneNode>(*node);
//   mesh->peers();                      // the host peer list
//   mesh->attach_listener(port);        // inbound overlay flows reach the listener
//   mesh->close();                      // any number of times
//
// The two task starters, the home relay's connection (`derp_client`), the
// LAN refresh and the listener's reply side come in as hooks; without one
// that step does nothing. overlay::node_hooks() (overlay.hpp) gives the
// overlay task and the relay connections.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tailnet/node.hpp"
#include "brimlock_net/tailnet/peer.hpp"
#include "brimlock_net/tailnet/stun_reply.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::tailnet {

inline constexpr std::size_t kDerpEventQueue = 256;
inline constexpr std::size_t kStunReplyQueue = 64;
inline constexpr std::string_view kNetmapLogTarget = "brimlock_net::tailnet::netmap";

class DataPlaneNode;

struct NodeHooks {
  // The overlay task, the only reader of the sockets and DERP events.
  std::function<async::Task(std::shared_ptr<DataPlaneNode>, async::QueueReceiver<derp::DerpEvent>)> start_lanes;
  // The netcheck task, the reader of the STUN replies.
  std::function<async::Task(std::shared_ptr<DataPlaneNode>, async::QueueReceiver<netcheck::StunReply>)> start_netcheck;
  // Opens or reuses the connection to a region (preferred: told it is home).
  std::function<std::shared_ptr<derp::DerpHandle>(DataPlaneNode&, std::uint16_t region, bool preferred)> derp_client;
  // Re-reads the Mac's LAN addresses into the overlay state.
  std::function<void(DataPlaneNode&)> refresh_lan;
  // The reply side through which the listener answers (it holds the node weakly).
  std::function<std::shared_ptr<transport::Reply>(std::weak_ptr<DataPlaneNode>)> host_way;
  // The peers' WireGuard clock and the slots' (the current runtime's when absent).
  std::shared_ptr<async::Clock> clock;
};

class DataPlaneNode final : public TailnetNode, public std::enable_shared_from_this<DataPlaneNode> {
 public:
  // TailnetNode::new: the node key is read first (a State error naming
  // "node_key" starts nothing), then both tasks start under the task lock.
  static std::expected<std::shared_ptr<DataPlaneNode>, Error> make(keys::TailnetState state, UdpSocketRef v4,
                                                                   UdpSocketRef v6, NodeHooks hooks = {});
  // For resume.
  static TailnetNode::Factory factory(NodeHooks hooks = {});

  ~DataPlaneNode() override;

  bool apply_netmap_snapshot(const control::NetMapSnapshot& snapshot) override;
  void refresh_lan() override;

  // The host peer list, sorted.
  std::vector<peer::HostPeer> peers();
  // The record's JSON; empty when it cannot be written.
  std::string state_json();
  // Whether a peer of the last map has this address (blanks around it allowed).
  bool has_peer_ip(std::string_view text);
  // Keeps `port` weakly with a new reply side, releasing the pair before.
  void attach_listener(const std::shared_ptr<transport::Port>& port);

  // The region's relay connection through the derp_client hook (none
  // without it).
  std::shared_ptr<derp::DerpHandle> relay(std::uint16_t region, bool preferred);

  // Where the DERP connections send their events, and the inbound path its
  // STUN replies.
  async::QueueSender<derp::DerpEvent> derp_events() const { return derp_events_; }
  async::QueueSender<netcheck::StunReply> stun_replies() const { return stun_replies_; }

  const keys::PrivateKey& node_key() const noexcept { return node_key_; }
  async::Instant now() const { return clock_->now(); }

  // Not for callers: make() builds the node.
  struct Made;
  DataPlaneNode(Made made, keys::TailnetState state, keys::PrivateKey node_key, UdpSocketRef v4, UdpSocketRef v6,
                NodeHooks hooks);

 private:
  void on_close() override;

  NodeHooks hooks_;
  std::shared_ptr<async::Clock> clock_;
  keys::PrivateKey node_key_;
  async::QueueSender<derp::DerpEvent> derp_events_;
  async::QueueSender<netcheck::StunReply> stun_replies_;
};

}  // namespace brimlock_net::tailnet
