/*
 * Reads the DERP map from the control server's JSON and decides which regions can be a home. Each
 * read_value overload pairs JSON keys with struct members in a constant table and leaves the
 * reading to read_record. The types nest: a map holds regions and a region holds nodes.
 */
#include "brimlock_net/tailnet/control_json.hpp"
#include "brimlock_net/tailnet/derp.hpp"

#include <algorithm>

namespace brimlock_net::tailnet::derp {

using control_json::Field;
using control_json::member;
using control_json::read_record;

// One node that is not STUN-only is enough; a region without nodes is not homeable, nor is one
// marked avoid.
bool DerpRegion::homeable() const {
  return !avoid && std::ranges::any_of(nodes, [](const DerpNode& n) { return !n.stun_only; });
}

// Nothing but its row ties a key to a member, so a mismatched pair can still compile.
bool read_value(control_json::Reader& r, DerpNode& out) {
  static constexpr Field<DerpNode> fields[] = {
      {"HostName", &member<DerpNode, &DerpNode::host_name>},
      {"CertName", &member<DerpNode, &DerpNode::cert_name>},
      {"IPv4", &member<DerpNode, &DerpNode::ipv4>},
      {"IPv6", &member<DerpNode, &DerpNode::ipv6>},
      {"STUNPort", &member<DerpNode, &DerpNode::stun_port>},
      {"STUNOnly", &member<DerpNode, &DerpNode::stun_only>},
      {"DERPPort", &member<DerpNode, &DerpNode::derp_port>},
      {"InsecureForTests", &member<DerpNode, &DerpNode::insecure_for_tests>},
  };
  return read_record(r, out, fields);
}

bool read_value(control_json::Reader& r, DerpRegion& out) {
  static constexpr Field<DerpRegion> fields[] = {
      {"RegionID", &member<DerpRegion, &DerpRegion::region_id>},
      {"RegionCode", &member<DerpRegion, &DerpRegion::region_code>},
      {"Avoid", &member<DerpRegion, &DerpRegion::avoid>},
      {"Nodes", &member<DerpRegion, &DerpRegion::nodes>},
  };
  return read_record(r, out, fields);
}

bool read_value(control_json::Reader& r, DerpMap& out) {
  static constexpr Field<DerpMap> fields[] = {
      {"Regions", &member<DerpMap, &DerpMap::regions>},
  };
  return read_record(r, out, fields);
}

}  // namespace brimlock_net::tailnet::derp
