// The peer slots' path state, the remembered mappings and the host peers.
#include "brimlock_net/tailnet/peer.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/tailnet/node.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <tuple>

namespace brimlock_net::tailnet::peer {
namespace {

// IPv4 matches 10/8, 169.254/16, 172.16/12 and 192.168/16; IPv6 matches fc00::/7 and fe80::/10.
// The masks do the range work: 172.20.x.x passes because 20 & 0xf0 is 16, while 172.32.x.x gives
// 32 and fails.
bool is_private(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168);
  }
  const auto b = address.to_v6().to_bytes();
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

// Folds A to Z only and ignores the locale; other bytes must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

bool host_suffixed(std::string_view text) {
  return text.size() >= kHostSuffix.size() && text.ends_with(kHostSuffix);
}

}  // namespace

// Stricter than the endpoint's own ==, which does not look at the IPv6 flow info. The casts are
// reached only once both addresses are known to be IPv6, so data() then holds a sockaddr_in6.
bool same_address(const SocketAddress& a, const SocketAddress& b) noexcept {
  if (a != b) return false;
  if (!a.address().is_v6()) return true;
  const auto* sa = reinterpret_cast<const sockaddr_in6*>(a.data());
  const auto* sb = reinterpret_cast<const sockaddr_in6*>(b.data());
  return sa->sin6_flowinfo == sb->sin6_flowinfo && sa->sin6_scope_id == sb->sin6_scope_id;
}

PeerSlot::PeerSlot(const keys::PrivateKey& node_key, control::PeerInfo peer, std::shared_ptr<async::Clock> clock)
    : wg(node_key, peer.node_key, std::move(clock)), info(std::move(peer)) {}

// An address aged exactly kDirectFresh is already stale. The result can also be empty while
// direct_at is fresh, because record_direct may store no address; callers then fall through to the
// relays.
std::optional<SocketAddress> PeerSlot::recent_direct(async::Instant now) const {
  if (!direct_at || now - *direct_at >= kDirectFresh) return std::nullopt;
  return direct;
}

// A path that is no longer valid is hidden, not erased: record_relay can still revive it when the
// same vni is confirmed again.
std::optional<RelayPath> PeerSlot::relay_path_if_valid(async::Instant now) const {
  if (relay_path && relay_path->valid(now)) return relay_path;
  return std::nullopt;
}

// The order of the tests must match best_path, or the kind shown to watchers would differ from the
// path that packets take.
PathKind PeerSlot::path_class(async::Instant now) const {
  if (const auto address = recent_direct(now))
    return is_private(address->address()) ? PathKind::Lan : PathKind::Punched;
  if (relay_path_if_valid(now)) return PathKind::PeerRelay;
  return PathKind::Relayed;
}

// Stores the kind in each live cell and drops the cells whose owners are gone in the same pass, so
// watchers never need to unregister.
void PeerSlot::tell_watchers(PathKind kind) {
  std::erase_if(path_watchers, [kind](const PathCell& cell) {
    auto live = cell.lock();
    if (!live) return true;
    live->store(static_cast<std::uint8_t>(kind));
    return false;
  });
}

void PeerSlot::refresh_class(async::Instant now) {
  const PathKind next = path_class(now);
  // Leaving early matters: without a change the ping interval must not be reset, and neither the
  // log nor the watchers should hear of it.
  if (next == path_kind) return;
  brimlock::log::info(kLogTarget, "Tailnet peer path: {} → {}", transport::path_kind_name(path_kind),
                      transport::path_kind_name(next));
  path_kind = next;
  ping_interval = kFirstPingInterval;
  tell_watchers(next);
}

PeerPath PeerSlot::best_path(async::Instant now, std::optional<std::uint16_t> region) {
  // Paths also expire by time alone, with no event to report it. Refreshing here makes such a
  // change visible when a path is next asked for.
  refresh_class(now);
  if (const auto address = recent_direct(now)) return DirectPath{*address};
  if (const auto relay = relay_path_if_valid(now)) return RelayedPath{relay->server, relay->vni};
  return DerpPath{region.value_or(info.home_derp)};
}

// An empty address still stamps the time but leaves no direct path to use. Both fields are set
// before the waiters are woken, so a woken waiter finds the new state.
void PeerSlot::record_direct(async::Instant now, std::optional<SocketAddress> from) {
  direct = std::move(from);
  direct_at = now;
  direct_seen->notify_waiters();
  refresh_class(now);
}

void PeerSlot::record_relay(async::Instant now, const SocketAddress& server, std::uint32_t vni) {
  // A known vni needs no binding: its binding was used up when the path was made. Only the server
  // address and the confirmation time move on.
  if (relay_path && relay_path->vni == vni) {
    relay_path->server = server;
    relay_path->confirmed = now;
    refresh_class(now);
    return;
  }
  // Expired bindings go first, so that the search below cannot turn one into a path.
  std::erase_if(relay_bindings, [now](const disco::RelayBinding& b) {
    return now - b.created >= std::chrono::duration_cast<async::Duration>(b.endpoint.bind_lifetime);
  });
  const auto found = std::ranges::find_if(relay_bindings, [vni](const auto& b) { return b.endpoint.vni == vni; });
  // A vni that was never bound, or whose binding has expired, changes nothing.
  if (found == relay_bindings.end()) return;
  RelayPath candidate{server,
                      vni,
                      found->endpoint.server_disco,
                      found->endpoint.lamport,
                      std::chrono::duration_cast<async::Duration>(found->endpoint.steady_lifetime),
                      now};
  // A working path on the same server yields only to an equal or higher lamport. With a valid path
  // at lamport 7, a candidate at 6 is dropped and one at 7 or 8 replaces it. Another server_disco
  // always wins, since the two counters are not compared across servers.
  if (!relay_path || !relay_path->valid(now) || relay_path->server_disco != candidate.server_disco ||
      candidate.lamport >= relay_path->lamport) {
    relay_path = candidate;
  }
  // The last binding takes the found one's place.
  if (found != relay_bindings.end() - 1) *found = std::move(relay_bindings.back());
  // The binding is used up even when its candidate lost. The candidate holds copies, so
  // overwriting the entry does not touch it.
  relay_bindings.pop_back();
  refresh_class(now);
}

void PeerSlot::remember_ping(const std::array<std::uint8_t, 12>& tx, async::Instant now) {
  // Entries are appended in sending order, so the front is the oldest. Evicting before the push
  // keeps the list within kSentPingLimit.
  if (sent_pings.size() == kSentPingLimit) sent_pings.erase(sent_pings.begin());
  sent_pings.push_back({tx, now});
}

// Each ping can be answered once: the match is erased, so a second pong with the same tx returns
// false. Pings aged kPongWindow or more are removed before the search and no longer count.
bool PeerSlot::take_ping(const std::array<std::uint8_t, 12>& tx, async::Instant now) {
  std::erase_if(sent_pings, [now](const SentPing& p) { return now - p.at >= kPongWindow; });
  const auto found = std::ranges::find_if(sent_pings, [&tx](const SentPing& p) { return p.tx == tx; });
  if (found == sent_pings.end()) return false;
  sent_pings.erase(found);
  return true;
}

// The addresses in endpoint_addrs come first and so win the places when kCandidateLimit is tight.
// Those from info.endpoints fill what is left, minus the ones already in endpoint_addrs.
std::vector<SocketAddress> PeerSlot::candidate_addresses() const {
  std::vector<SocketAddress> out;
  for (const auto& a : endpoint_addrs) {
    if (out.size() == kCandidateLimit) return out;
    out.push_back(a);
  }
  for (const auto& a : info.endpoints) {
    if (out.size() == kCandidateLimit) break;
    const bool known = std::ranges::any_of(endpoint_addrs, [&](const auto& e) { return same_address(e, a); });
    if (!known) out.push_back(a);
  }
  return out;
}

// Keeps the newest mapping in front and returns whether the address was absent. From [A, B],
// adding B gives [B, A] and false; adding C gives [C, A, B] and true. Beyond kMappingLimit the
// oldest fall off the end.
bool remember_mapping(std::vector<SocketAddress>& mappings, const SocketAddress& address) {
  const auto before = mappings.size();
  std::erase_if(mappings, [&](const SocketAddress& m) { return same_address(m, address); });
  const bool fresh = mappings.size() == before;
  mappings.insert(mappings.begin(), address);
  if (mappings.size() > kMappingLimit) mappings.resize(kMappingLimit);
  return fresh;
}

// The key pair is recorded even when the node has no slot yet; the result is then null. Otherwise
// it points into state.peers and must not outlive that entry.
PeerSlot* bind_disco_key(OverlayState& state, const keys::Key32& disco_key, const keys::Key32& node_key) {
  state.disco_peers[disco_key] = node_key;
  const auto slot = state.peers.find(node_key);
  if (slot == state.peers.end()) return nullptr;
  slot->second.info.disco_key = disco_key;
  return &slot->second;
}

std::optional<RelayView> slot_endpoint(const OverlayState& state, const keys::Key32& node_key) {
  const auto slot = state.peers.find(node_key);
  if (slot == state.peers.end()) return std::nullopt;
  const control::PeerInfo& info = slot->second.info;
  static constexpr keys::Key32 zero{};
  if (info.cap <= kRelayCapability || info.disco_key == zero || info.home_derp == 0 || info.online == false)
    return std::nullopt;
  return RelayView{node_key, info.home_derp, info.disco_key};
}

// Tries the hostname, then the full name without trailing dots, then the name's first label. A
// name such as "box" plus the suffix plus ".example.net." matches by its first label.
bool is_host_name(const control::PeerInfo& peer) {
  if (host_suffixed(peer.hostname)) return true;
  std::string_view name = peer.name;
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.ends_with(kHostSuffix)) return true;
  return host_suffixed(name.substr(0, name.find('.')));
}

std::vector<HostPeer> collect_host_peers(const OverlayState& state) {
  std::vector<HostPeer> out;
  for (const auto& [key, slot] : state.peers) {
    const control::PeerInfo& info = slot.info;
    if (info.online == false) continue;
    if (equals_ignoring_case(info.os, "android") || equals_ignoring_case(info.os, "ios")) continue;
    const auto ip = info.primary_ip();
    if (!ip) continue;
    HostPeer entry;
    entry.ip = ip->to_string();
    std::string_view name = info.hostname.empty() ? std::string_view(info.name) : std::string_view(info.hostname);
    if (name.ends_with(kHostSuffix)) name.remove_suffix(kHostSuffix.size());
    entry.name = std::string(name);
    entry.os = info.os;
    // A user id of 0 matches nobody, so two zero ids do not count as the same user.
    entry.same_user = state.user_id != 0 && state.user_id == info.user;
    entry.online = info.online == true;
    entry.host = is_host_name(info);
    out.push_back(std::move(entry));
  }
  std::ranges::stable_sort(out, [](const HostPeer& a, const HostPeer& b) {
    auto keys = [](const HostPeer& p) {
      // false sorts before true, so each negated flag puts its holders first: hosts, then online
      // peers, then the same user, then macOS. An earlier flag outweighs all later ones.
      return std::make_tuple(!p.host, !p.online, !p.same_user, !equals_ignoring_case(p.os, "macos"));
    };
    const auto ka = keys(a);
    const auto kb = keys(b);
    if (ka != kb) return ka < kb;
    return a.ip < b.ip;  // bytes, as std::string compares them
  });
  return out;
}

}  // namespace brimlock_net::tailnet::peer
