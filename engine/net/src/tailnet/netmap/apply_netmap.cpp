// A network map applied to the data plane's node: the record, the DERP map
// and home region, the peer table and its lookups, then the status.
#include "brimlock/log.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"

#include <unordered_set>

namespace brimlock_net::tailnet {
namespace {

// Compares in order, so the same endpoints listed differently count as a change.
bool same_endpoints(const std::vector<control::SocketAddress>& a, const std::vector<control::SocketAddress>& b) {
  return std::ranges::equal(a, b, peer::same_address);
}

}  // namespace

// Returns true when the DERP map or the home region changed, which the session loop uses to decide
// whether to signal and send an endpoint update.
bool DataPlaneNode::apply_netmap_snapshot(const control::NetMapSnapshot& snapshot) {
  // What the snapshot alone decides, before locking.
  const std::uint16_t preferred = snapshot.pick_preferred_derp();
  std::vector<keys::Key32> candidates = snapshot.candidate_relay_keys();

  bool map_changed = false;
  bool hosts_changed = false;
  bool state_changed = false;
  std::uint16_t old_home = 0;
  std::uint16_t home = 0;
  NodeStatus next;
  {
    auto overlay = lock_overlay();
    OverlayState& s = *overlay;
    old_home = s.home_region;
    // Taken before the tables are rebuilt, to be compared with the result at the end.
    const auto old_hosts = peer::collect_host_peers(s);
    if (snapshot.self_user != 0) s.user_id = snapshot.self_user;
    state_changed = s.state.absorb(snapshot);

    // A snapshot with no regions never replaces a map already held.
    if (!snapshot.derp_map.regions.empty() && snapshot.derp_map != s.derp_map) {
      s.derp_map = snapshot.derp_map;
      map_changed = true;
    }
    if (preferred != 0 && preferred != s.home_region) {
      const auto current = s.derp_map.regions.find(s.home_region);
      const bool usable = current != s.derp_map.regions.end() && current->second.homeable();
      // The control server's preference only fills a gap: a home that is in the map and homeable
      // stays, even if the snapshot prefers another, so a measured choice is not undone.
      if (!usable) {
        s.home_region = preferred;
        brimlock::log::info(kNetmapLogTarget, "Tailnet home DERP: {}, from the map until the regions are measured",
                            preferred);
      }
    }
    s.relay_candidates = std::move(candidates);

    // The two lookups are rebuilt from nothing so that no old key or address survives. The peer
    // table is updated in place instead, which keeps each known peer's slot.
    s.disco_peers.clear();
    s.ip_peers.clear();
    std::unordered_set<keys::Key32, KeyedHash> seen(snapshot.peers.size());
    static constexpr keys::Key32 zero{};
    for (const auto& [id, p] : snapshot.peers) {
      seen.insert(p.node_key);
      if (p.disco_key != zero) s.disco_peers[p.disco_key] = p.node_key;
      if (p.ipv4) s.ip_peers[boost::asio::ip::address(*p.ipv4)] = p.node_key;
      if (p.ipv6) s.ip_peers[boost::asio::ip::address(*p.ipv6)] = p.node_key;
      if (auto slot = s.peers.find(p.node_key); slot != s.peers.end()) {
        peer::PeerSlot& existing = slot->second;
        // Compared before the info is overwritten below. New endpoints or a new relay restart
        // pinging at the first interval.
        if (!same_endpoints(existing.info.endpoints, p.endpoints) || existing.info.home_derp != p.home_derp)
          existing.ping_interval = peer::kFirstPingInterval;
        existing.info = p;
      } else {
        s.peers.emplace(p.node_key, peer::PeerSlot(node_key_, p, clock_));
      }
    }
    // Drops the peers that this snapshot no longer lists.
    std::erase_if(s.peers, [&seen](const auto& entry) { return !seen.contains(entry.first); });

    hosts_changed = peer::collect_host_peers(s) != old_hosts;
    next.account = s.state.account_display();
    if (s.state.ipv4) next.ip = s.state.ipv4->to_string();
    next.peers = static_cast<std::uint32_t>(s.peers.size());
    next.connected = true;
    home = s.home_region;
  }
  // No status receiver and no relay work runs under the overlay lock.
  replace_status(std::move(next), hosts_changed || state_changed);
  // Runs on each snapshot with a home set, not only when the home changed.
  if (home != 0 && hooks_.derp_client) (void)hooks_.derp_client(*this, home, true);
  return map_changed || home != old_home;
}

}  // namespace brimlock_net::tailnet
