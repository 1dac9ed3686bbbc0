// Register and map requests, the map stream's framing and the login probe.
#include "brimlock_net/tailnet/control_map.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/async/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace brimlock_net::tailnet::control {
namespace {

std::unexpected<Error> protocol(std::string text) {
  return std::unexpected(Error::protocol(std::move(text)));
}

Hostinfo hostinfo_of(const keys::TailnetState& state) {
  Hostinfo info;
  info.backend_log_id = state.backend_log_id;
  info.hostname = state.hostname;
  return info;
}

std::string endpoint_text(const SocketAddress& endpoint) {
  const auto address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

}  // namespace

// ---- register ----------------------------------------------------------------

std::expected<brimlock::Bytes, Error> register_body(const keys::TailnetState& state, const keys::Key32& node_public,
                                                    std::optional<std::string_view> auth_key, std::string_view followup,
                                                    bool logout) {
  auto nl = state.nl_public();
  if (!nl) return std::unexpected(nl.error());
  RegisterRequest request;
  request.version = PROTOCOL_VERSION;
  request.node_key = keys::format_prefixed_key(keys::kNodePrefix, node_public);
  request.nl_key = keys::format_prefixed_key(keys::kNetworkLockPrefix, *nl);
  // An empty key sends no "Auth" at all.
  if (auth_key && !auth_key->empty()) request.auth = *auth_key;
  request.expiry = logout ? kLogoutExpiry : kNormalExpiry;
  request.followup = followup;
  request.hostinfo = hostinfo_of(state);
  brimlock::Bytes body;
  body.reserve(kRequestBufferStart);
  write(request, body);
  return body;
}

boost::asio::awaitable<std::expected<RegisterOutcome, Error>> register_node(const ControlSession& session,
                                                                            const keys::TailnetState& state,
                                                                            const keys::Key32& node_public,
                                                                            std::optional<std::string_view> auth_key,
                                                                            std::string_view followup, bool logout) {
  auto body = register_body(state, node_public, auth_key, followup, logout);
  if (!body) co_return std::unexpected(body.error());
  const std::string node_key = keys::format_prefixed_key(keys::kNodePrefix, node_public);
  auto response = co_await session.post_json(kRegisterPath, std::move(*body), node_key);
  if (!response) co_return std::unexpected(response.error());
  const std::uint16_t status = response->status;
  auto bytes = co_await read_body_limited(std::move(response->body), kRegisterBodyLimit, true);
  if (!bytes) co_return std::unexpected(bytes.error());
  if (status != 200) {
    co_return protocol(std::string(kRegisterPath) + " HTTP " + std::to_string(status) + ": " + lossy_trimmed(*bytes));
  }
  auto answer = decode_register_response(*bytes);
  if (!answer) co_return protocol("invalid RegisterResponse: " + answer.error().text);
  if (!answer->error.empty()) co_return std::unexpected(Error::rejected(Problem::refused(answer->error)));
  co_return RegisterOutcome{std::move(answer->auth_url), std::move(answer->login.login_name),
                            answer->machine_authorized};
}

// ---- map requests ----------------------------------------------------------------

MapOptions MapOptions::login_probe() {
  MapOptions o;
  o.omit_peers = true;
  o.read_only = true;
  return o;
}

MapOptions MapOptions::session_stream() {
  MapOptions o;
  o.keep_alive = true;
  o.stream = true;
  return o;
}

MapOptions MapOptions::endpoint_update(std::vector<Endpoint> endpoints, std::uint16_t home_region) {
  MapOptions o;
  o.endpoints = std::move(endpoints);
  o.preferred_derp = home_region;
  o.working_udp = true;
  o.omit_peers = true;
  return o;
}

std::expected<brimlock::Bytes, Error> map_body(const keys::TailnetState& state, const keys::Key32& node_public,
                                               const keys::Key32& disco_public, const MapOptions& options) {
  MapRequest request;
  request.version = PROTOCOL_VERSION;
  request.compress = "";
  request.keep_alive = options.keep_alive;
  request.node_key = keys::format_prefixed_key(keys::kNodePrefix, node_public);
  request.disco_key = keys::format_prefixed_key(keys::kDiscoPrefix, disco_public);
  request.stream = options.stream;
  request.omit_peers = options.omit_peers;
  request.read_only = options.read_only;
  request.hostinfo = hostinfo_of(state);
  if (options.working_udp) request.hostinfo.net_info = NetInfo{*options.working_udp, options.preferred_derp};
  for (const auto& endpoint : options.endpoints) {
    request.endpoints.push_back(endpoint_text(endpoint.address));
    request.endpoint_types.push_back(endpoint.type);
  }
  brimlock::Bytes body;
  body.reserve(kRequestBufferStart);
  write(request, body);
  return body;
}

boost::asio::awaitable<std::expected<Response, Error>> post_map(const ControlSession& session,
                                                                const keys::TailnetState& state,
                                                                const keys::Key32& node_public,
                                                                const keys::Key32& disco_public,
                                                                const MapOptions& options) {
  auto body = map_body(state, node_public, disco_public, options);
  if (!body) co_return std::unexpected(body.error());
  const std::string node_key = keys::format_prefixed_key(keys::kNodePrefix, node_public);
  co_return co_await session.post_json(kMapPath, std::move(*body), node_key);
}

// ---- the stream ----------------------------------------------------------------

MapStream::MapStream(ResponseBody body) : body_(std::move(body)) {
  buffer_.reserve(kMapBufferStart);
}

boost::asio::awaitable<std::expected<void, Error>> MapStream::fill() {
  // Taking the chunk and appending it happen with no wait in between, so a
  // fill given up loses nothing.
  auto chunk = co_await body_.next_chunk();
  if (!chunk) co_return protocol("map stream read: " + chunk.error());
  if (!*chunk) co_return std::unexpected(Error::closed());
  buffer_.insert(buffer_.end(), (*chunk)->begin(), (*chunk)->end());
  co_return std::expected<void, Error>{};
}

boost::asio::awaitable<std::expected<WireMapResponse, Error>> read_map_frame(MapStream& stream) {
  auto& buffer = stream.buffer_;
  while (buffer.size() < 4) {
    if (auto filled = co_await stream.fill(); !filled) co_return std::unexpected(filled.error());
  }
  const std::uint32_t length = std::uint32_t{buffer[0]} | (std::uint32_t{buffer[1]} << 8) |
                               (std::uint32_t{buffer[2]} << 16) | (std::uint32_t{buffer[3]} << 24);
  if (length > kMaxMapFrame) co_return protocol("MapResponse length " + std::to_string(length) + " exceeds max");
  while (buffer.size() < 4 + std::size_t{length}) {
    if (auto filled = co_await stream.fill(); !filled) co_return std::unexpected(filled.error());
  }
  auto decoded = decode_map_response(std::span(buffer).subspan(4, length));
  buffer.erase(buffer.begin(), buffer.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  if (!decoded) co_return protocol("MapResponse JSON decode failed: " + decoded.error().text);
  co_return std::move(*decoded);
}

// ---- the login probe ---------------------------------------------------------------

boost::asio::awaitable<std::expected<MapProbe, Error>> start_map(const ControlSession& session,
                                                                 const keys::TailnetState& state,
                                                                 const keys::Key32& node_public,
                                                                 const keys::Key32& disco_public) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto response = co_await post_map(session, state, node_public, disco_public, MapOptions::login_probe());
  if (!response) co_return std::unexpected(response.error());
  const std::uint16_t status = response->status;
  if (status != 200) {
    (void)co_await read_body_limited(std::move(response->body), kRefusedBodyLimit, false);
    switch (status) {
      case 400:
      case 401:
      case 403:
      case 404:
      case 410:
      case 429: co_return MapProbe{};
      default: co_return protocol("/machine/map probe HTTP " + std::to_string(status));
    }
  }
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return protocol("no async runtime");
  MapStream stream(std::move(response->body));
  for (;;) {
    auto raced = co_await (read_map_frame(stream) || runtime->sleep(kFrameWatchdog));
    if (raced.index() != 0) co_return protocol(std::string(kWatchdogText));
    auto& frame = std::get<0>(raced);
    if (!frame) co_return std::unexpected(frame.error());
    if (frame->keep_alive) continue;
    const auto& node = frame->node;
    if (!node || node->expired || node->machine_authorized == false || node->addresses.empty()) co_return MapProbe{};
    NetMapSnapshot snapshot;
    snapshot.apply(std::move(*frame));
    co_return MapProbe(std::move(snapshot));
  }
}

}  // namespace brimlock_net::tailnet::control
