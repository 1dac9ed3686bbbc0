#pragma once
// The running overlay node as engine objects: MeshNode forwards to the
// node (status, state, host look-up, serving, dialing, close, logout), and
// MeshListener hands over the media sessions that reach the node's serving
// listener. Every failure is an absent result.
//
// The node's own tasks hold it, so it would never see its last outside
// reference go: releasing the last MeshNode closes it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_ffi/handle.hpp"
#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/native/media_identity.hpp"
#include "brimlock_ffi/native/media_socket.hpp"
#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/tailnet/data_plane_node.hpp"
#include "brimlock_net/transport/listener.hpp"

namespace brimlock_ffi::native {

inline constexpr std::chrono::seconds kResumeBound{30};
inline constexpr std::chrono::seconds kMeshDialBound{18};

using SocketRef = abi::Ref<MediaSocket>;
using IdentityRef = abi::Ref<MediaIdentity>;

class MeshListener {
 public:
  explicit MeshListener(brimlock_net::transport::Listener listener);

  // The next pinned phone's media session, not yet started; nothing once
  // closed or when the listener ended. One accept waits at a time.
  boost::asio::awaitable<std::optional<SocketRef>> accept();
  void close();

 private:
  brimlock_net::async::WatchSender<bool> closed_;
  brimlock_net::async::WatchReceiver<bool> closed_seen_;
  brimlock_net::async::AsyncLock listener_lock_;
  brimlock_net::transport::Listener listener_;
};

// The MeshStatus of a node status.
MeshStatus mesh_status(const brimlock_net::tailnet::NodeStatus& status);
// The first host peer whose name equals `hostname` with A to Z folded.
std::optional<std::string> host_address_for(const std::vector<brimlock_net::tailnet::peer::HostPeer>& peers,
                                            const std::string& hostname);

class MeshNode {
 public:
  explicit MeshNode(std::shared_ptr<brimlock_net::tailnet::DataPlaneNode> node) : node_(std::move(node)) {}
  ~MeshNode();
  MeshNode(const MeshNode&) = delete;
  MeshNode& operator=(const MeshNode&) = delete;

  std::optional<std::string> address_for(std::string hostname);
  void close();
  // Toward the peer at an overlay IP address (text); a host name gives
  // nothing. Within 18 s.
  boost::asio::awaitable<std::optional<SocketRef>> dial(IdentityRef id, std::string pin, std::string address);
  boost::asio::awaitable<void> logout();
  std::optional<abi::Ref<MeshListener>> serve(IdentityRef id, std::vector<std::string> pins);
  std::string state();
  MeshStatus status();

  const std::shared_ptr<brimlock_net::tailnet::DataPlaneNode>& node() const noexcept { return node_; }

 private:
  std::shared_ptr<brimlock_net::tailnet::DataPlaneNode> node_;
};

}  // namespace brimlock_ffi::native
