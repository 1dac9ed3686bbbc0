#include "brimlock_net/transport/ice/selected.hpp"

#include "brimlock/log.hpp"

namespace brimlock_net::transport::ice {

namespace {

constexpr std::string_view log_target = "brimlock_net::transport::ice";

std::string end_text(const Candidate& c) {
  return std::string(candidate_type_name(c.type)) + " " + c.address + ":" + std::to_string(c.port);
}

bool reflexive(CandidateType t) {
  return t == CandidateType::ServerReflexive || t == CandidateType::PeerReflexive;
}

}  // namespace

PathKind pair_kind(CandidateType local, CandidateType remote) noexcept {
  if (local == CandidateType::Relay || remote == CandidateType::Relay) return PathKind::Relayed;
  if (reflexive(local) || reflexive(remote)) return PathKind::Punched;
  if (local == CandidateType::Host && remote == CandidateType::Host) return PathKind::Lan;
  return PathKind::Unknown;
}

Selected Selected::describe(const Candidate& local, const Candidate& remote, const quic::SocketAddr& remote_address) {
  Selected s{end_text(local) + " to " + end_text(remote), remote_address, pair_kind(local.type, remote.type)};
  brimlock::log::info(log_target, "selected ICE pair: {}", s.text);
  return s;
}

}  // namespace brimlock_net::transport::ice
