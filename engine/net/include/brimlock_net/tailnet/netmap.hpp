#pragma once
// The node's control session task: it keeps the streamed map request open
// while the node runs, applies every map to the node, sends endpoint
// updates, and after a failure shows it in the node's status and connects
// again after 1, 2, 4, 8, then 15 s (never reset while the task lives). It
// ends when the node closes or the server refuses the node (Rejected, an
// expired key among them).
//
// Per stream: the first response, keep-alive or not, reaches the node and
// one endpoint update follows; later keep-alives stay in the snapshot; a
// later update follows a changed relay map or home region, and every
// endpoints-changed signal. Log lines go to "brimlock_net::tailnet::netmap".

#include "brimlock_net/tailnet/control_session.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/node.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

namespace brimlock_net::tailnet::netmap {

inline constexpr std::string_view kLogTarget = "brimlock_net::tailnet::netmap";
inline constexpr std::chrono::seconds kFirstBackoff{1};
inline constexpr std::chrono::seconds kLongestBackoff{15};
inline constexpr std::size_t kUpdateBodyLimit = 65'536;

boost::asio::awaitable<void> session_task(std::shared_ptr<TailnetNode> node);

// One endpoint update: every advertised endpoint, the home region as the
// preferred one, WorkingUDP. A status other than 200 fails it (Protocol
// "/machine/map HTTP " status ": " and the trimmed body).
boost::asio::awaitable<std::expected<void, Error>> send_endpoint_update(TailnetNode& node,
                                                                        const control::ControlSession& session);

// connected false, the problem made from `error`; every watcher woken.
void set_status_problem(TailnetNode& node, const Error& error);

}  // namespace brimlock_net::tailnet::netmap
