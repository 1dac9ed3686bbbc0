/*
 * Turns JSON from the control server into typed records. Each read_value overload holds a table
 * that pairs JSON keys with members of one record, and read_record works through the reader with
 * it. The decode functions share one template, which returns either the filled record or a
 * JsonError. Keys, addresses and endpoints stay as text here; NetMapSnapshot::apply parses them
 * later and merges the deltas.
 */
#include "brimlock_net/tailnet/control.hpp"

namespace brimlock_net::tailnet::control {
namespace {

using control_json::Field;
using control_json::member;
using control_json::read_record;

// Starts from a default-constructed R and fills it in place. On failure the partly filled record
// is dropped, so callers get a complete read or an error.
template <class R>
std::expected<R, JsonError> decode(std::span<const std::uint8_t> bytes) {
  control_json::Reader reader(bytes);
  R record;
  if (!control_json::read_document(reader, record)) {
    // The reader can fail without recording a reason; the fixed text then serves as the message.
    return std::unexpected(JsonError{reader.error().value_or("invalid JSON")});
  }
  return record;
}

}  // namespace

bool read_value(control_json::Reader& r, ServerPubKeyResp& out) {
  // Built at compile time and shared by all calls. The member pointer is a template argument, so
  // each row is bound to one field.
  static constexpr Field<ServerPubKeyResp> fields[] = {
      {"publicKey", &member<ServerPubKeyResp, &ServerPubKeyResp::public_key>},
  };
  return read_record(r, out, fields);
}

bool read_value(control_json::Reader& r, LoginResp& out) {
  static constexpr Field<LoginResp> fields[] = {
      {"LoginName", &member<LoginResp, &LoginResp::login_name>},
  };
  return read_record(r, out, fields);
}

bool read_value(control_json::Reader& r, RegisterResp& out) {
  static constexpr Field<RegisterResp> fields[] = {
      {"AuthURL", &member<RegisterResp, &RegisterResp::auth_url>},
      {"MachineAuthorized", &member<RegisterResp, &RegisterResp::machine_authorized>},
      {"Error", &member<RegisterResp, &RegisterResp::error>},
      {"Login", &member<RegisterResp, &RegisterResp::login>},
  };
  return read_record(r, out, fields);
}

bool read_value(control_json::Reader& r, WireNodeHostinfo& out) {
  static constexpr Field<WireNodeHostinfo> fields[] = {
      {"Hostname", &member<WireNodeHostinfo, &WireNodeHostinfo::hostname>},
      {"OS", &member<WireNodeHostinfo, &WireNodeHostinfo::os>},
  };
  return read_record(r, out, fields);
}

// Key, DiscoKey, Addresses and Endpoints are still strings, so a malformed one does not fail the
// decode. PeerInfo::from_wire rejects the node for a bad Key but merely skips a bad DiscoKey,
// address or endpoint.
bool read_value(control_json::Reader& r, WireNode& out) {
  static constexpr Field<WireNode> fields[] = {
      {"ID", &member<WireNode, &WireNode::id>},
      {"Name", &member<WireNode, &WireNode::name>},
      {"User", &member<WireNode, &WireNode::user>},
      {"Cap", &member<WireNode, &WireNode::cap>},
      {"Key", &member<WireNode, &WireNode::key>},
      {"DiscoKey", &member<WireNode, &WireNode::disco_key>},
      {"Addresses", &member<WireNode, &WireNode::addresses>},
      {"Endpoints", &member<WireNode, &WireNode::endpoints>},
      {"HomeDERP", &member<WireNode, &WireNode::home_derp>},
      {"Online", &member<WireNode, &WireNode::online>},
      {"Expired", &member<WireNode, &WireNode::expired>},
      {"MachineAuthorized", &member<WireNode, &WireNode::machine_authorized>},
      {"Hostinfo", &member<WireNode, &WireNode::hostinfo>},
  };
  return read_record(r, out, fields);
}

// A patch has to tell an absent key from a present one: apply tests Cap, Endpoints, Key, DiscoKey
// and Online before copying them. DERPRegion uses 0 for no change instead.
bool read_value(control_json::Reader& r, WirePeerChange& out) {
  static constexpr Field<WirePeerChange> fields[] = {
      {"NodeID", &member<WirePeerChange, &WirePeerChange::node_id>},
      {"Cap", &member<WirePeerChange, &WirePeerChange::cap>},
      {"DERPRegion", &member<WirePeerChange, &WirePeerChange::derp_region>},
      {"Endpoints", &member<WirePeerChange, &WirePeerChange::endpoints>},
      {"Key", &member<WirePeerChange, &WirePeerChange::key>},
      {"DiscoKey", &member<WirePeerChange, &WirePeerChange::disco_key>},
      {"Online", &member<WirePeerChange, &WirePeerChange::online>},
  };
  return read_record(r, out, fields);
}

// An empty Dsts does not mean nobody: offers_relay_target takes it as reaching every address. It
// looks at the keys of CapMap, not the values.
bool read_value(control_json::Reader& r, WireCapGrant& out) {
  static constexpr Field<WireCapGrant> fields[] = {
      {"Dsts", &member<WireCapGrant, &WireCapGrant::dsts>},
      {"CapMap", &member<WireCapGrant, &WireCapGrant::cap_map>},
  };
  return read_record(r, out, fields);
}

bool read_value(control_json::Reader& r, WireFilterRule& out) {
  static constexpr Field<WireFilterRule> fields[] = {
      {"SrcIPs", &member<WireFilterRule, &WireFilterRule::src_ips>},
      {"CapGrant", &member<WireFilterRule, &WireFilterRule::cap_grant>},
  };
  return read_record(r, out, fields);
}

// ID is the number a node carries in User, which is how apply finds the login name for self_user.
bool read_value(control_json::Reader& r, WireUserProfile& out) {
  static constexpr Field<WireUserProfile> fields[] = {
      {"ID", &member<WireUserProfile, &WireUserProfile::id>},
      {"LoginName", &member<WireUserProfile, &WireUserProfile::login_name>},
  };
  return read_record(r, out, fields);
}

// Types decides whether a ping is answered: apply starts one only if Types is empty and URL is
// not.
bool read_value(control_json::Reader& r, WirePingRequest& out) {
  static constexpr Field<WirePingRequest> fields[] = {
      {"URL", &member<WirePingRequest, &WirePingRequest::url>},
      {"Types", &member<WirePingRequest, &WirePingRequest::types>},
  };
  return read_record(r, out, fields);
}

// Peers, even as an empty list, replaces the whole peer table; without it apply uses PeersRemoved
// and PeersChanged. With KeepAlive set, apply handles PingRequest and ignores the rest.
bool read_value(control_json::Reader& r, WireMapResponse& out) {
  static constexpr Field<WireMapResponse> fields[] = {
      {"KeepAlive", &member<WireMapResponse, &WireMapResponse::keep_alive>},
      {"PingRequest", &member<WireMapResponse, &WireMapResponse::ping_request>},
      {"Node", &member<WireMapResponse, &WireMapResponse::node>},
      {"DERPMap", &member<WireMapResponse, &WireMapResponse::derp_map>},
      {"Peers", &member<WireMapResponse, &WireMapResponse::peers>},
      {"PeersChanged", &member<WireMapResponse, &WireMapResponse::peers_changed>},
      {"PeersRemoved", &member<WireMapResponse, &WireMapResponse::peers_removed>},
      {"PeersChangedPatch", &member<WireMapResponse, &WireMapResponse::peers_changed_patch>},
      {"OnlineChange", &member<WireMapResponse, &WireMapResponse::online_change>},
      {"PacketFilter", &member<WireMapResponse, &WireMapResponse::packet_filter>},
      {"Domain", &member<WireMapResponse, &WireMapResponse::domain>},
      {"UserProfiles", &member<WireMapResponse, &WireMapResponse::user_profiles>},
  };
  return read_record(r, out, fields);
}

std::expected<ServerPubKeyResp, JsonError> decode_server_pub_key(std::span<const std::uint8_t> body) {
  return decode<ServerPubKeyResp>(body);
}

std::expected<RegisterResp, JsonError> decode_register_response(std::span<const std::uint8_t> body) {
  return decode<RegisterResp>(body);
}

std::expected<WireMapResponse, JsonError> decode_map_response(std::span<const std::uint8_t> frame) {
  return decode<WireMapResponse>(frame);
}

}  // namespace brimlock_net::tailnet::control
