#pragma once
// The overlay as ways of the peer transport: PeerWay carries one dialing
// way's datagrams to a peer's tailnet address (port 5988) from a local port
// of its own (41588 upward), and HostWay is the reply side of the serving
// listener. On top of them, dialing a host by its tailnet address:
//
//   auto paths = brimlock_core::media::paths(identity, {pin});
//   auto connection = co_await dial::dial_host(node, *paths, std::nullopt, address, "Brimlock");
//
// Ways follow the class of the peer's best path through their path-kind
// cells; the peer-way table (OverlayState::flows) routes inbound inner
// packets to the way that owns their destination port.

#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/paths/paths.hpp"
#include "brimlock_net/transport/paths/way.hpp"
#include "brimlock_net/transport/port.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlock_net::tailnet::dial {

inline constexpr std::uint16_t kFirstLocalPort = 41588;
inline constexpr std::string_view kWayName = "Brimlock";
inline constexpr std::chrono::seconds kMapReadyWait{6};
inline constexpr std::size_t kCandidateLimit = 12;

using Address = boost::asio::ip::address;
using SocketAddr = boost::asio::ip::udp::endpoint;

// "tailnet " and the address: the way's label in its Paths.
std::string way_label(const Address& peer);

class PeerWay final : public transport::paths::Way {
 public:
  PeerWay(SocketAddr peer, std::shared_ptr<DataPlaneNode> node, std::shared_ptr<std::atomic<std::uint8_t>> kind,
          Address own);
  // Unregisters the way's entry in the peer-way table.
  ~PeerWay() override;

  // Registers the way under the first free local port; starts no task.
  std::optional<async::Task> receive(std::shared_ptr<Way> self, std::weak_ptr<transport::paths::Inbound> inbound,
                                     std::uint16_t id) override;
  void send(std::span<const std::uint8_t> datagram) override;
  transport::PathKind kind() const override;
  Address remote() const override { return peer_.address(); }
  bool transient() const override { return false; }

  // 0 until registered (or when every port was taken).
  std::uint16_t local_port() const noexcept { return local_port_.load(); }

 private:
  SocketAddr peer_;
  std::shared_ptr<DataPlaneNode> node_;
  std::shared_ptr<std::atomic<std::uint8_t>> kind_;
  std::atomic<std::uint16_t> local_port_{0};
  Address own_;
};

class HostWay final : public transport::Reply {
 public:
  explicit HostWay(std::weak_ptr<DataPlaneNode> node) : node_(std::move(node)) {}

  // From the node's own address and port 5988 to `destination` (::ffff:
  // mapped addresses as IPv4).
  void reply(const SocketAddr& destination, std::span<const std::uint8_t> bytes) override;
  // The connection follows its peer's class and learns whether the peer is
  // of this node's user; Relayed for an address of no peer.
  void accepted(transport::Connection& connection) override;

 private:
  std::weak_ptr<DataPlaneNode> node_;
};

// For NodeHooks::host_way.
std::shared_ptr<transport::Reply> make_host_way(std::weak_ptr<DataPlaneNode> node);

// The peer's way in `paths` (the one there when its label is known), its
// index; nothing without an own address of the family or a peer there.
std::optional<std::uint16_t> add_way(const std::shared_ptr<DataPlaneNode>& node, transport::paths::Paths& paths,
                                     const Address& peer, std::string_view name);
// The ways add_way could add, with their addresses, in input order.
std::vector<std::pair<std::uint16_t, Address>> add_ways(const std::shared_ptr<DataPlaneNode>& node,
                                                        transport::paths::Paths& paths,
                                                        const std::vector<Address>& peers, std::string_view name);
// Up to 12 peers' addresses that may be the host being dialed, best first:
// Macs of this system, then macOS, online, IPv4; phones and offline peers
// and `a` and `b` left out.
std::vector<Address> candidate_host_ips(DataPlaneNode& node, const Address& a, const std::optional<Address>& b);
// The address whose way answered first; nothing when none did.
boost::asio::awaitable<std::optional<Address>> first_answering(std::shared_ptr<DataPlaneNode> node,
                                                               transport::paths::Paths& paths,
                                                               std::vector<Address> peers, std::string name);
// The connection to the host at `peer` (or, with a pin, the host last seen
// under it or another candidate); the record's host_peers follows.
boost::asio::awaitable<std::optional<transport::Connection>> dial_host(std::shared_ptr<DataPlaneNode> node,
                                                                       transport::paths::Paths paths,
                                                                       std::optional<std::string> pin, Address peer,
                                                                       std::string name);

}  // namespace brimlock_net::tailnet::dial
