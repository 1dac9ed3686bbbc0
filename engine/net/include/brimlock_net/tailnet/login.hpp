#pragma once
// Logging a Mac in as a node: the browser login (start_login, then
// authorize once the user approved the machine) and the login with a
// pre-generated auth key. Each gives the new node state's JSON text.
//
//   auto pending = co_await start_login("Studio", machine_hex, std::nullopt);
//   // show pending->auth_url; then
//   auto json = co_await authorize(std::move(*pending));
//
// authorize follows up on the login link; when that does not settle it, it
// polls a read-only map until the node has addresses (at most 600 s, a
// probe every 800 ms, each bounded by 10 s, reconnecting after a probe that
// failed). Log lines go to "brimlock_net::tailnet::login" and never hold a
// key.

#include "brimlock_net/tailnet/control_session.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brimlock_net::tailnet::login {

inline constexpr std::string_view kLogTarget = "brimlock_net::tailnet::login";
inline constexpr std::chrono::seconds kProbeBound{10};
inline constexpr std::chrono::seconds kReconnectBound{10};
inline constexpr std::chrono::milliseconds kProbePause{800};
inline constexpr std::chrono::seconds kLoginWait{600};

struct PendingLogin {
  std::string auth_url;  // the first answer's AuthURL
  control::ControlSession session;
  keys::TailnetState state;  // its login name already set
  keys::Key32 node_public{};
  bool authorized = false;  // MachineAuthorized with no AuthURL: no browser step
};

struct Registered {
  keys::TailnetState state;
  control::ControlSession session;
  keys::Key32 node_public{};
  std::string auth_url;
  bool machine_authorized = false;
};

// A fresh state, a session and the first register.
boost::asio::awaitable<std::expected<Registered, Error>> register_and_connect(
    std::string_view hostname, std::string_view machine_hex, std::optional<std::string_view> control_url,
    std::optional<std::string_view> auth_key);

// Fails with Rejected(NoLoginLink) when the answer has neither a login link
// nor MachineAuthorized.
boost::asio::awaitable<std::expected<PendingLogin, Error>> start_login(std::string_view hostname,
                                                                       std::string_view machine_hex,
                                                                       std::optional<std::string_view> control_url);

// The key is trimmed; an empty one is sent without "Auth". An answer that
// only offers a login link (AuthURL, not MachineAuthorized) authorised
// nothing and fails with Rejected(LoginEnded).
boost::asio::awaitable<std::expected<std::string, Error>> login_with_auth_key(
    std::string_view hostname, std::string_view machine_hex, std::string_view auth_key,
    std::optional<std::string_view> control_url);

boost::asio::awaitable<std::expected<std::string, Error>> authorize(PendingLogin pending);

// `text` without Unicode White_Space at either end (UTF-8).
std::string_view trim_white_space(std::string_view text);

}  // namespace brimlock_net::tailnet::login
