#pragma once
// The requests a node posts on its control session: register (logins,
// follow-ups and logout) and map (the login probe, the streamed map and
// endpoint updates), with the framing of the streamed answer.
//
// Map frames: a 4-byte little-endian length (at most 33,554,432) and that
// many bytes of one MapResponse. A read given up before it returns (the
// losing side of a race) consumes nothing: the next read starts again at the
// frame's length.

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/control.hpp"
#include "brimlock_net/tailnet/control_session.hpp"
#include "brimlock_net/tailnet/keys_state.hpp"
#include "brimlock_net/tailnet/netmap_snapshot.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::tailnet::control {

inline constexpr std::string_view kRegisterPath = "/machine/register";
inline constexpr std::string_view kMapPath = "/machine/map";
inline constexpr std::string_view kNormalExpiry = "0001-01-01T00:00:00Z";
inline constexpr std::string_view kLogoutExpiry = "1970-01-01T00:02:03Z";
inline constexpr std::size_t kRegisterBodyLimit = 2'097'152;
inline constexpr std::size_t kRequestBufferStart = 128;
inline constexpr std::uint32_t kMaxMapFrame = 33'554'432;
inline constexpr std::size_t kMapBufferStart = 16'384;
inline constexpr std::size_t kRefusedBodyLimit = 4'096;
inline constexpr std::chrono::seconds kFrameWatchdog{120};
inline constexpr std::string_view kWatchdogText = "Tailscale map stream watchdog timed out";

// ---- register ----------------------------------------------------------------

struct RegisterOutcome {
  std::string auth_url;
  std::string login_name;
  bool machine_authorized = false;
};

// One register request ("register" itself is a keyword): the answer's
// "Error" fails it with Rejected(Refused{message}); AuthURL and
// MachineAuthorized are the caller's to judge.
boost::asio::awaitable<std::expected<RegisterOutcome, Error>> register_node(const ControlSession& session,
                                                                            const keys::TailnetState& state,
                                                                            const keys::Key32& node_public,
                                                                            std::optional<std::string_view> auth_key,
                                                                            std::string_view followup, bool logout);

// The request body alone, as register_node posts it.
std::expected<brimlock::Bytes, Error> register_body(const keys::TailnetState& state, const keys::Key32& node_public,
                                                    std::optional<std::string_view> auth_key, std::string_view followup,
                                                    bool logout);

// ---- map -------------------------------------------------------------------------

struct Endpoint {
  SocketAddress address;
  std::uint8_t type = 1;  // 1 local, any other mapped
  bool operator==(const Endpoint&) const = default;
};

struct MapOptions {
  std::vector<Endpoint> endpoints;
  std::uint16_t preferred_derp = 0;
  std::optional<bool> working_udp;  // absent: no NetInfo
  bool keep_alive = false;
  bool stream = false;
  bool omit_peers = false;
  bool read_only = false;

  static MapOptions login_probe();
  static MapOptions session_stream();
  static MapOptions endpoint_update(std::vector<Endpoint> endpoints, std::uint16_t home_region);
};

std::expected<brimlock::Bytes, Error> map_body(const keys::TailnetState& state, const keys::Key32& node_public,
                                               const keys::Key32& disco_public, const MapOptions& options);

boost::asio::awaitable<std::expected<Response, Error>> post_map(const ControlSession& session,
                                                                const keys::TailnetState& state,
                                                                const keys::Key32& node_public,
                                                                const keys::Key32& disco_public,
                                                                const MapOptions& options);

// The reader of one streamed answer.
class MapStream {
 public:
  explicit MapStream(ResponseBody body);

  // The next chunk into the buffer. End of body: Closed; a stream error:
  // Protocol "map stream read: " and its text.
  boost::asio::awaitable<std::expected<void, Error>> fill();

  std::size_t buffered() const noexcept { return buffer_.size(); }

 private:
  friend boost::asio::awaitable<std::expected<WireMapResponse, Error>> read_map_frame(MapStream& stream);
  ResponseBody body_;
  brimlock::Bytes buffer_;
};

boost::asio::awaitable<std::expected<WireMapResponse, Error>> read_map_frame(MapStream& stream);

// The login probe's answer: a snapshot, or not ready yet.
using MapProbe = std::optional<NetMapSnapshot>;

// A read-only, non-streaming map request and its first usable response.
boost::asio::awaitable<std::expected<MapProbe, Error>> start_map(const ControlSession& session,
                                                                 const keys::TailnetState& state,
                                                                 const keys::Key32& node_public,
                                                                 const keys::Key32& disco_public);

}  // namespace brimlock_net::tailnet::control
