// The node's shared parts, its resume and its logout.
#include "brimlock_net/tailnet/node.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/tailnet/netmap.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <netinet/in.h>

#include <algorithm>

namespace brimlock_net::tailnet {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

NodeStatus initial_status(const keys::TailnetState& state) {
  NodeStatus status;
  status.account = state.account_display();
  if (state.ipv4) status.ip = state.ipv4->to_string();
  return status;
}

// Equal as socket addresses: family, address and port, and for IPv6 also
// the flow information and scope.
bool same_endpoint(const control::SocketAddress& a, const control::SocketAddress& b) {
  if (a != b) return false;
  if (!a.address().is_v6()) return true;
  const auto* sa = reinterpret_cast<const sockaddr_in6*>(a.data());
  const auto* sb = reinterpret_cast<const sockaddr_in6*>(b.data());
  return sa->sin6_flowinfo == sb->sin6_flowinfo && sa->sin6_scope_id == sb->sin6_scope_id;
}

// A lane socket on the any-address of its family; none when the bind fails.
TailnetNode::UdpSocketRef bind_lane(const async::Runtime& runtime, bool v6) {
  boost::system::error_code ec;
  const quic::SocketAddr any = v6 ? quic::SocketAddr(boost::asio::ip::address_v6::any(), 0)
                                  : quic::SocketAddr(boost::asio::ip::address_v4::any(), 0);
  // No socket option of our own: offload stays off.
  auto socket = quic::AsioUdpSocket::bind(runtime.executor(), any, ec, quic::UdpOffload{false, false});
  if (ec) return nullptr;
  return socket;
}

}  // namespace

std::vector<control::Endpoint> OverlayState::advertised() const {
  std::vector<control::Endpoint> out;
  out.reserve(lan_endpoints.size() + mappings.size());
  for (const auto& lan : lan_endpoints) out.push_back({lan, 1});
  for (const auto& mapped : mappings) {
    const bool local = std::ranges::any_of(lan_endpoints, [&](const auto& lan) { return same_endpoint(lan, mapped); });
    if (!local) out.push_back({mapped, 2});
  }
  return out;
}

TailnetNode::TailnetNode(keys::TailnetState state, keys::PrivateKey node_key, UdpSocketRef v4, UdpSocketRef v6)
    : node_key_(std::move(node_key)),
      disco_key_(keys::PrivateKey::generate()),
      udp_v4_(std::move(v4)),
      udp_v6_(std::move(v6)) {
  auto [status_tx, status_rx] = async::make_watch<NodeStatus>(initial_status(state));
  status_tx_ = std::move(status_tx);
  status_rx_ = std::move(status_rx);
  auto [closed_tx, closed_rx] = async::make_watch<bool>(false);
  closed_tx_ = std::move(closed_tx);
  closed_rx_ = std::move(closed_rx);
  overlay_.state = std::move(state);
}

async::WatchReceiver<NodeStatus> TailnetNode::subscribe_status() const {
  auto receiver = status_rx_;
  (void)receiver.borrow_and_mark();
  return receiver;
}

async::WatchReceiver<bool> TailnetNode::subscribe_closed() const {
  auto receiver = closed_rx_;
  (void)receiver.borrow_and_mark();
  return receiver;
}

void TailnetNode::replace_status(NodeStatus next, bool wake) {
  // An equal value needs no write: nobody is woken and nothing would change.
  if (!wake && status_tx_.get() == next) return;
  status_tx_.send(std::move(next));
}

TailnetNode::OverlayGuard TailnetNode::lock_overlay() {
  return {std::unique_lock(overlay_mutex_), &overlay_};
}

TailnetNode::TasksGuard TailnetNode::lock_tasks() {
  return {std::unique_lock(tasks_mutex_), &tasks_};
}

TailnetNode::UdpSocketRef TailnetNode::udp_socket(bool v6) const {
  std::shared_lock lock(v6 ? v6_mutex_ : v4_mutex_);
  return v6 ? udp_v6_ : udp_v4_;
}

void TailnetNode::set_udp_socket(bool v6, UdpSocketRef socket) {
  UdpSocketRef old;
  {
    std::unique_lock lock(v6 ? v6_mutex_ : v4_mutex_);
    old = std::exchange(v6 ? udp_v6_ : udp_v4_, std::move(socket));
  }
}

void TailnetNode::close() {
  closed_tx_.send(true);
  set_udp_socket(false, nullptr);
  set_udp_socket(true, nullptr);
  {
    std::lock_guard lock(tasks_mutex_);
    async::TaskList taken = std::move(tasks_);
    tasks_ = async::TaskList();
    taken.abort_all();
  }
  on_close();
}

boost::asio::awaitable<std::expected<std::shared_ptr<TailnetNode>, Error>> TailnetNode::resume(
    std::string_view state_json, const Factory& make, const LaneBinder& bind) {
  auto state = keys::TailnetState::from_json(state_json);
  if (!state) co_return std::unexpected(state.error());
  // Every key is checked before anything opens; the decoded secrets are
  // wiped as they go.
  if (auto key = state->node_key(); !key) co_return std::unexpected(key.error());
  if (auto key = state->machine_key(); !key) co_return std::unexpected(key.error());
  if (auto key = state->nl_public(); !key) co_return std::unexpected(key.error());
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::unexpected(Error::state("no async runtime"));
  auto v4 = bind ? bind(false) : bind_lane(*runtime, false);
  auto v6 = bind ? bind(true) : bind_lane(*runtime, true);
  auto node = make(std::move(*state), std::move(v4), std::move(v6));
  if (!node) co_return std::unexpected(node.error());
  (*node)->refresh_lan();
  {
    auto tasks = (*node)->lock_tasks();
    tasks->push(async::spawn(*runtime, netmap::session_task(*node)));
  }
  co_return std::move(*node);
}

boost::asio::awaitable<void> TailnetNode::logout(std::shared_ptr<TailnetNode> node) {
  keys::TailnetState state;
  {
    auto overlay = node->lock_overlay();
    state = overlay->state;
  }
  const keys::Key32 node_public = node->node_public();
  // The node stops before the server is told.
  node->close();
  auto machine_key = state.machine_key();
  if (!machine_key) co_return;
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return;
  auto connected = co_await (control::connect(state.control_url, *machine_key) || runtime->sleep(kLogoutStepBound));
  if (connected.index() != 0 || !std::get<0>(connected)) co_return;
  const control::ControlSession session = std::move(*std::get<0>(connected));
  (void)co_await (control::register_node(session, state, node_public, std::nullopt, "", true) ||
                  runtime->sleep(kLogoutStepBound));
}

}  // namespace brimlock_net::tailnet
