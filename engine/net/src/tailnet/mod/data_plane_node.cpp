// The data plane's node: its making, its accessors and its closing.
#include "brimlock_net/tailnet/data_plane_node.hpp"

#include "brimlock_net/transport/port.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>

#include <utility>

namespace brimlock_net::tailnet {

struct DataPlaneNode::Made {
  async::QueueSender<derp::DerpEvent> derp_events;
  async::QueueSender<netcheck::StunReply> stun_replies;
};

DataPlaneNode::DataPlaneNode(Made made, keys::TailnetState state, keys::PrivateKey node_key, UdpSocketRef v4,
                             UdpSocketRef v6, NodeHooks hooks)
    : TailnetNode(std::move(state), node_key, std::move(v4), std::move(v6)),
      hooks_(std::move(hooks)),
      clock_(hooks_.clock),
      node_key_(std::move(node_key)),
      derp_events_(std::move(made.derp_events)),
      stun_replies_(std::move(made.stun_replies)) {
  if (!clock_) {
    const auto runtime = async::Runtime::current();
    clock_ = runtime ? runtime->shared_clock() : async::steady_clock();
  }
}

DataPlaneNode::~DataPlaneNode() {
  close();
}

std::expected<std::shared_ptr<DataPlaneNode>, Error> DataPlaneNode::make(keys::TailnetState state, UdpSocketRef v4,
                                                                         UdpSocketRef v6, NodeHooks hooks) {
  auto [derp_tx, derp_rx] = async::make_queue<derp::DerpEvent>(kDerpEventQueue);
  auto [stun_tx, stun_rx] = async::make_queue<netcheck::StunReply>(kStunReplyQueue);
  // A key that does not decode ends it here: the channels close with it and
  // no task has started.
  auto node_key = state.node_key();
  if (!node_key) return std::unexpected(node_key.error());
  auto node = std::make_shared<DataPlaneNode>(Made{std::move(derp_tx), std::move(stun_tx)}, std::move(state),
                                              std::move(*node_key), std::move(v4), std::move(v6), std::move(hooks));
  {
    // Held while both start, so that a close at once finds both handles.
    auto tasks = node->lock_tasks();
    if (node->hooks_.start_lanes) tasks->push(node->hooks_.start_lanes(node, std::move(derp_rx)));
    if (node->hooks_.start_netcheck) tasks->push(node->hooks_.start_netcheck(node, std::move(stun_rx)));
  }
  return node;
}

TailnetNode::Factory DataPlaneNode::factory(NodeHooks hooks) {
  return [hooks = std::move(hooks)](keys::TailnetState state, UdpSocketRef v4,
                                    UdpSocketRef v6) -> std::expected<std::shared_ptr<TailnetNode>, Error> {
    auto node = make(std::move(state), std::move(v4), std::move(v6), hooks);
    if (!node) return std::unexpected(node.error());
    return std::shared_ptr<TailnetNode>(std::move(*node));
  };
}

void DataPlaneNode::refresh_lan() {
  if (hooks_.refresh_lan) hooks_.refresh_lan(*this);
}

std::shared_ptr<derp::DerpHandle> DataPlaneNode::relay(std::uint16_t region, bool preferred) {
  return hooks_.derp_client ? hooks_.derp_client(*this, region, preferred) : nullptr;
}

std::vector<peer::HostPeer> DataPlaneNode::peers() {
  auto overlay = lock_overlay();
  return peer::collect_host_peers(*overlay);
}

std::string DataPlaneNode::state_json() {
  auto overlay = lock_overlay();
  auto text = overlay->state.to_json();
  return text ? std::move(*text) : std::string();
}

bool DataPlaneNode::has_peer_ip(std::string_view text) {
  const std::string trimmed = boost::algorithm::trim_copy(std::string(text));
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(trimmed, ec);
  if (ec) return false;
  auto overlay = lock_overlay();
  return overlay->ip_peers.contains(address);
}

void DataPlaneNode::attach_listener(const std::shared_ptr<transport::Port>& port) {
  std::shared_ptr<transport::Reply> reply = hooks_.host_way ? hooks_.host_way(weak_from_this()) : nullptr;
  std::optional<ListenerSlot> before;
  {
    auto overlay = lock_overlay();
    before = std::exchange(overlay->listener, ListenerSlot{port, std::move(reply)});
  }
  // The earlier pair goes after unlocking.
}

void DataPlaneNode::on_close() {
  std::unordered_map<std::uint16_t, std::shared_ptr<derp::DerpHandle>, KeyedHash> relays;
  std::unordered_map<std::uint16_t, Flow, KeyedHash> flows;
  std::optional<ListenerSlot> listener;
  {
    auto overlay = lock_overlay();
    relays.swap(overlay->derp);
    flows.swap(overlay->flows);
    listener = std::exchange(overlay->listener, std::nullopt);
  }
  // Released here, outside the lock: a relay's last handle ends its task.
}

}  // namespace brimlock_net::tailnet
