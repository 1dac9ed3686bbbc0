#pragma once
// The node's merged view of one map stream: every MapResponse of the stream
// folded in order into a NetMapSnapshot, which the data plane reads after
// each apply. The first response carries the full picture, later ones only
// what changed; what a response does not mention stays as it was.
//
//   NetMapSnapshot snapshot;                  // empty when the stream starts
//   snapshot.apply(std::move(response));      // never fails
//   snapshot.pick_preferred_derp();           // the home region before any measurement
//   snapshot.candidate_relay_keys();          // peers that may relay for this node

#include "brimlock_net/tailnet/control.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tailnet/keys.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlock_net::tailnet::control {

using SocketAddress = boost::asio::ip::udp::endpoint;

struct PeerInfo {
  std::string name;  // the first label of Name, else Hostinfo.Hostname
  std::string hostname;
  std::string os;
  std::vector<SocketAddress> endpoints;
  std::int64_t id = 0;
  std::int64_t user = 0;
  keys::Key32 node_key{};
  keys::Key32 disco_key{};  // zero when absent or unreadable
  std::uint16_t cap = 0;
  std::uint16_t home_derp = 0;
  std::optional<boost::asio::ip::address_v4> ipv4;
  std::optional<boost::asio::ip::address_v6> ipv6;
  std::optional<bool> online;

  // Nothing for an expired node or one without a readable, non-zero key.
  static std::optional<PeerInfo> from_wire(const WireNode& node);
  // ipv4, else ipv6.
  std::optional<boost::asio::ip::address> primary_ip() const;

  bool operator==(const PeerInfo&) const = default;
};

struct NetMapSnapshot {
  std::string login_name;
  std::string domain;
  std::vector<WireFilterRule> packet_filter;
  std::int64_t self_user = 0;
  derp::DerpMap derp_map;
  std::map<std::int64_t, PeerInfo> peers;
  std::map<std::int64_t, std::string> user_profiles;
  std::uint16_t preferred_derp = 0;
  std::optional<boost::asio::ip::address_v4> self_ipv4;
  std::optional<boost::asio::ip::address_v6> self_ipv6;

  // How a PingRequest answer is started (by default a detached task on the
  // current runtime, answer_ping_request); tests record the URL instead.
  using PingStarter = std::function<void(std::string url)>;

  // Folds one response in: PingRequest, KeepAlive, Domain, UserProfiles,
  // own Node, login name, DERPMap, PacketFilter, peers (the full list or
  // deltas), patches, OnlineChange, in that order.
  void apply(WireMapResponse response, const PingStarter& start_ping = {});

  // The server's home region when it is homeable; else the lowest homeable
  // RegionID of 900 or more, else the lowest homeable one; 0 for none.
  std::uint16_t pick_preferred_derp() const;
  // The node keys of the peers offering the relay target, own home region
  // first, then online before unknown, then by id and key.
  std::vector<keys::Key32> candidate_relay_keys() const;

  bool operator==(const NetMapSnapshot&) const = default;
};

// The first IPv4 and the first IPv6 address of prefix texts ("100.64.0.1/32").
std::pair<std::optional<boost::asio::ip::address_v4>, std::optional<boost::asio::ip::address_v6>> first_addresses(
    std::span<const std::string> texts);
// "1.2.3.4:41641" and "[fd7a::1]:41641"; texts that do not read are skipped.
std::vector<SocketAddress> parse_endpoints(std::span<const std::string> texts);
// "*", "addr/len", "low-high" or one address; whitespace around it ignored.
bool ip_matches_pattern(const boost::asio::ip::address& address, std::string_view pattern);
// Whether the packet filter grants this node the relay target through `peer`.
bool offers_relay_target(const PeerInfo& peer, std::span<const WireFilterRule> filter,
                         std::span<const boost::asio::ip::address> own);

}  // namespace brimlock_net::tailnet::control
