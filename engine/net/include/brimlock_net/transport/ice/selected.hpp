#pragma once
// The description of a selected candidate pair: its text for log lines and
// the way's name, the far end's address, and the kind of path it is.

#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/ice/candidate.hpp"
#include "brimlock_net/transport/link.hpp"

#include <string>

namespace brimlock_net::transport::ice {

// Relayed when either end is a relay; Punched when either is reflexive;
// Lan when both are host.
PathKind pair_kind(CandidateType local, CandidateType remote) noexcept;

struct Selected {
  std::string text;  // e.g. "host 192.168.1.5:50000 to host 192.168.1.9:60000"
  quic::SocketAddr remote;
  PathKind kind = PathKind::Unknown;

  // Describes the pair and logs "selected ICE pair: {text}".
  static Selected describe(const Candidate& local, const Candidate& remote, const quic::SocketAddr& remote_address);
};

}  // namespace brimlock_net::transport::ice
