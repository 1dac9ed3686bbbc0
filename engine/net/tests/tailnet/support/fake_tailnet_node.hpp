#pragma once
// A node that stands where the data plane's node will: it keeps every
// snapshot applied to it, counts LAN refreshes and reports a change when the
// test says so.

#include "brimlock_net/tailnet/node.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace brimlock_net::tailnet::testing {

class FakeTailnetNode final : public TailnetNode {
 public:
  FakeTailnetNode(keys::TailnetState state, keys::PrivateKey node_key, UdpSocketRef v4, UdpSocketRef v6)
      : TailnetNode(std::move(state), std::move(node_key), v4, v6), given_v4(v4), given_v6(v6) {}

  // TailnetNode::Factory for resume.
  static TailnetNode::Factory factory(std::shared_ptr<FakeTailnetNode>* made = nullptr) {
    return [made](keys::TailnetState state, UdpSocketRef v4,
                  UdpSocketRef v6) -> std::expected<std::shared_ptr<TailnetNode>, Error> {
      auto key = state.node_key();
      if (!key) return std::unexpected(key.error());
      auto node = std::make_shared<FakeTailnetNode>(std::move(state), std::move(*key), std::move(v4), std::move(v6));
      if (made) *made = node;
      return node;
    };
  }

  bool apply_netmap_snapshot(const control::NetMapSnapshot& snapshot) override {
    modify_status([](NodeStatus& status) {
      status.connected = true;
      status.problem.reset();
    });
    std::lock_guard lock(mutex);
    applied.push_back(snapshot);
    return report_change;
  }
  void refresh_lan() override {
    std::lock_guard lock(mutex);
    ++lan_refreshes;
  }

  std::size_t applied_count() {
    std::lock_guard lock(mutex);
    return applied.size();
  }

  std::mutex mutex;
  std::vector<control::NetMapSnapshot> applied;
  int lan_refreshes = 0;
  bool report_change = false;
  UdpSocketRef given_v4;
  UdpSocketRef given_v6;
};

}  // namespace brimlock_net::tailnet::testing
