// The send primitives, the relay connection per region, and WireGuard out
// and in.
#include "brimlock_net/tailnet/overlay.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/tailnet/derp_client.hpp"
#include "brimlock_net/tailnet/dial.hpp"
#include "brimlock_net/tailnet/disco.hpp"
#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/netcheck.hpp"
#include "brimlock_net/tailnet/probe.hpp"
#include "brimlock_net/tailnet/wireguard.hpp"
#include "brimlock_net/transport/paths/mux.hpp"
#include "brimlock_net/transport/port.hpp"

#include <boost/asio/error.hpp>

#include <mutex>
#include <unordered_map>

namespace brimlock_net::tailnet::overlay {
namespace {

// Sends waiting for a socket to become writable, by socket.
struct WritableWaits {
  // Guards `count`, as sends and waiting coroutines may touch it from different threads.
  std::mutex mutex;
  // The pointer serves as an identity and is not followed. The waiting coroutine holds the socket,
  // so its address cannot pass to another socket while it is counted.
  std::unordered_map<const quic::UdpSocket*, std::size_t> count;

  // Takes one place for the socket, or returns false when kWritableWaitLimit are taken. Each true
  // must be paired with one leave.
  bool enter(const quic::UdpSocket* socket) {
    std::lock_guard lock(mutex);
    std::size_t& n = count[socket];
    if (n == kWritableWaitLimit) return false;
    ++n;
    return true;
  }
  void leave(const quic::UdpSocket* socket) {
    std::lock_guard lock(mutex);
    const auto found = count.find(socket);
    if (found == count.end()) return;
    // The entry goes with its last wait, so sockets replaced over time leave nothing in the map.
    if (--found->second == 0) count.erase(found);
  }
};

WritableWaits& writable_waits() {
  static WritableWaits waits;
  return waits;
}

// Gives the place back when the coroutine's frame goes, be it by return, exception or destruction.
// A copy would give it back twice.
struct WaitSlot {
  const quic::UdpSocket* socket;
  ~WaitSlot() { writable_waits().leave(socket); }
};

std::unexpected<IoError> failure(IoKind kind, std::string text) {
  return std::unexpected(IoError::of(kind, std::move(text)));
}

bool would_block(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// Where the payload of a received inner packet goes.
struct ToListener {
  // Held strongly, so the port survives between unlocking the overlay and the delivery.
  std::shared_ptr<transport::Port> port;
  std::shared_ptr<transport::Reply> reply;
};
struct ToWay {
  // Held weakly and passed on as such; a packet for a flow does not by itself keep the mux alive.
  std::weak_ptr<transport::paths::Inbound> mux;
  std::uint16_t index = 0;
};

// Sends one WireGuard datagram along a path. wrap_relay tells whether the Geneve header is still
// to be added: true for replies from receive_wireguard, false for datagrams of send_to_tailnet_ip,
// which are sealed behind one already.
void send_along(DataPlaneNode& node, const peer::PeerPath& path, const keys::Key32& peer_key, brimlock::Bytes bytes,
                bool wrap_relay) {
  if (const auto* direct = std::get_if<peer::DirectPath>(&path)) {
    send_udp(node, direct->address, std::move(bytes));
  } else if (const auto* relay = std::get_if<peer::RelayedPath>(&path)) {
    if (wrap_relay) bytes = probe::geneve_wrap(false, probe::kGeneveWireGuard, relay->vni, bytes);
    send_udp(node, relay->server, std::move(bytes));
  } else {
    send_derp(node, std::get<peer::DerpPath>(path).region, peer_key, std::move(bytes));
  }
}

}  // namespace

// Best effort: a missing socket or an error other than a full send buffer drops the datagram
// silently. A full buffer leads to one later try in a coroutine, as long as the socket has waiting
// places left.
void send_udp(DataPlaneNode& node, const SocketAddr& destination, brimlock::Bytes bytes) {
  auto socket = node.udp_socket(!destination.address().is_v4());
  if (!socket) return;
  const auto ec = socket->try_send(quic::Transmit{destination, bytes, std::nullopt});
  if (!ec || !would_block(ec)) return;
  if (!writable_waits().enter(socket.get())) return;
  const auto runtime = async::Runtime::current();
  if (!runtime) {
    // No coroutine will take over the place, so it has to be returned here.
    writable_waits().leave(socket.get());
    return;
  }
  (void)async::spawn(*runtime, send_when_writable(std::move(socket), std::move(bytes), destination));
}

boost::asio::awaitable<void> send_when_writable(TailnetNode::UdpSocketRef socket, brimlock::Bytes bytes,
                                                SocketAddr destination) {
  // The count was taken by send_udp; it is given back however this ends.
  const WaitSlot slot{socket.get()};
  // After this there is a single further try, whose result is ignored; a datagram that fails again
  // is lost.
  co_await socket->writable();
  (void)socket->try_send(quic::Transmit{destination, bytes, std::nullopt});
}

// Opens the region's connection if there is none yet. Without a usable region the bytes are
// dropped, and the caller is not told.
void send_derp(DataPlaneNode& node, std::uint16_t region, const keys::Key32& destination, brimlock::Bytes bytes) {
  const auto handle = derp_client(node, region, false);
  if (!handle) return;
  (void)handle->send(destination, std::move(bytes));
}

// Returns the live connection of a region, or starts one in place of a closed or missing one. Null
// means there is no home region to stand in for 0, or the map does not describe the region.
std::shared_ptr<derp::DerpHandle> derp_client(DataPlaneNode& node, std::uint16_t region, bool preferred) {
  std::shared_ptr<derp::DerpHandle> closed;  // released after unlocking
  std::shared_ptr<derp::DerpHandle> replaced;
  // Declared after the two handles above on purpose: locals are destroyed in reverse order, so the
  // lock is released before an old connection is.
  auto overlay = node.lock_overlay();
  if (region == 0) region = overlay->home_region;
  if (region == 0) return nullptr;
  if (const auto found = overlay->derp.find(region); found != overlay->derp.end() && found->second) {
    if (!found->second->is_closed()) {
      // The mark is only ever raised here; a call with `preferred` false leaves it as it was.
      if (preferred) found->second->note_preferred(true);
      return found->second;
    }
    closed = std::move(found->second);
    overlay->derp.erase(found);
  }
  const auto described = overlay->derp_map.regions.find(region);
  if (described == overlay->derp_map.regions.end()) return nullptr;
  // The home region is preferred even if the caller did not ask for it, since a plain send may be
  // what opens it.
  auto handle = derp::spawn_connection(described->second, node.node_key(), preferred || region == overlay->home_region,
                                       node.derp_events());
  // Also covers an entry that exists with a null handle, which the search above passes over
  // without erasing.
  replaced = std::exchange(overlay->derp[region], handle);
  return handle;
}

// Seals a payload for the peer that owns the destination address and sends it. Success means it
// was handed to the send primitives, which report no loss.
std::expected<void, IoError> send_to_tailnet_ip(DataPlaneNode& node, const SocketAddr& source,
                                                const SocketAddr& destination, std::span<const std::uint8_t> payload) {
  const std::size_t n = payload.size();
  std::size_t inner = 0;
  if (source.address().is_v4()) {
    // The length field of IPv4 covers its own header, so the whole packet must fit in 65,535
    // bytes.
    if (n + ip_udp::kIpv4UdpHeader > 65'535 || !destination.address().is_v4())
      return failure(IoKind::InvalidInput, "IP family mismatch or packet too large");
    inner = n + ip_udp::kIpv4UdpHeader;
  } else {
    // The length field of IPv6 leaves out the fixed header, so only the 8 bytes of UDP count: a
    // payload of 65,527 passes, one of 65,528 does not.
    if (n + 8 > 65'535 || destination.address().is_v4())
      return failure(IoKind::InvalidInput, "IP family mismatch or packet too large");
    inner = n + ip_udp::kIpv6UdpHeader;
  }

  const auto now = node.now();
  peer::PeerPath path;
  keys::Key32 peer_key;
  std::vector<brimlock::Bytes> datagrams;
  bool ping_due = false;
  {
    // Path, prefix and encryption are settled under one lock, so the datagrams fit the path they
    // are sent on. Everything needed later is copied out.
    auto overlay = node.lock_overlay();
    const auto named = overlay->ip_peers.find(destination.address());
    if (named == overlay->ip_peers.end()) return failure(IoKind::AddrNotAvailable, "unknown Tailnet peer IP");
    peer_key = named->second;
    const auto found = overlay->peers.find(peer_key);
    if (found == overlay->peers.end()) return failure(IoKind::AddrNotAvailable, "missing Tailnet peer slot");
    peer::PeerSlot& slot = found->second;
    path = slot.best_path(now);
    brimlock::Bytes prefix;
    // Wrapping an empty payload yields the bare Geneve header, which encrypt takes as the prefix
    // of its output. That saves wrapping each datagram afterwards.
    if (const auto* relay = std::get_if<peer::RelayedPath>(&path))
      prefix = probe::geneve_wrap(false, probe::kGeneveWireGuard, relay->vni, {});
    auto sealed = slot.wg.encrypt(prefix, inner, source, destination, payload);
    if (!sealed) return failure(IoKind::Other, sealed.error().message());
    datagrams = std::move(*sealed);
    // A peer not pinged yet is due at once. After that the allowed age depends on the kind of path
    // in use, with the slot's own interval for DERP.
    if (!slot.last_ping) {
      ping_due = true;
    } else {
      const auto age = now - *slot.last_ping;
      if (std::holds_alternative<peer::DirectPath>(path)) {
        ping_due = age >= kDirectPingAge;
      } else if (std::holds_alternative<peer::RelayedPath>(path)) {
        ping_due = age >= kRelayPingAge;
      } else {
        ping_due = age >= slot.ping_interval;
      }
    }
  }
  for (auto& datagram : datagrams) send_along(node, path, peer_key, std::move(datagram), false);
  if (ping_due) disco::ping_peer(node, peer_key, false);
  return {};
}

// Finds the peer a message belongs to, lets its session take it, then sends the replies and
// delivers the payload. Unknown peers and messages the session rejects end silently.
void receive_wireguard(DataPlaneNode& node, std::span<const std::uint8_t> message, const peer::PeerPath& path) {
  std::optional<keys::Key32> peer_key;
  const auto* via_derp = std::get_if<peer::DerpPath>(&path);
  if (via_derp) {
    // The relay names the sender, so neither the index nor the handshake has to be read.
    peer_key = via_derp->source;
  } else if (const auto index = wireguard::receiver_index(message)) {
    auto overlay = node.lock_overlay();
    // Indexes are held by the sessions and not in a table, so the peers are searched one by one.
    for (const auto& [key, slot] : overlay->peers) {
      if (slot.wg.owns_index(*index)) {
        peer_key = key;
        break;
      }
    }
  } else {
    // Without a receiver index the message can only be a handshake initiation, whose sender key is
    // recovered with this node's key.
    peer_key = wireguard::initiation_sender_key(node.node_key(), message);
  }
  if (!peer_key) return;

  const auto now = node.now();
  std::vector<brimlock::Bytes> replies;
  peer::PeerPath reply_path;
  std::optional<brimlock::Bytes> payload;
  std::optional<SocketAddr> inner_source;
  std::variant<std::monostate, ToListener, ToWay> target;
  {
    auto overlay = node.lock_overlay();
    // Looked up afresh, because the lock was released after the search and the peer may be gone.
    const auto found = overlay->peers.find(*peer_key);
    if (found == overlay->peers.end()) return;
    peer::PeerSlot& slot = found->second;
    auto received = slot.wg.receive(message);
    // Leaving before the path is recorded keeps a message that fails to authenticate from moving
    // the peer to another address.
    if (!received) return;
    replies = std::move(received->outgoing);
    if (const auto* direct = std::get_if<peer::DirectPath>(&path)) {
      slot.record_direct(now, direct->address);
    } else if (const auto* relay = std::get_if<peer::RelayedPath>(&path)) {
      slot.record_relay(now, relay->server, relay->vni);
    }
    reply_path = slot.best_path(now, via_derp ? std::optional<std::uint16_t>(via_derp->region) : std::nullopt);
    // A keepalive carries no inner packet. It has refreshed the path by now and needs nothing
    // more.
    if (received->inner && !received->inner->empty()) {
      auto inner = ip_udp::parse_udp_packet(*received->inner);
      if (auto* echo = std::get_if<ip_udp::Reply>(&inner)) {
        // The echo answer is sealed in the same session and joins the session's own replies, so it
        // takes the same path.
        if (auto sealed = slot.wg.encrypt_packet(echo->packet)) {
          for (auto& d : *sealed) replies.push_back(std::move(d));
        }
      } else if (auto* udp = std::get_if<ip_udp::Udp>(&inner)) {
        const auto& own =
            udp->source.address().is_v4()
                ? (slot.info.ipv4 ? std::optional<boost::asio::ip::address>(*slot.info.ipv4) : std::nullopt)
                : (slot.info.ipv6 ? std::optional<boost::asio::ip::address>(*slot.info.ipv6) : std::nullopt);
        // The inner source must be the address the map gives this peer; otherwise a peer could
        // send in the name of another.
        if (own && *own == udp->source.address()) {
          // The service port as destination means a packet for this node's listener. As source it
          // means an answer to a flow this node opened, found by its local port and checked
          // against the peer's address and family.
          if (udp->destination.port() == kServicePort) {
            if (overlay->listener) {
              if (auto port = overlay->listener->port.lock()) target = ToListener{port, overlay->listener->reply};
            }
          } else if (udp->source.port() == kServicePort) {
            const auto flow = overlay->flows.find(udp->destination.port());
            if (flow != overlay->flows.end() && flow->second.v6 == !udp->source.address().is_v4() &&
                flow->second.peer == udp->source.address()) {
              target = ToWay{flow->second.mux, flow->second.index};
            }
          }
          if (!std::holds_alternative<std::monostate>(target)) {
            inner_source = udp->source;
            payload = std::move(udp->payload);
          }
        }
      }
    }
  }
  // Sent with the lock released. These come bare from the session, so a relayed path still needs
  // its Geneve header.
  for (auto& reply : replies) send_along(node, reply_path, *peer_key, std::move(reply), true);
  if (!payload) return;
  if (auto* way = std::get_if<ToWay>(&target)) {
    transport::paths::deliver(way->mux, way->index, wire::Bytes::adopt(std::move(*payload)));
  } else if (auto* listener = std::get_if<ToListener>(&target)) {
    // The port is called outside the lock as well, so its receiver may use the overlay again.
    listener->port->receive(listener->reply,
                            transport::InboundDatagram{*inner_source, wire::Bytes::adopt(std::move(*payload)), {}});
  }
}

// Gathers the entry points of the overlay for the node to call. The binder is copied into
// start_lanes, so each start passes its own copy to run_lanes.
NodeHooks node_hooks(LaneBinder bind) {
  NodeHooks hooks;
  hooks.start_lanes = [bind](std::shared_ptr<DataPlaneNode> node, async::QueueReceiver<derp::DerpEvent> events) {
    const auto runtime = async::Runtime::current();
    // Without a runtime no lanes run, and the caller gets an empty task.
    if (!runtime) return async::Task();
    return async::spawn(*runtime, run_lanes(std::move(node), std::move(events), bind));
  };
  hooks.derp_client = [](DataPlaneNode& node, std::uint16_t region, bool preferred) {
    return derp_client(node, region, preferred);
  };
  hooks.start_netcheck = netcheck::starter();
  hooks.host_way = dial::make_host_way;
  hooks.refresh_lan = [](DataPlaneNode& node) { (void)netcheck::refresh_lan(node); };
  return hooks;
}

}  // namespace brimlock_net::tailnet::overlay
