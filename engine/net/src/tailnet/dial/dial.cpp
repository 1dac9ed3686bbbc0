// The overlay's ways for the peer transport, and dialing a host over them.

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/tailnet/dial.hpp"

#include "brimlock_net/tailnet/disco.hpp"
#include "brimlock_net/tailnet/overlay.hpp"
#include "brimlock_net/tailnet/peer.hpp"
#include "brimlock_net/transport/connect.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <tuple>

namespace brimlock_net::tailnet::dial {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// ::ffff:a.b.c.d as a.b.c.d; anything else unchanged.
Address unmapped(const Address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

std::optional<Address> own_address(const OverlayState& overlay, bool v6) {
  if (v6) {
    if (overlay.state.ipv6) return Address(*overlay.state.ipv6);
    return std::nullopt;
  }
  if (overlay.state.ipv4) return Address(*overlay.state.ipv4);
  return std::nullopt;
}

SocketAddr plain(const Address& address, std::uint16_t port) {
  // IPv6 without scope: tailnet addresses are global.
  if (address.is_v6()) return {boost::asio::ip::address_v6(address.to_v6().to_bytes()), port};
  return {address, port};
}

}  // namespace

std::string way_label(const Address& peer) {
  return "tailnet " + peer.to_string();
}

PeerWay::PeerWay(SocketAddr peer, std::shared_ptr<DataPlaneNode> node, std::shared_ptr<std::atomic<std::uint8_t>> kind,
                 Address own)
    : peer_(plain(peer.address(), peer.port())), node_(std::move(node)), kind_(std::move(kind)), own_(own) {}

PeerWay::~PeerWay() {
  const auto port = local_port_.load();
  if (port == 0 || !node_) return;
  std::optional<Flow> gone;  // its weak pointer goes after unlocking
  {
    auto overlay = node_->lock_overlay();
    if (const auto found = overlay->flows.find(port); found != overlay->flows.end()) {
      gone = std::move(found->second);
      overlay->flows.erase(found);
    }
  }
}

std::optional<async::Task> PeerWay::receive(std::shared_ptr<Way>, std::weak_ptr<transport::paths::Inbound> inbound,
                                            std::uint16_t id) {
  std::optional<Flow> replaced;
  auto overlay = node_->lock_overlay();
  std::optional<std::uint16_t> port;
  for (std::uint32_t p = kFirstLocalPort; p <= 65535; ++p)
    if (!overlay->flows.contains(static_cast<std::uint16_t>(p))) {
      port = static_cast<std::uint16_t>(p);
      break;
    }
  if (!port) return std::nullopt;  // every port taken: this way receives nothing
  auto& entry = overlay->flows[*port];
  replaced = std::exchange(entry, Flow{peer_.address().is_v6(), peer_.address(), std::move(inbound), id});
  local_port_.store(*port);
  return std::nullopt;
}

void PeerWay::send(std::span<const std::uint8_t> datagram) {
  (void)overlay::send_to_tailnet_ip(*node_, SocketAddr(own_, local_port_.load()), peer_, datagram);
}

transport::PathKind PeerWay::kind() const {
  return transport::path_kind_from_code(std::min<std::uint8_t>(kind_->load(), 5));
}

void HostWay::reply(const SocketAddr& destination, std::span<const std::uint8_t> bytes) {
  const auto node = node_.lock();
  if (!node) return;
  const auto to = plain(unmapped(destination.address()), destination.port());
  std::optional<Address> own;
  {
    auto overlay = node->lock_overlay();
    own = own_address(*overlay, to.address().is_v6());
  }
  if (!own) return;
  (void)overlay::send_to_tailnet_ip(*node, SocketAddr(*own, overlay::kServicePort), to, bytes);
}

void HostWay::accepted(transport::Connection& connection) {
  const auto node = node_.lock();
  if (!node) return;
  const auto remote = unmapped(connection.remote().address());
  auto overlay = node->lock_overlay();
  const auto key = overlay->ip_peers.find(remote);
  const auto slot = key == overlay->ip_peers.end() ? overlay->peers.end() : overlay->peers.find(key->second);
  if (slot == overlay->peers.end()) {
    connection.set_path_kind(transport::PathKind::Relayed);
    return;
  }
  auto& peer = slot->second;
  const auto kind = peer.path_class(node->now());
  peer.path_kind = kind;
  peer.tell_watchers(kind);
  peer.path_watchers.push_back(connection.link()->path);
  connection.set_path_kind(kind);
  connection.set_same_user(overlay->user_id != 0 && overlay->user_id == peer.info.user);
}

std::shared_ptr<transport::Reply> make_host_way(std::weak_ptr<DataPlaneNode> node) {
  return std::make_shared<HostWay>(std::move(node));
}

std::optional<std::uint16_t> add_way(const std::shared_ptr<DataPlaneNode>& node, transport::paths::Paths& paths,
                                     const Address& peer, std::string_view name) {
  const auto label = way_label(peer);
  if (const auto again = paths.again(label)) return again;
  std::optional<Address> own;
  keys::Key32 key{};
  auto cell = std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(transport::PathKind::Relayed));
  {
    auto overlay = node->lock_overlay();
    own = own_address(*overlay, peer.is_v6());
    if (!own) return std::nullopt;
    const auto found = overlay->ip_peers.find(peer);
    if (found == overlay->ip_peers.end()) return std::nullopt;
    const auto slot = overlay->peers.find(found->second);
    if (slot == overlay->peers.end()) return std::nullopt;
    key = found->second;
    // The class without the log line and ping-interval reset of a change.
    const auto kind = slot->second.path_class(node->now());
    slot->second.path_kind = kind;
    slot->second.tell_watchers(kind);
    cell->store(static_cast<std::uint8_t>(kind));
    slot->second.path_watchers.push_back(cell);
  }
  disco::ping_peer(*node, key, true);
  auto way = std::make_shared<PeerWay>(SocketAddr(peer, overlay::kServicePort), node, std::move(cell), *own);
  return paths.add(label, std::string(name), std::move(way), false);
}

std::vector<std::pair<std::uint16_t, Address>> add_ways(const std::shared_ptr<DataPlaneNode>& node,
                                                        transport::paths::Paths& paths,
                                                        const std::vector<Address>& peers, std::string_view name) {
  std::vector<std::pair<std::uint16_t, Address>> out;
  for (const auto& peer : peers)
    if (const auto id = add_way(node, paths, peer, name)) out.emplace_back(*id, peer);
  return out;
}

std::vector<Address> candidate_host_ips(DataPlaneNode& node, const Address& a, const std::optional<Address>& b) {
  using Rank = std::tuple<bool, bool, bool, bool, Address>;
  std::vector<Rank> ranks;
  {
    auto overlay = node.lock_overlay();
    for (const auto& [key, slot] : overlay->peers) {
      const auto& info = slot.info;
      if (info.online == false) continue;
      if (boost::algorithm::iequals(info.os, "android") || boost::algorithm::iequals(info.os, "ios")) continue;
      const auto ip = info.primary_ip();
      if (!ip || *ip == a || (b && *ip == *b)) continue;
      ranks.emplace_back(!peer::is_host_name(info), !boost::algorithm::iequals(info.os, "macos"), info.online != true,
                         ip->is_v6(), *ip);
    }
  }
  std::ranges::stable_sort(ranks);
  std::vector<Address> out;
  for (const auto& rank : ranks) {
    if (out.size() == kCandidateLimit) break;
    out.push_back(std::get<4>(rank));
  }
  return out;
}

boost::asio::awaitable<std::optional<Address>> first_answering(std::shared_ptr<DataPlaneNode> node,
                                                               transport::paths::Paths& paths,
                                                               std::vector<Address> peers, std::string name) {
  const auto ways = add_ways(node, paths, peers, name);
  if (ways.empty()) co_return std::nullopt;
  std::vector<std::uint16_t> ids;
  for (const auto& [id, address] : ways) ids.push_back(id);
  const auto answered = co_await paths.wait_for_answering(std::move(ids));
  if (!answered) co_return std::nullopt;
  for (const auto& [id, address] : ways)
    if (id == *answered) co_return address;
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<transport::Connection>> dial_host(std::shared_ptr<DataPlaneNode> node,
                                                                       transport::paths::Paths paths,
                                                                       std::optional<std::string> pin, Address peer,
                                                                       std::string name) {
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  if (!node->status().connected) (void)co_await (node->map_ready().notified() || runtime->sleep(kMapReadyWait));

  std::optional<Address> remembered;
  if (pin) {
    auto overlay = node->lock_overlay();
    if (const auto found = overlay->state.host_peers.find(*pin); found != overlay->state.host_peers.end())
      remembered = found->second;
  }
  std::vector<Address> first_try{peer};
  if (remembered && *remembered != peer) first_try.push_back(*remembered);
  auto first = co_await first_answering(node, paths, std::move(first_try), name);
  if (!first && pin) first = co_await first_answering(node, paths, candidate_host_ips(*node, peer, remembered), name);

  auto key = paths.key();
  if (pin && key != pin) key.reset();
  bool changed = false;
  {
    auto overlay = node->lock_overlay();
    auto& host_peers = overlay->state.host_peers;
    if (!first && pin) changed = host_peers.erase(*pin) > 0;
    if (first && key) {
      const auto found = host_peers.find(*key);
      if (found == host_peers.end() || found->second != *first) {
        host_peers.insert_or_assign(*key, *first);
        changed = true;
      }
    }
  }
  // The record changed, the status did not: its watchers read the state anew.
  if (changed) node->modify_status([](NodeStatus&) {});
  if (!first) co_return std::nullopt;
  auto connection = co_await transport::connect(std::move(paths));
  if (!connection) co_return std::nullopt;
  co_return std::move(*connection);
}

}  // namespace brimlock_net::tailnet::dial
