// The browser login, the auth-key login and the read-only map poll.
#include "brimlock_net/tailnet/login.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/control_map.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>

namespace brimlock_net::tailnet::login {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The UTF-8 length of a White_Space character at the front of `text`, or 0.
std::size_t space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

std::size_t space_at_back(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const auto tail = text.substr(text.size() - n);
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (const std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

boost::asio::awaitable<std::expected<Registered, Error>> register_and_connect(
    std::string_view hostname, std::string_view machine_hex, std::optional<std::string_view> control_url,
    std::optional<std::string_view> auth_key) {
  keys::TailnetState state = keys::TailnetState::create(control_url, hostname, machine_hex);
  auto node_key = state.node_key();
  if (!node_key) co_return std::unexpected(node_key.error());
  const keys::Key32 node_public = node_key->public_key();
  auto machine_key = state.machine_key();
  if (!machine_key) co_return std::unexpected(machine_key.error());
  auto session = co_await control::connect(state.control_url, *machine_key);
  if (!session) co_return std::unexpected(session.error());
  // On failure the session goes with this frame, aborting its task.
  auto outcome = co_await control::register_node(*session, state, node_public, auth_key, "", false);
  if (!outcome) co_return std::unexpected(outcome.error());
  state.set_login_name(outcome->login_name);
  co_return Registered{std::move(state), std::move(*session), node_public, std::move(outcome->auth_url),
                       outcome->machine_authorized};
}

boost::asio::awaitable<std::expected<PendingLogin, Error>> start_login(std::string_view hostname,
                                                                       std::string_view machine_hex,
                                                                       std::optional<std::string_view> control_url) {
  auto registered = co_await register_and_connect(hostname, machine_hex, control_url, std::nullopt);
  if (!registered) co_return std::unexpected(registered.error());
  if (registered->auth_url.empty() && !registered->machine_authorized) {
    co_return std::unexpected(Error::rejected(Problem::no_login_link()));
  }
  const bool authorized = registered->auth_url.empty();
  co_return PendingLogin{std::move(registered->auth_url), std::move(registered->session), std::move(registered->state),
                         registered->node_public, authorized};
}

boost::asio::awaitable<std::expected<std::string, Error>> login_with_auth_key(
    std::string_view hostname, std::string_view machine_hex, std::string_view auth_key,
    std::optional<std::string_view> control_url) {
  const std::string_view key = trim_white_space(auth_key);
  auto registered = co_await register_and_connect(hostname, machine_hex, control_url, key);
  if (!registered) co_return std::unexpected(registered.error());
  // A login link without authorisation means the key authorised nothing: a
  // registration kept from it would never connect.
  if (!registered->auth_url.empty() && !registered->machine_authorized) {
    co_return std::unexpected(Error::rejected(Problem::login_ended()));
  }
  co_return registered->state.to_json();
}

boost::asio::awaitable<std::expected<std::string, Error>> authorize(PendingLogin pending) {
  if (pending.authorized) co_return pending.state.to_json();

  auto followup = co_await control::register_node(pending.session, pending.state, pending.node_public, std::nullopt,
                                                  pending.auth_url, false);
  if (followup) {
    if (followup->machine_authorized || followup->auth_url.empty()) {
      pending.state.set_login_name(followup->login_name);
      co_return pending.state.to_json();
    }
    // Not yet approved: a new link. On to the poll, silently.
  } else {
    const auto kind = followup.error().kind();
    if (kind == Error::Kind::Crypto || kind == Error::Kind::Rejected || kind == Error::Kind::State) {
      co_return std::unexpected(followup.error());
    }
    brimlock::log::info(kLogTarget, "Tailscale register followup fell back to read-only map poll: {}",
                        followup.error().message());
  }

  auto machine_key = pending.state.machine_key();
  if (!machine_key) co_return std::unexpected(machine_key.error());
  // Only the public half of a throw-away disco key is kept.
  const keys::Key32 disco_public = keys::PrivateKey::generate().public_key();
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::unexpected(Error::protocol("no async runtime"));
  const auto deadline = runtime->now() + kLoginWait;
  for (;;) {
    auto probe = co_await (control::start_map(pending.session, pending.state, pending.node_public, disco_public) ||
                           runtime->sleep(kProbeBound));
    bool reconnect = probe.index() != 0;
    if (probe.index() == 0) {
      auto& result = std::get<0>(probe);
      if (result && *result) {
        pending.state.absorb(**result);
        co_return pending.state.to_json();
      }
      if (!result && result.error().kind() == Error::Kind::Rejected) co_return std::unexpected(result.error());
      reconnect = !result;  // a not-ready answer keeps the session
    }
    if (reconnect) {
      auto fresh =
          co_await (control::connect(pending.state.control_url, *machine_key) || runtime->sleep(kReconnectBound));
      if (fresh.index() == 0 && std::get<0>(fresh)) pending.session = std::move(*std::get<0>(fresh));
    }
    if (runtime->now() >= deadline) co_return std::unexpected(Error::rejected(Problem::login_timed_out()));
    co_await runtime->sleep(kProbePause);
  }
}

}  // namespace brimlock_net::tailnet::login
