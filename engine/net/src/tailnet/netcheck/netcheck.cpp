// The netcheck task, its passes and the home choice, and the LAN endpoints.

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/tailnet/netcheck.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/tailnet/derp_client.hpp"
#include "brimlock_net/tailnet/peer.hpp"

#include <net/if.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <format>

namespace brimlock_net::tailnet {

using namespace boost::asio::experimental::awaitable_operators;

// Decides which interface addresses are worth advertising to peers. The name is tested by prefix,
// so "utun3" and "wg0" are both dropped, while "en0" goes on to the address tests.
bool lan_interface_allowed(const transport::ice::InterfaceAddress& entry) {
  constexpr unsigned up_running = IFF_UP | IFF_RUNNING;
  if ((entry.flags & up_running) != up_running || !entry.address) return false;
  static constexpr std::array<std::string_view, 11> tunnels{"utun", "tun", "tap", "tailscale", "wg",    "ipsec",
                                                            "ppp",  "gif", "stf", "bridge",    "vmenet"};
  for (const auto prefix : tunnels)
    if (entry.name.starts_with(prefix)) return false;
  if (entry.address->is_v4()) {
    const auto bytes = entry.address->to_v4().to_bytes();
    if (entry.address->to_v4().is_unspecified() || bytes[0] == 127) return false;
    if (bytes[0] == 169 && bytes[1] == 254) return false;
    return true;
  }
  const auto v6 = entry.address->to_v6();
  return !v6.is_unspecified() && !v6.is_loopback() && !v6.is_link_local();
}

}  // namespace brimlock_net::tailnet

namespace brimlock_net::tailnet::netcheck {

using quic::SocketAddr;

// Gives at most one target per homeable region: its first node with a non-negative STUN port and
// an IPv4 field other than "none". A region without such a node is left out, so it is never
// measured in a pass.
std::vector<ProbeTarget> probe_targets(const derp::DerpMap& map) {
  std::vector<ProbeTarget> out;
  for (const auto& [id, region] : map.regions) {  // std::map: ascending id
    if (!region.homeable()) continue;
    for (const auto& node : region.nodes) {
      if (node.stun_port < 0 || node.ipv4 == "none") continue;
      out.push_back({id, node});
      break;
    }
  }
  return out;
}

// Tries the node's IPv4 field as a literal first and falls back to its host name, so DNS is asked
// only when the literal does not parse. The target is taken by value because the coroutine frame
// must own it across the wait.
boost::asio::awaitable<std::optional<SocketAddr>> probe_address(ProbeTarget target) {
  const auto& node = target.node;
  // Checked before the cast, which would wrap: 70000 would become port 4464. Negative ports are
  // already filtered out by probe_targets, and 0 selects the default port.
  if (node.stun_port > 65535) co_return std::nullopt;
  const auto port = node.stun_port == 0 ? kDefaultStunPort : static_cast<std::uint16_t>(node.stun_port);
  boost::system::error_code ec;
  const auto literal = boost::asio::ip::make_address_v4(node.ipv4, ec);
  if (!ec) co_return SocketAddr(literal, port);
  if (node.host_name.empty()) co_return std::nullopt;
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  // Index 0 means the lookup finished first; otherwise the time limit won and the target has no
  // address.
  auto raced = co_await (transport::ice::resolve_first_v4(node.host_name, port) || runtime->sleep(kResolveBound));
  if (raced.index() != 0) co_return std::nullopt;
  co_return std::get<0>(raced);
}

// The transaction id is returned beside the encoded bytes because run_pass needs it to match the
// reply to the region it was sent to.
std::expected<std::pair<transport::ice::TransactionId, std::vector<std::uint8_t>>, std::string>
tailnode_binding_request() {
  const auto id = transport::ice::random_transaction_id();
  constexpr std::string_view software = "tailnode";
  transport::ice::StunBuilder builder(transport::ice::StunClass::Request, 0x0001, id);
  builder.add(transport::ice::StunAttr::Software,
              std::span(reinterpret_cast<const std::uint8_t*>(software.data()), software.size()));
  auto bytes = builder.finish(std::nullopt, true);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::pair{id, std::move(*bytes)};
}

// Takes the lowest round trip per region over the kept passes, so one slow pass does not spoil a
// region's standing. A region measured at 30 ms and then 20 ms counts as 20 ms; one seen in a
// single pass still counts.
RoundTrips best_recent(const History& history) {
  RoundTrips best;
  for (const auto& pass : history)
    for (const auto& [region, rtt] : pass) {
      const auto [at, inserted] = best.emplace(region, rtt);
      if (!inserted && rtt < at->second) at->second = rtt;
    }
  return best;
}

// Picks the fastest region but holds on to the current one unless it takes at least one and a half
// times as long, which stops the home from flapping between near equals. With no measurements the
// current home stays.
std::uint16_t choose_home(std::uint16_t current, const RoundTrips& best) {
  if (best.empty()) return current;
  // Ascending ids: the first of equal round trips is the lower id.
  auto winner = best.begin();
  for (auto it = best.begin(); it != best.end(); ++it)
    if (it->second < winner->second) winner = it;
  const auto home = best.find(current);
  // A current home that answered in none of the kept passes has nothing to compare, so the winner
  // replaces it at once.
  if (home == best.end()) return winner->first;
  // This is home < 1.5 × winner in whole numbers. With a winner at 20 ms, a home at 29 ms stays
  // (58 < 60) and one at 30 ms moves (60 < 60 is false).
  return home->second * 2 < winner->second * 3 ? current : winner->first;
}

// Yields text such as "abc(7) 23ms", or just the number when the map lacks the region.
// Milliseconds are cut, not rounded, so 23.9 ms prints as 23.
std::string region_label(const derp::DerpMap& map, std::uint16_t region, std::optional<async::Duration> round_trip) {
  const auto found = map.regions.find(region);
  std::string name =
      found != map.regions.end() ? std::format("{}({})", found->second.region_code, region) : std::to_string(region);
  if (!round_trip) return name + " unmeasured";
  return std::format("{} {}ms", name, std::chrono::duration_cast<std::chrono::milliseconds>(*round_trip).count());
}

std::string describe_round_trips(const derp::DerpMap& map, const RoundTrips& round_trips) {
  // The duration comes first in the pair so that the sort ranks by speed and falls back to the
  // region id on ties.
  std::vector<std::pair<async::Duration, std::uint16_t>> order;
  for (const auto& [region, rtt] : round_trips) order.emplace_back(rtt, region);
  std::ranges::sort(order);
  std::string out;
  for (const auto& [rtt, region] : order) {
    if (!out.empty()) out += ", ";
    out += region_label(map, region, rtt);
  }
  return out;
}

// Holds the overlay lock while the text is built, since the map is read by reference.
std::string describe(TailnetNode& node, const RoundTrips& round_trips) {
  auto overlay = node.lock_overlay();
  return describe_round_trips(overlay->derp_map, round_trips);
}

namespace {

// A lane's local port, read under the lane's lock; nothing without a socket.
std::optional<std::uint16_t> lane_port(const TailnetNode& node, bool v6) {
  const auto socket = node.udp_socket(v6);
  if (!socket) return std::nullopt;
  try {
    return socket->local_addr().port();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Orders IPv4 before IPv6, then by address, then by port. refresh_lan_from relies on this so that
// a mere change in the order of the interface listing does not look like a new network.
bool endpoint_less(const control::SocketAddress& a, const control::SocketAddress& b) {
  const auto fa = a.address().is_v6();
  const auto fb = b.address().is_v6();
  if (fa != fb) return !fa;
  if (a.address() != b.address()) return a.address() < b.address();
  return a.port() < b.port();
}

using Resolved = std::pair<std::uint16_t, std::optional<SocketAddr>>;

// Sends a result even when no address was found, because run_pass counts one result per target.
boost::asio::awaitable<void> resolve_target(ProbeTarget target, async::QueueSender<Resolved> out) {
  // Copied out first, as the target is moved into probe_address on the next line.
  const auto region = target.region;
  Resolved found{region, co_await probe_address(std::move(target))};
  out.try_send(found);
}

}  // namespace

// Rebuilds the advertised LAN endpoints and returns true only when they differ from the stored
// ones. A missing interface list is treated like an empty one, so it clears the endpoints. A
// changed local port counts as a change too, since the port is part of each endpoint.
bool refresh_lan_from(TailnetNode& node,
                      const std::optional<std::vector<transport::ice::InterfaceAddress>>& interfaces) {
  const auto port4 = lane_port(node, false);
  const auto port6 = lane_port(node, true);
  std::vector<control::SocketAddress> endpoints;
  if (interfaces)
    for (const auto& entry : *interfaces) {
      if (!lan_interface_allowed(entry)) continue;
      // Each address is paired with the port of the socket of its own family; without that socket
      // the address is not advertised.
      const auto& port = entry.address->is_v4() ? port4 : port6;
      if (!port) continue;
      // No scope: the endpoint is advertised, not used on this machine.
      auto address = *entry.address;
      if (address.is_v6()) address = boost::asio::ip::address_v6(address.to_v6().to_bytes());
      endpoints.emplace_back(address, *port);
    }
  std::ranges::stable_sort(endpoints, endpoint_less);
  auto overlay = node.lock_overlay();
  if (overlay->lan_endpoints == endpoints) return false;
  overlay->lan_endpoints = std::move(endpoints);
  // The mappings were learned from the former addresses, so they are dropped with them; the first
  // answer of a later pass supplies a new one.
  overlay->mappings.clear();
  return true;
}

bool refresh_lan(TailnetNode& node) {
  return refresh_lan_from(node, transport::ice::list_interfaces());
}

// Moves the home region if the measurements call for it. The decision and the state change happen
// under the overlay lock, while the log, the relay call and the notification wait until it is
// released.
void rehome(DataPlaneNode& node, const RoundTrips& best) {
  std::shared_ptr<derp::DerpHandle> former_handle;
  std::string text;
  std::uint16_t chosen = 0;
  {
    auto overlay = node.lock_overlay();
    const auto current = overlay->home_region;
    chosen = choose_home(current, best);
    // The measurements may be older than the map, so a winner that the map no longer lists is
    // refused and the home stays.
    if (chosen == current || overlay->derp_map.regions.empty() || !overlay->derp_map.regions.contains(chosen)) return;
    overlay->home_region = chosen;
    // Region 0 stands for no home yet, so there is no earlier relay to tell that it is no longer
    // preferred.
    if (const auto found = overlay->derp.find(current); current != 0 && found != overlay->derp.end() && found->second) {
      former_handle = found->second;
      former_handle->note_preferred(false);
    }
    const auto rtt = [&](std::uint16_t region) -> std::optional<async::Duration> {
      const auto found = best.find(region);
      if (found == best.end()) return std::nullopt;
      return found->second;
    };
    text = std::format("{} → {}", region_label(overlay->derp_map, current, rtt(current)),
                       region_label(overlay->derp_map, chosen, rtt(chosen)));
  }
  // Released only here, so that if this were the last reference the handle would not be destroyed
  // under the overlay lock.
  former_handle.reset();
  brimlock::log::info(kLogTarget, "Tailnet home DERP: {}", text);
  (void)node.relay(chosen, true);
  // Wakes the control session's wait, which then sends an endpoint update carrying the new home
  // region.
  node.endpoints_changed().notify();
}

// One measurement: resolve a node per region, send each a STUN request, collect answers until a
// common deadline, then let rehome judge the recent passes together. A pass without answers leaves
// both the history and the home untouched.
boost::asio::awaitable<void> run_pass(std::shared_ptr<DataPlaneNode> node, async::QueueReceiver<StunReply>& replies,
                                      History& history) {
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return;
  std::vector<ProbeTarget> targets;
  {
    auto overlay = node->lock_overlay();
    targets = probe_targets(overlay->derp_map);
  }

  // All resolutions at once; kept in the order they finish.
  std::vector<std::pair<std::uint16_t, SocketAddr>> kept;
  if (!targets.empty()) {
    // With room for every target, no resolver's try_send finds the queue full.
    auto [tx, rx] = async::make_queue<Resolved>(targets.size());
    async::TaskList tasks;
    for (const auto& target : targets) tasks.push(async::spawn(*runtime, resolve_target(target, tx)));
    // Drops this coroutine's own sender, leaving only the copies held by the resolvers, so the
    // queue can end once they are finished.
    tx = {};
    for (std::size_t i = 0; i < targets.size(); ++i) {
      auto next = co_await rx.receive();
      if (!next) break;
      if (next->second) kept.emplace_back(next->first, *next->second);
    }
  }
  // Only the IPv4 socket is needed, as probe_address yields nothing but IPv4 addresses.
  const auto socket = node->udp_socket(false);
  if (!socket || kept.empty()) co_return;

  // Empties out answers left over from an earlier pass; their transaction ids would match nothing
  // sent below.
  while (replies.try_receive()) {
  }

  struct Pending {
    transport::ice::TransactionId id;
    std::uint16_t region;
    async::Instant sent;
  };
  std::vector<Pending> pending;
  for (const auto& [region, address] : kept) {
    auto request = tailnode_binding_request();
    if (!request) continue;
    // Read before the send so that the round trip includes the time spent sending.
    const auto sent = node->now();
    // A true result means the request did not go out. It is then not added to the pending list, so
    // the loop below does not wait for its answer.
    if (socket->try_send(quic::Transmit{address, request->second, std::nullopt})) continue;
    pending.push_back({request->first, region, sent});
  }

  RoundTrips round_trips;
  bool answered = false;
  // A single deadline for all probes: a late answer does not extend the wait for the others.
  const auto deadline = node->now() + kCollect;
  while (round_trips.size() < pending.size()) {
    auto raced = co_await (replies.ready() || runtime->sleep_until(deadline));
    if (raced.index() != 0) break;
    auto reply = replies.try_receive();
    if (!reply) {
      if (replies.ended()) break;
      continue;
    }
    const auto probe = std::ranges::find(pending, reply->transaction, &Pending::id);
    // An answer to no request of this pass is ignored.
    if (probe == pending.end()) continue;
    // Only the first matched answer of a pass is used to learn the public mapping; later ones just
    // add round trips.
    if (!answered) {
      answered = true;
      bool fresh = false;
      {
        auto overlay = node->lock_overlay();
        fresh = peer::remember_mapping(overlay->mappings, reply->mapped);
      }
      if (fresh) node->endpoints_changed().notify();
    }
    // emplace keeps the first value, so a repeated answer neither changes the time nor raises the
    // count that ends the loop.
    round_trips.emplace(probe->region, reply->at - probe->sent);
  }

  if (round_trips.empty()) {
    brimlock::log::warn(kLogTarget, "Tailnet: no DERP region answered STUN; the home stays where it is");
    co_return;
  }
  brimlock::log::info(kLogTarget, "Tailnet DERP round trips: {}", describe(*node, round_trips));
  // Newest pass in front, oldest dropped from the back. The move must come after the log line
  // above, which still reads the round trips.
  history.push_front(std::move(round_trips));
  while (history.size() > kHistory) history.pop_back();
  rehome(*node, best_recent(history));
}

// Loops until the node closes, waking on a network signal or every kWakeEvery. Each wake rechecks
// the LAN endpoints, but the regions are measured only on a signal, a LAN change or when the next
// pass is due.
boost::asio::awaitable<void> run(std::shared_ptr<DataPlaneNode> node, async::QueueReceiver<StunReply> replies,
                                 Interfaces interfaces) {
  if (!interfaces) interfaces = transport::ice::list_interfaces;
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return;
  auto closed = node->subscribe_closed();
  History history;
  // The first timed pass is a full interval away; an earlier one comes from the network signal,
  // which the control session raises after its first map.
  auto next_pass = node->now() + kPassEvery;
  for (;;) {
    auto woken = co_await (closed.ready() || node->network_changed().notified() || runtime->sleep(kWakeEvery));
    if (woken.index() == 0) {
      if (closed.borrow_and_mark()) co_return;
      continue;
    }
    bool measure = woken.index() == 1 || node->now() >= next_pass;
    if (refresh_lan_from(*node, interfaces())) {
      brimlock::log::info(kLogTarget, "Tailnet: the network changed; measuring the DERP regions again");
      // Round trips from the former network say nothing about the new one, and best_recent would
      // otherwise keep favouring them.
      history.clear();
      node->endpoints_changed().notify();
      measure = true;
    }
    if (!measure) continue;
    // Set before the pass runs, so the interval counts from its start and a pass begun by a signal
    // also pushes back the timed one.
    next_pass = node->now() + kPassEvery;
    co_await run_pass(node, replies, history);
  }
}

// Called outside a runtime, the returned function hands back an empty task and starts nothing.
std::function<async::Task(std::shared_ptr<DataPlaneNode>, async::QueueReceiver<StunReply>)> starter() {
  return [](std::shared_ptr<DataPlaneNode> node, async::QueueReceiver<StunReply> replies) {
    const auto runtime = async::Runtime::current();
    if (!runtime) return async::Task();
    return async::spawn(*runtime, run(std::move(node), std::move(replies)));
  };
}

}  // namespace brimlock_net::tailnet::netcheck
