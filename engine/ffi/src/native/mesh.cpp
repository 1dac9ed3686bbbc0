// The overlay node's engine objects.
// GCC's optimiser reports optionals kept across a coroutine's suspension as
// maybe uninitialised, and mistakes coroutine frames' own operator delete
// for a mismatched one (false positives of its coroutine lowering).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "brimlock_ffi/native/mesh.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>

#include "brimlock_core/media/dial.hpp"
#include "brimlock_core/media/session.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/dial.hpp"
#include "brimlock_net/tailnet/node.hpp"
#include "brimlock_net/tailnet/overlay.hpp"

namespace brimlock_ffi::native {

using abi::Ref;
using namespace boost::asio::experimental::awaitable_operators;
namespace media = brimlock_core::media;
namespace tailnet = brimlock_net::tailnet;

// The flag starts false and both ends are kept: close sends on one, and each accept copies the
// other to watch it independently.
MeshListener::MeshListener(brimlock_net::transport::Listener listener) : listener_(std::move(listener)) {
  auto [tx, rx] = brimlock_net::async::make_watch<bool>(false);
  closed_ = std::move(tx);
  closed_seen_ = std::move(rx);
}

// Wakes a waiting accept and makes later ones return at once, because the flag is never set back.
void MeshListener::close() {
  closed_.send(true);
}

boost::asio::awaitable<std::optional<SocketRef>> MeshListener::accept() {
  auto closed = closed_seen_;  // subscribed before the wait for the lock
  // Lets one accept at a time use listener_; a second one waits here until the first returns.
  auto held = co_await listener_lock_.lock();
  // Catches a close sent before this accept or while it waited for the lock, so no connection is
  // taken afterwards.
  if (closed.borrow_and_mark()) co_return std::nullopt;
  // Index 0 means closed, index 1 a finished accept; the losing side is cancelled. Peers are not
  // compared with pins here, because serve already gave them to the listener.
  auto next = co_await (closed.ready() || listener_.accept());
  if (next.index() == 0) co_return std::nullopt;
  auto& connection = std::get<1>(next);
  if (!connection) co_return std::nullopt;  // the listener ended
  auto session = media::Session::create(std::move(*connection), media::kAccepting);
  if (!session) co_return std::nullopt;
  co_return Ref<MediaSocket>::make(std::move(session));
}

// Reduces the problem to a yes or no; its details do not cross the interface in this status.
MeshStatus mesh_status(const tailnet::NodeStatus& status) {
  return MeshStatus{status.connected, status.ip, status.peers, status.problem.has_value()};
}

// Finds the peer whose whole name equals hostname, ignoring ASCII case, and returns its ip. With
// two equal names the first in the list wins; no match gives nothing.
std::optional<std::string> host_address_for(const std::vector<tailnet::peer::HostPeer>& peers,
                                            const std::string& hostname) {
  // Only A to Z fold: other bytes, non-ASCII among them, match exactly.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& peer : peers) {
    if (peer.name.size() != hostname.size()) continue;
    bool same = true;
    // Sizes are equal here, so one index is valid for both. Both sides fold: "Desk" matches
    // "dESK", as D becomes d on one side while d stays on the other. The loop stops at the first
    // difference.
    for (std::size_t i = 0; same && i < hostname.size(); ++i) same = fold(peer.name[i]) == fold(hostname[i]);
    if (same) return peer.ip;
  }
  return std::nullopt;
}

// Dropping the object closes the node, even where other owners still hold the shared pointer. An
// explicit close beforehand means node_->close() is called twice.
MeshNode::~MeshNode() {
  close();
}

std::optional<std::string> MeshNode::address_for(std::string hostname) {
  return host_address_for(node_->peers(), hostname);
}

void MeshNode::close() {
  node_->close();
}

std::string MeshNode::state() {
  return node_->state_json();
}

MeshStatus MeshNode::status() {
  return mesh_status(node_->status());
}

// Opens a listener for the given pins and makes it reachable through the node. An empty list is
// refused, as there would be no peer to admit.
std::optional<Ref<MeshListener>> MeshNode::serve(IdentityRef id, std::vector<std::string> pins) {
  if (pins.empty()) return std::nullopt;
  auto listener = media::listener(id->identity(), std::move(pins));
  if (!listener) return std::nullopt;
  // Has to follow the creation of the listener, because the port is known just then. A listener
  // that failed to open is never attached.
  node_->attach_listener(listener->port());
  return Ref<MeshListener>::make(std::move(*listener));
}

namespace {

// One dial without a time bound; MeshNode::dial adds that. The node is taken as a shared pointer
// by value, so it stays alive in this frame even if the MeshNode is dropped during the wait.
boost::asio::awaitable<std::optional<SocketRef>> dial_over(std::shared_ptr<tailnet::DataPlaneNode> node, IdentityRef id,
                                                           std::string pin, std::string address) {
  // Only an address (untrimmed) of a current peer; a host name is no address.
  boost::system::error_code ec;
  // The error_code form reports bad text through ec instead of throwing, so a malformed address
  // ends as an absent result.
  const auto peer = boost::asio::ip::make_address(address, ec);
  // The parse comes first, then the peer test on the original text. An address that parses but
  // belongs to no peer of the node is refused before any dialing.
  if (ec || !node->has_peer_ip(address)) co_return std::nullopt;
  auto paths = media::paths(id->identity(), {pin});
  if (!paths) co_return std::nullopt;
  auto connection =
      co_await tailnet::dial::dial_host(node, *paths, std::nullopt, peer, std::string(tailnet::dial::kWayName));
  if (!connection) co_return std::nullopt;
  auto session = media::Session::create(std::move(*connection), media::kDialing);
  if (!session) co_return std::nullopt;
  // dial_host used the paths by reference; now the session takes them over, so they do not end
  // with this frame.
  session->keep_ways(std::move(*paths));
  co_return Ref<MediaSocket>::make(std::move(session));
}

}  // namespace

// Gives up after kMeshDialBound, counted over the whole of dial_over including its checks. The
// arguments are moved into that coroutine, so nothing there refers back to this object.
boost::asio::awaitable<std::optional<SocketRef>> MeshNode::dial(IdentityRef id, std::string pin, std::string address) {
  const auto runtime = brimlock_net::async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  auto dialed =
      co_await (dial_over(node_, std::move(id), std::move(pin), std::move(address)) || runtime->sleep(kMeshDialBound));
  if (dialed.index() != 0) co_return std::nullopt;
  // Absent results of dial_over pass through unchanged and look the same to the caller as a
  // timeout.
  co_return std::move(std::get<0>(dialed));
}

// Passes the shared pointer itself, not a reference to the node, and waits until the logout has
// ended. No time bound is applied here.
boost::asio::awaitable<void> MeshNode::logout() {
  co_await tailnet::TailnetNode::logout(node_);
}

// Rebuilds a node from saved state text, the kind state() returns. No runtime, a timeout and a
// refused state all give an absent result.
boost::asio::awaitable<std::optional<Ref<MeshNode>>> resume_mesh(std::string state) {
  const auto runtime = brimlock_net::async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  // The factory makes resume build DataPlaneNode objects; the cast below relies on that.
  const auto factory = tailnet::DataPlaneNode::factory(tailnet::overlay::node_hooks());
  auto resumed = co_await (tailnet::TailnetNode::resume(state, factory) || runtime->sleep(kResumeBound));
  if (resumed.index() != 0 || !std::get<0>(resumed)) co_return std::nullopt;
  // resume hands back a more general node pointer, while MeshNode needs has_peer_ip and the
  // dialing of DataPlaneNode. Another kind of node would give null and end here.
  auto node = std::dynamic_pointer_cast<tailnet::DataPlaneNode>(*std::get<0>(resumed));
  if (!node) co_return std::nullopt;
  co_return Ref<MeshNode>::make(std::move(node));
}

}  // namespace brimlock_ffi::native
