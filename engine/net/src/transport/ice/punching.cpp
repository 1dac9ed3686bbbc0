#include "brimlock_net/transport/ice/punching.hpp"

#include <algorithm>

namespace brimlock_net::transport::ice {

Punching punching_for(Mapping own, Mapping peer) noexcept {
  if (own == Mapping::Independent && peer == Mapping::Dependent) return Punching::Probe;
  if (own == Mapping::Dependent && peer == Mapping::Independent) return Punching::Spray;
  return Punching::None;
}

std::vector<Candidate> filter_peer_candidates(std::vector<Candidate> candidates, bool relays) {
  std::erase_if(candidates, [relays](const Candidate& c) { return (c.type == CandidateType::Relay) != relays; });
  return candidates;
}

std::chrono::seconds check_timeout(bool long_checks) noexcept {
  return long_checks ? std::chrono::seconds(30) : std::chrono::seconds(12);
}

std::chrono::seconds answer_timeout(bool long_checks) noexcept {
  return check_timeout(long_checks) + std::chrono::seconds(5);
}

}  // namespace brimlock_net::transport::ice
