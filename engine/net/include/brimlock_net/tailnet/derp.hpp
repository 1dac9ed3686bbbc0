#pragma once
// The DERP map as the coordination server sends it (the "DERPMap" member of
// a map response): regions by id, each with its relay nodes. Read with the
// control JSON reader (tailnet/control.hpp); never written by the node.

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/wire/bytes.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace brimlock_net::tailnet::control_json {
class Reader;
}

namespace brimlock_net::tailnet::derp {

struct DerpNode {
  std::string host_name;            // "HostName"
  std::string cert_name;            // "CertName": a name, or "sha256-raw:" and 64 hex digits
  std::string ipv4;                 // "IPv4": "none" means none
  std::string ipv6;                 // "IPv6": "none" means none
  std::int32_t stun_port = 0;       // "STUNPort": 0 means 3478, outside 0..65535 no STUN
  bool stun_only = false;           // "STUNOnly"
  std::uint16_t derp_port = 0;      // "DERPPort": 0 means 443
  bool insecure_for_tests = false;  // "InsecureForTests"

  bool operator==(const DerpNode&) const = default;
};

struct DerpRegion {
  std::uint16_t region_id = 0;  // "RegionID", read apart from the map key
  std::string region_code;      // "RegionCode"
  bool avoid = false;           // "Avoid"
  std::vector<DerpNode> nodes;  // "Nodes", in the server's order

  // Fit to be a home: not to be avoided, and at least one node that relays
  // (not STUN-only). A region without nodes is not.
  bool homeable() const;

  bool operator==(const DerpRegion&) const = default;
};

struct DerpMap {
  std::map<std::uint16_t, DerpRegion> regions;  // "Regions", by key; a repeated key holds the later region

  bool operator==(const DerpMap&) const = default;
};

// What a relay connection tells the node's overlay task, over the node's
// event channel (256 entries; a connection waits for room).
struct DerpPacket {
  std::uint16_t region = 0;
  keys::Key32 source{};  // the sending peer's node key
  wire::Bytes payload;   // a slice of the received frame
};
struct DerpClosed {
  std::uint16_t region = 0;
};
using DerpEvent = std::variant<DerpPacket, DerpClosed>;

// The node's handle on one relay connection (derp_client.hpp); the
// connection ends once the node releases its last handle.
class DerpHandle;

// The readers (control JSON rules; the map's keys read as u16).
bool read_value(control_json::Reader& r, DerpNode& out);
bool read_value(control_json::Reader& r, DerpRegion& out);
bool read_value(control_json::Reader& r, DerpMap& out);

}  // namespace brimlock_net::tailnet::derp
