#pragma once
// The coordination server's JSON, both ways, and the PingRequest answer.
//
// Read (control_json.hpp's rules): the /key answer, the register answer and
// every map-stream frame, each decoded whole from the bytes the caller holds;
// a failure gives the reader's one-line error and no record. Absent members
// take the defaults below; null is accepted only by the std::optional
// members, where it reads as none.
//
// Written: RegisterRequest and MapRequest, compact, members in a fixed
// order, left-out members leaving nothing behind; strings escaped byte by
// byte (quote, backslash, \b \t \n \f \r, other bytes below 0x20 as \u00XX;
// everything else, UTF-8 included, copied).

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/control_json.hpp"
#include "brimlock_net/tailnet/derp.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::tailnet::control {

using control_json::JsonValue;

// --- answers ----------------------------------------------------------------

struct ServerPubKeyResp {
  std::string public_key;  // "publicKey", "mkey:" and 64 hex digits (checked by the caller)
  bool operator==(const ServerPubKeyResp&) const = default;
};

struct LoginResp {
  std::string login_name;  // "LoginName"
  bool operator==(const LoginResp&) const = default;
};

struct RegisterResp {
  std::string auth_url;             // "AuthURL"
  bool machine_authorized = false;  // "MachineAuthorized"
  std::string error;                // "Error"
  LoginResp login;                  // "Login"
  bool operator==(const RegisterResp&) const = default;
};

struct WireNodeHostinfo {
  std::string hostname;  // "Hostname"
  std::string os;        // "OS"
  bool operator==(const WireNodeHostinfo&) const = default;
};

struct WireNode {
  std::int64_t id = 0;                     // "ID"
  std::string name;                        // "Name"
  std::int64_t user = 0;                   // "User"
  std::uint16_t cap = 0;                   // "Cap"
  std::string key;                         // "Key"
  std::string disco_key;                   // "DiscoKey"
  std::vector<std::string> addresses;      // "Addresses"
  std::vector<std::string> endpoints;      // "Endpoints"
  std::uint16_t home_derp = 0;             // "HomeDERP"
  std::optional<bool> online;              // "Online"
  bool expired = false;                    // "Expired"
  std::optional<bool> machine_authorized;  // "MachineAuthorized"
  WireNodeHostinfo hostinfo;               // "Hostinfo"
  bool operator==(const WireNode&) const = default;
};

struct WirePeerChange {
  std::int64_t node_id = 0;                           // "NodeID"
  std::optional<std::uint16_t> cap;                   // "Cap"
  std::uint16_t derp_region = 0;                      // "DERPRegion"
  std::optional<std::vector<std::string>> endpoints;  // "Endpoints"
  std::optional<std::string> key;                     // "Key"
  std::optional<std::string> disco_key;               // "DiscoKey"
  std::optional<bool> online;                         // "Online"
  bool operator==(const WirePeerChange&) const = default;
};

struct WireCapGrant {
  std::vector<std::string> dsts;             // "Dsts"
  std::map<std::string, JsonValue> cap_map;  // "CapMap", by byte order of the names
  bool operator==(const WireCapGrant&) const = default;
};

struct WireFilterRule {
  std::vector<std::string> src_ips;     // "SrcIPs"
  std::vector<WireCapGrant> cap_grant;  // "CapGrant"
  bool operator==(const WireFilterRule&) const = default;
};

struct WireUserProfile {
  std::int64_t id = 0;     // "ID"
  std::string login_name;  // "LoginName"
  bool operator==(const WireUserProfile&) const = default;
};

struct WirePingRequest {
  std::string url;    // "URL"
  std::string types;  // "Types", one string
  bool operator==(const WirePingRequest&) const = default;
};

struct WireMapResponse {
  bool keep_alive = false;                                   // "KeepAlive"
  std::optional<WirePingRequest> ping_request;               // "PingRequest"
  std::optional<WireNode> node;                              // "Node"
  std::optional<derp::DerpMap> derp_map;                     // "DERPMap"
  std::optional<std::vector<WireNode>> peers;                // "Peers": none apart from []
  std::vector<WireNode> peers_changed;                       // "PeersChanged"
  std::vector<std::int64_t> peers_removed;                   // "PeersRemoved"
  std::vector<WirePeerChange> peers_changed_patch;           // "PeersChangedPatch"
  std::map<std::int64_t, bool> online_change;                // "OnlineChange", keys the node ids
  std::optional<std::vector<WireFilterRule>> packet_filter;  // "PacketFilter"
  std::string domain;                                        // "Domain"
  std::vector<WireUserProfile> user_profiles;                // "UserProfiles"
  bool operator==(const WireMapResponse&) const = default;
};

// The reader's error: what failed, and where.
struct JsonError {
  std::string text;
};

std::expected<ServerPubKeyResp, JsonError> decode_server_pub_key(std::span<const std::uint8_t> body);
std::expected<RegisterResp, JsonError> decode_register_response(std::span<const std::uint8_t> body);
std::expected<WireMapResponse, JsonError> decode_map_response(std::span<const std::uint8_t> frame);

// The record readers, for the reader's read_record() nesting.
bool read_value(control_json::Reader& r, ServerPubKeyResp& out);
bool read_value(control_json::Reader& r, LoginResp& out);
bool read_value(control_json::Reader& r, RegisterResp& out);
bool read_value(control_json::Reader& r, WireNodeHostinfo& out);
bool read_value(control_json::Reader& r, WireNode& out);
bool read_value(control_json::Reader& r, WirePeerChange& out);
bool read_value(control_json::Reader& r, WireCapGrant& out);
bool read_value(control_json::Reader& r, WireFilterRule& out);
bool read_value(control_json::Reader& r, WireUserProfile& out);
bool read_value(control_json::Reader& r, WirePingRequest& out);
bool read_value(control_json::Reader& r, WireMapResponse& out);

// --- requests ---------------------------------------------------------------

struct NetInfo {
  bool working_udp = false;          // "WorkingUDP"
  std::uint16_t preferred_derp = 0;  // "PreferredDERP", left out when 0
};

// Every text is borrowed for one write.
struct Hostinfo {
  std::string_view backend_log_id;  // "BackendLogID"
  std::string_view hostname;        // "Hostname"
  std::string_view os = "macOS";    // "OS"
  std::string_view app = "brimlock";
  std::string_view package = "tsnet";
  bool userspace = true;
  bool no_logs_no_support = true;
  std::optional<NetInfo> net_info;  // "NetInfo", only when present
};

struct RegisterRequest {
  std::uint16_t version = 0;
  std::string node_key;  // key text; "" for the zero key
  std::string nl_key;
  std::optional<std::string_view> auth;  // "Auth": {"AuthKey": ...} when present
  std::string_view expiry;               // "Expiry"
  std::string_view followup;             // "Followup", left out when empty
  Hostinfo hostinfo;
};

struct MapRequest {
  std::uint16_t version = 0;
  std::string_view compress;  // always written, normally ""
  bool keep_alive = false;
  std::string node_key;
  std::string disco_key;
  bool stream = false;
  bool omit_peers = false;
  bool read_only = false;  // written only when true
  Hostinfo hostinfo;
  std::vector<std::string> endpoints;        // left out when empty
  std::vector<std::int32_t> endpoint_types;  // left out when empty
};

void write(const RegisterRequest& request, brimlock::Bytes& out);
void write(const MapRequest& request, brimlock::Bytes& out);

// --- PingRequest ------------------------------------------------------------

// How long writing the HEAD request and reading the answer's head may take
// together, beyond the connect and TLS bounds: a silent target must not
// hold the task and its socket.
inline constexpr std::chrono::seconds kPingExchangeBound{10};

// Answers a plain PingRequest: one HEAD request to `url` (WHATWG syntax),
// TLS checked by name for https, plain TCP otherwise; the outcome is
// dropped. A text that does not parse, or a URL without a host, sends
// nothing. Run it as a detached task of its own.
boost::asio::awaitable<void> answer_ping_request(std::string url);

}  // namespace brimlock_net::tailnet::control
