#pragma once
// What meeting the peer's details decides before the checks start: which of
// the peer's candidates the agent is given, which NAT-punching aid runs,
// and how long the checks may take.

#include "brimlock_net/transport/ice/candidate.hpp"
#include "brimlock_net/transport/ice/mapping.hpp"

#include <chrono>
#include <vector>

namespace brimlock_net::transport::ice {

enum class Punching : std::uint8_t {
  Probe,  // own NAT keeps one port, the peer's does not: probe its ports
  Spray,  // own NAT gives each destination a port: open many sockets
  None,
};

Punching punching_for(Mapping own, Mapping peer) noexcept;

// Without relay servers the peer's relay candidates are dropped; with them
// only its relay candidates stay. Order is kept.
std::vector<Candidate> filter_peer_candidates(std::vector<Candidate> candidates, bool relays);

// The dialing side's limit: 30 s with long checks (relays on both ends), else 12 s.
std::chrono::seconds check_timeout(bool long_checks) noexcept;
// The answering side's: the dialing side's and 5 s more.
std::chrono::seconds answer_timeout(bool long_checks) noexcept;

}  // namespace brimlock_net::transport::ice
