// Folding map responses into the snapshot, and the questions asked of it.
#include "brimlock_net/tailnet/netmap_snapshot.hpp"

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace brimlock_net::tailnet::control {
namespace {

namespace ip = boost::asio::ip;

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  // Text that is all whitespace gives an empty view. The return also keeps npos away from substr,
  // which would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<ip::address> read_address(std::string_view text) {
  // The error_code overload reports bad text through ec instead of throwing, so malformed server
  // data ends as nullopt.
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  // Zone ids are not part of an overlay address.
  if (address.is_v6() && address.to_v6().scope_id() != 0) return std::nullopt;
  return address;
}

std::optional<SocketAddress> read_endpoint(std::string_view text) {
  // The last colon splits host from port, since an IPv6 host has colons of its own: [::1]:443
  // gives host ::1 and port 443. Unbracketed ::1:443 splits the same way but fails the bracket
  // check below.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (port_text.empty()) return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing characters, as in 80x. Reading into an unsigned lets 70000 be
  // caught here instead of wrapping in the 16-bit cast.
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  auto address = read_address(host);
  if (!address) return std::nullopt;
  // IPv6 goes in brackets, IPv4 never does.
  if (address->is_v6() != bracketed) return std::nullopt;
  return SocketAddress(*address, static_cast<std::uint16_t>(port));
}

// The first `bits` bits of both byte strings agree.
template <std::size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned bits) {
  for (std::size_t i = 0; i < N && bits > 0; ++i) {
    const unsigned take = std::min(bits, 8u);
    // Keeps the top bits of the byte. With bits at 20 the first two bytes are compared whole and
    // the third with mask 0xF0; with 0 the loop never runs and everything matches.
    const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool is_zero(const keys::Key32& key) {
  return std::ranges::all_of(key, [](std::uint8_t b) { return b == 0; });
}

// The default used by apply when no PingStarter is given. The URL is moved into the coroutine's
// own parameter, so it outlives the response it came from. Without a current runtime nothing is
// sent.
void start_ping_task(std::string url) {
  if (auto runtime = async::Runtime::current()) {
    // Runs to its end on its own; its handle is not kept.
    (void)async::spawn(*runtime, answer_ping_request(std::move(url)));
  }
}

}  // namespace

// ---- helpers -----------------------------------------------------------------

std::pair<std::optional<ip::address_v4>, std::optional<ip::address_v6>> first_addresses(
    std::span<const std::string> texts) {
  std::optional<ip::address_v4> v4;
  std::optional<ip::address_v6> v6;
  for (const auto& text : texts) {
    const std::string_view view(text);
    auto address = read_address(view.substr(0, view.find('/')));
    if (!address) continue;
    if (address->is_v4() && !v4) v4 = address->to_v4();
    if (address->is_v6() && !v6) v6 = address->to_v6();
  }
  return {v4, v6};
}

// Malformed entries are skipped and the order of the rest is kept, so the result can be shorter
// than the input.
std::vector<SocketAddress> parse_endpoints(std::span<const std::string> texts) {
  std::vector<SocketAddress> out;
  for (const auto& text : texts) {
    if (auto endpoint = read_endpoint(text)) out.push_back(*endpoint);
  }
  return out;
}

// Tries the forms in a fixed order: *, prefix, range, single address. Once a slash or dash is
// found the later forms are not tried, and an unreadable pattern matches nothing.
bool ip_matches_pattern(const ip::address& address, std::string_view pattern_text) {
  const std::string_view pattern = trim(pattern_text);
  if (pattern == "*") return true;
  if (const auto slash = pattern.find('/'); slash != std::string_view::npos) {
    auto base = read_address(pattern.substr(0, slash));
    std::string_view length_text = pattern.substr(slash + 1);
    // from_chars does not accept a leading plus, so it is removed first and /+24 reads as /24.
    if (length_text.starts_with('+')) length_text.remove_prefix(1);
    unsigned bits = 0;
    const auto [end, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), bits);
    if (!base || length_text.empty() || ec != std::errc{} || end != length_text.data() + length_text.size()) {
      return false;
    }
    // The families must agree before the conversions below, because to_v4 and to_v6 throw on an
    // address of the other family.
    if (base->is_v4() != address.is_v4()) return false;
    if (base->is_v4()) return bits <= 32 && same_prefix(base->to_v4().to_bytes(), address.to_v4().to_bytes(), bits);
    return bits <= 128 && same_prefix(base->to_v6().to_bytes(), address.to_v6().to_bytes(), bits);
  }
  if (const auto dash = pattern.find('-'); dash != std::string_view::npos) {
    auto low = read_address(pattern.substr(0, dash));
    auto high = read_address(pattern.substr(dash + 1));
    if (!low || !high || low->is_v4() != address.is_v4() || high->is_v4() != address.is_v4()) return false;
    if (address.is_v4()) {
      const auto a = address.to_v4().to_bytes();
      return low->to_v4().to_bytes() <= a && a <= high->to_v4().to_bytes();
    }
    const auto a = address.to_v6().to_bytes();
    return low->to_v6().to_bytes() <= a && a <= high->to_v6().to_bytes();
  }
  auto single = read_address(pattern);
  return single && *single == address;
}

// True when the filter lets this peer act as a relay for one of our own addresses. One rule must
// both match a peer address as source and hold a grant that reaches us; halves from different
// rules do not add up.
bool offers_relay_target(const PeerInfo& peer, std::span<const WireFilterRule> filter,
                         std::span<const ip::address> own) {
  // Cheap tests on the peer come before the pattern matching. Only a known offline state excludes
  // it: a peer whose online state is unset goes on.
  if (peer.cap <= 120 || is_zero(peer.disco_key) || peer.home_derp == 0 || peer.online == false) return false;
  constexpr std::string_view kRelayTarget = "/cap/relay-target";
  for (const auto& rule : filter) {
    const bool applies = std::ranges::any_of(rule.src_ips, [&](const std::string& pattern) {
      return (peer.ipv4 && ip_matches_pattern(ip::address(*peer.ipv4), pattern)) ||
             (peer.ipv6 && ip_matches_pattern(ip::address(*peer.ipv6), pattern));
    });
    if (!applies) continue;
    for (const auto& grant : rule.cap_grant) {
      auto key = std::ranges::find_if(grant.cap_map, [&](const auto& entry) {
        return entry.first.size() > 16 && std::string_view(entry.first).ends_with(kRelayTarget);
      });
      if (key == grant.cap_map.end()) continue;
      const bool reaches =
          grant.dsts.empty() || std::ranges::any_of(grant.dsts, [&](const std::string& pattern) {
            return std::ranges::any_of(own, [&](const ip::address& a) { return ip_matches_pattern(a, pattern); });
          });
      if (reaches) return true;
    }
  }
  return false;
}

// ---- peers -------------------------------------------------------------------

std::optional<PeerInfo> PeerInfo::from_wire(const WireNode& node) {
  // An empty result means the node must not be in the peer table; apply relies on this to erase an
  // entry that has expired or lost its valid key.
  if (node.expired) return std::nullopt;
  auto node_key = keys::parse_prefixed_key(node.key, keys::kNodePrefix);
  if (!node_key || is_zero(*node_key)) return std::nullopt;
  PeerInfo peer;
  peer.node_key = *node_key;
  // A disco key that does not parse leaves the peer in place with the field's default value.
  if (auto disco = keys::parse_prefixed_key(node.disco_key, keys::kDiscoPrefix)) peer.disco_key = *disco;
  std::tie(peer.ipv4, peer.ipv6) = first_addresses(node.addresses);
  peer.endpoints = parse_endpoints(node.endpoints);
  std::string_view name(node.name);
  while (name.ends_with('.')) name.remove_suffix(1);
  // Keeps the first label: laptop.corp. loses its trailing dot and becomes laptop. If nothing is
  // left, the hostname is used instead.
  name = name.substr(0, name.find('.'));
  peer.name = name.empty() ? node.hostinfo.hostname : std::string(name);
  peer.hostname = node.hostinfo.hostname;
  peer.os = node.hostinfo.os;
  peer.id = node.id;
  peer.user = node.user;
  peer.cap = node.cap;
  peer.home_derp = node.home_derp;
  peer.online = node.online;
  return peer;
}

std::optional<ip::address> PeerInfo::primary_ip() const {
  if (ipv4) return ip::address(*ipv4);
  if (ipv6) return ip::address(*ipv6);
  return std::nullopt;
}

// ---- the snapshot --------------------------------------------------------------

void NetMapSnapshot::apply(WireMapResponse response, const PingStarter& start_ping) {
  // 1. A plain PingRequest is answered for keep-alives too.
  if (response.ping_request && !response.ping_request->url.empty() && response.ping_request->types.empty()) {
    // A supplied starter takes the place of the background task, so exactly one of the two gets
    // the URL.
    if (start_ping) {
      start_ping(response.ping_request->url);
    } else {
      start_ping_task(response.ping_request->url);
    }
  }
  // 2.
  if (response.keep_alive) return;
  // 3.
  if (!response.domain.empty()) domain = std::move(response.domain);
  // 4.
  for (auto& profile : response.user_profiles) {
    // An empty login name does not overwrite one learned earlier.
    if (profile.login_name.empty()) continue;
    user_profiles[profile.id] = std::move(profile.login_name);
  }
  // 5. Addresses are replaced, never cleared.
  if (response.node) {
    self_user = response.node->user;
    auto [v4, v6] = first_addresses(response.node->addresses);
    if (v4) self_ipv4 = v4;
    if (v6) self_ipv6 = v6;
    // Zero leaves the earlier preference standing.
    if (response.node->home_derp != 0) preferred_derp = response.node->home_derp;
  }
  // 6. Also when the profile comes after the node's entry.
  if (auto it = user_profiles.find(self_user); it != user_profiles.end()) login_name = it->second;
  // 7.
  if (response.derp_map && !response.derp_map->regions.empty()) derp_map = std::move(*response.derp_map);
  // 8.
  if (response.packet_filter) packet_filter = std::move(*response.packet_filter);
  // 9.
  if (response.peers) {
    // A full list replaces the table, so peers it does not name disappear. If an id occurs twice,
    // the later usable entry wins.
    peers.clear();
    for (const auto& node : *response.peers) {
      if (auto peer = PeerInfo::from_wire(node)) peers.insert_or_assign(peer->id, std::move(*peer));
    }
  } else {
    // Removals run before changes, so an id in both lists ends up present with its new data.
    for (const auto id : response.peers_removed) peers.erase(id);
    for (const auto& node : response.peers_changed) {
      if (auto peer = PeerInfo::from_wire(node)) {
        peers.insert_or_assign(peer->id, std::move(*peer));
      } else {
        // A changed node that from_wire rejects also loses its old entry, which would otherwise
        // stay usable after expiry.
        peers.erase(node.id);
      }
    }
  }
  // 10.
  for (const auto& patch : response.peers_changed_patch) {
    // Patches run after the lists above, so they can touch peers added by this same response. A
    // patch for an unknown id is ignored, since it does not carry a whole peer.
    auto it = peers.find(patch.node_id);
    if (it == peers.end()) continue;
    PeerInfo& peer = it->second;
    if (patch.cap) peer.cap = *patch.cap;
    if (patch.derp_region != 0) peer.home_derp = patch.derp_region;
    // A list that is present but empty clears the endpoints; an absent one keeps them.
    if (patch.endpoints) peer.endpoints = parse_endpoints(*patch.endpoints);
    if (patch.key) {
      // A key that does not parse leaves the old one in force.
      if (auto key = keys::parse_prefixed_key(*patch.key, keys::kNodePrefix)) peer.node_key = *key;
    }
    if (patch.disco_key) {
      if (auto key = keys::parse_prefixed_key(*patch.disco_key, keys::kDiscoPrefix)) peer.disco_key = *key;
    }
    if (patch.online) peer.online = patch.online;
  }
  // 11. The map keeps ascending id order.
  for (const auto& [id, online] : response.online_change) {
    // Runs last and so overrides the online state from the steps before: a patch saying true and
    // an entry here saying false leave the peer offline.
    if (auto it = peers.find(id); it != peers.end()) it->second.online = online;
  }
}

std::uint16_t NetMapSnapshot::pick_preferred_derp() const {
  // The stored preference counts only while the map still has that region and it is homeable;
  // otherwise a substitute is picked without changing preferred_derp.
  if (auto it = derp_map.regions.find(preferred_derp); it != derp_map.regions.end() && it->second.homeable()) {
    return preferred_derp;
  }
  const derp::DerpRegion* best = nullptr;
  for (const auto& [key, region] : derp_map.regions) {
    if (!region.homeable()) continue;
    if (!best) {
      best = &region;
      continue;
    }
    // Ids from 900 up are a last resort, and within each group the lowest id wins. Regions 901, 12
    // and 5 give 5; 901 and 900 alone give 900. With no homeable region the result is 0.
    const bool high = region.region_id >= 900;
    const bool best_high = best->region_id >= 900;
    if ((high && !best_high) || (high == best_high && region.region_id < best->region_id)) best = &region;
  }
  return best ? best->region_id : 0;
}

std::vector<keys::Key32> NetMapSnapshot::candidate_relay_keys() const {
  if (packet_filter.empty()) return {};
  std::vector<ip::address> own;
  if (self_ipv4) own.emplace_back(*self_ipv4);
  if (self_ipv6) own.emplace_back(*self_ipv6);
  // A grant is matched against our own addresses, so without one there is nothing to test.
  if (own.empty()) return {};
  const std::uint16_t home = pick_preferred_derp();
  std::vector<std::tuple<bool, bool, std::int64_t, keys::Key32>> entries;
  for (const auto& [id, peer] : peers) {
    if (!offers_relay_target(peer, packet_filter, own)) continue;
    // The tuple is the sort key, and false sorts before true: peers in our home region come first,
    // then those known to be online, then lower ids. With home 5, a peer in region 5 whose state
    // is unset precedes an online one in region 7. Known offline peers were already filtered out,
    // and ids are unique, so the order is repeatable.
    entries.emplace_back(peer.home_derp != home, peer.online != true, peer.id, peer.node_key);
  }
  std::ranges::sort(entries);
  std::vector<keys::Key32> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(std::get<3>(entry));
  return out;
}

}  // namespace brimlock_net::tailnet::control
