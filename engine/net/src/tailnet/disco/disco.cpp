// Probing passes, relay endpoints and the bind follow-up.
#include "brimlock_net/tailnet/disco.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/tailnet/overlay.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace brimlock_net::tailnet::disco {
namespace {

constexpr keys::Key32 kZero{};

std::uint32_t random_u32() {
  std::uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) std::abort();
  return v;
}

bool contains(const std::vector<probe::Address>& list, const probe::Address& a) {
  return std::ranges::any_of(list, [&](const probe::Address& b) { return peer::same_address(a, b); });
}

}  // namespace

std::uint32_t next_generation(std::uint32_t g) {
  return g == 0xFFFFFFFFu || g == 0 ? 1 : g + 1;
}

probe::Ping new_ping(const DataPlaneNode& node) {
  probe::Ping ping;
  if (RAND_bytes(ping.tx.data(), static_cast<int>(ping.tx.size())) != 1) std::abort();
  ping.node_key = node.node_public();
  return ping;
}

std::optional<brimlock::Bytes> seal_probe(const DataPlaneNode& node, const keys::Key32& receiver,
                                          const probe::Message& message) {
  auto packet = probe::build(node.disco_key(), receiver, message);
  if (!packet) return std::nullopt;
  return std::move(*packet);
}

std::optional<brimlock::Bytes> seal_relayed(const DataPlaneNode& node, bool control, std::uint32_t vni,
                                            const keys::Key32& receiver, const probe::Message& message) {
  auto packet = seal_probe(node, receiver, message);
  if (!packet) return std::nullopt;
  return probe::geneve_wrap(control, probe::kGeneveProbe, vni, *packet);
}

std::vector<peer::RelayView> pick_relays(const OverlayState& state, const keys::Key32& peer, const keys::Key32& self) {
  std::vector<peer::RelayView> out;
  for (const auto& key : state.relay_candidates) {
    if (key == peer || key == self) continue;
    if (auto view = peer::slot_endpoint(state, key)) out.push_back(*view);
  }
  return out;
}

void ping_peer(DataPlaneNode& node, const keys::Key32& peer_key, bool force) {
  const auto now = node.now();
  const probe::Ping direct_ping = new_ping(node);
  const probe::Ping relay_ping = new_ping(node);
  keys::Key32 peer_disco;
  std::vector<probe::Address> targets;
  std::vector<probe::Address> own;
  std::optional<peer::RelayPath> relay;
  std::vector<peer::RelayView> relays;
  std::uint32_t generation = 0;
  std::uint16_t home = 0;
  {
    auto overlay = node.lock_overlay();
    const auto found = overlay->peers.find(peer_key);
    if (found == overlay->peers.end()) return;
    peer::PeerSlot& slot = found->second;
    if (force) slot.ping_interval = peer::kFirstPingInterval;
    if (slot.info.disco_key == kZero) return;
    if (slot.last_ping && now - *slot.last_ping < slot.ping_interval) return;
    slot.last_ping = now;
    relay = slot.relay_path_if_valid(now);
    const bool only_derp = !relay && !slot.recent_direct(now);
    if (only_derp) {
      slot.ping_interval = std::min<async::Duration>(slot.ping_interval * 2, kLongestPingInterval);
    }
    const bool allocate = only_derp && slot.info.cap >= kAllocCapability &&
                          (!slot.last_alloc || now - *slot.last_alloc >= kAllocInterval);
    targets = slot.candidate_addresses();
    if (allocate) {
      relays = pick_relays(*overlay, peer_key, node.node_public());
      if (!relays.empty()) {
        slot.last_alloc = now;
        slot.relay_generation = next_generation(slot.relay_generation);
        generation = slot.relay_generation;
      }
    }
    for (const auto& endpoint : overlay->advertised()) own.push_back(endpoint.address);
    peer_disco = slot.info.disco_key;
    home = slot.info.home_derp;
    if (!targets.empty()) slot.remember_ping(direct_ping.tx, now);
    if (relay) slot.remember_ping(relay_ping.tx, now);
  }

  if (!targets.empty()) {
    if (auto packet = seal_probe(node, peer_disco, direct_ping)) {
      for (const auto& target : targets) overlay::send_udp(node, target, *packet);
    }
  }
  if (auto packet = seal_probe(node, peer_disco, probe::Endpoints{std::move(own)})) {
    overlay::send_derp(node, home, peer_key, std::move(*packet));
  }
  if (relay) {
    if (auto packet = seal_relayed(node, false, relay->vni, peer_disco, relay_ping))
      overlay::send_udp(node, relay->server, std::move(*packet));
  }
  for (const auto& candidate : relays) {
    probe::RelayAllocRequest request;
    request.client_disco = {node.disco_public(), peer_disco};
    request.generation = generation;
    if (auto packet = seal_probe(node, candidate.disco_key, request))
      overlay::send_derp(node, candidate.home_region, candidate.node_key, std::move(*packet));
  }
}

void learn_relay_endpoint(DataPlaneNode& node, const keys::Key32& peer_key, const keys::Key32& peer_disco,
                          const probe::RelayEndpoint& endpoint) {
  if (endpoint.vni == 0 || endpoint.bind_lifetime.count() == 0 || endpoint.steady_lifetime.count() == 0 ||
      endpoint.addresses.empty())
    return;
  const auto now = node.now();
  const probe::Ping ping = new_ping(node);
  std::optional<probe::Address> bound;
  std::vector<probe::Address> unbound;
  std::uint32_t generation = 0;
  {
    auto overlay = node.lock_overlay();
    const auto found = overlay->peers.find(peer_key);
    if (found == overlay->peers.end()) return;
    peer::PeerSlot& slot = found->second;
    const auto path = slot.relay_path_if_valid(now);
    if (path && path->server_disco == endpoint.server_disco && path->vni == endpoint.vni) {
      bound = path->server;
    } else {
      auto& bindings = slot.relay_bindings;
      std::erase_if(bindings, [now](const RelayBinding& b) {
        return now - b.created >= std::chrono::duration_cast<async::Duration>(b.endpoint.bind_lifetime);
      });
      auto target = std::ranges::find_if(bindings, [&](const RelayBinding& b) {
        return b.endpoint.server_disco == endpoint.server_disco && b.endpoint.vni == endpoint.vni;
      });
      if (target != bindings.end()) {
        for (const auto& a : endpoint.addresses) {
          if (!contains(target->addresses, a)) target->addresses.push_back(a);
        }
      } else {
        std::uint32_t fresh = random_u32();
        if (fresh == 0) fresh = 1;
        if (bindings.size() == kBindingLimit) bindings.erase(bindings.begin());
        RelayBinding binding;
        for (const auto& a : endpoint.addresses) {
          if (!contains(binding.addresses, a)) binding.addresses.push_back(a);
        }
        binding.endpoint = endpoint;
        binding.created = now;
        binding.generation = fresh;
        bindings.push_back(std::move(binding));
        target = bindings.end() - 1;
      }
      if (target->bound) {
        bound = target->bound;
      } else {
        unbound = target->addresses;
        generation = target->generation;
      }
    }
    if (bound) slot.remember_ping(ping.tx, now);
  }

  if (!bound) {
    probe::RelayBind bind;
    bind.vni = endpoint.vni;
    bind.generation = generation;
    bind.remote_key = peer_disco;
    if (auto packet = seal_relayed(node, true, endpoint.vni, endpoint.server_disco, bind)) {
      for (const auto& a : unbound) overlay::send_udp(node, a, *packet);
    }
    return;
  }
  if (auto packet = seal_relayed(node, false, endpoint.vni, peer_disco, ping))
    overlay::send_udp(node, *bound, std::move(*packet));
}

void ping_via_relay(DataPlaneNode& node, const probe::Address& relay, std::uint32_t vni,
                    const keys::Key32& peer_disco) {
  const probe::Ping ping = new_ping(node);
  {
    auto overlay = node.lock_overlay();
    if (const auto key = overlay->disco_peers.find(peer_disco); key != overlay->disco_peers.end()) {
      if (const auto slot = overlay->peers.find(key->second); slot != overlay->peers.end())
        slot->second.remember_ping(ping.tx, node.now());
    }
  }
  if (auto packet = seal_relayed(node, false, vni, peer_disco, ping))
    overlay::send_udp(node, relay, std::move(*packet));
}

boost::asio::awaitable<void> follow_up(std::shared_ptr<DataPlaneNode> node, probe::Address relay, std::uint32_t vni,
                                       keys::Key32 peer_key, keys::Key32 peer_disco) {
  const auto runtime = async::Runtime::current();
  co_await runtime->sleep(kFollowUpDelay);
  if (node->is_closed()) co_return;
  bool due = false;
  {
    auto overlay = node->lock_overlay();
    const auto now = node->now();
    if (const auto slot = overlay->peers.find(peer_key); slot != overlay->peers.end())
      due = !slot->second.recent_direct(now) && !slot->second.relay_path_if_valid(now);
  }
  if (due) ping_via_relay(*node, relay, vni, peer_disco);
}

}  // namespace brimlock_net::tailnet::disco
