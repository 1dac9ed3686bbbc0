// The rules of meeting the peer: the punching aid, the peer candidates the
// agent is given, the time limits, and what a selected pair is.

#include "brimlock_net/transport/ice/punching.hpp"
#include "brimlock_net/transport/ice/selected.hpp"

#include <gtest/gtest.h>

namespace brimlock_net::transport::ice {
namespace {

using M = Mapping;
using T = CandidateType;

// The table is read from one side: own mapping first, then the peer's. It is not symmetric, so
// when both ends ask with their arguments swapped, Independent against Dependent makes one side
// Probe and the other Spray. Two equal mappings need no aid, and an Unknown on either side gives
// None instead of a guess.
TEST(Punching, Choice) {
  struct Case {
    Mapping own, peer;
    Punching punching;
  };
  const Case cases[] = {
      {M::Independent, M::Dependent, Punching::Probe},  {M::Dependent, M::Independent, Punching::Spray},
      {M::Independent, M::Independent, Punching::None}, {M::Dependent, M::Dependent, Punching::None},
      {M::Unknown, M::Dependent, Punching::None},       {M::Dependent, M::Unknown, Punching::None},
      {M::Independent, M::Unknown, Punching::None},     {M::Unknown, M::Unknown, Punching::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(mapping_name(c.own)) + " with " + std::string(mapping_name(c.peer)));
    EXPECT_EQ(punching_for(c.own, c.peer), c.punching);
  }
}

TEST(Punching, PeerCandidateFilterAndLimits) {
  const auto of = [](T type, const char* address) {
    Candidate c;
    c.type = type;
    c.address = address;
    return c;
  };
  const std::vector<Candidate> peer{of(T::Host, "192.168.1.9"), of(T::Relay, "198.51.100.1"),
                                    of(T::ServerReflexive, "203.0.113.9"), of(T::Relay, "198.51.100.2")};
  // The flag set to false drops only the relay candidates, set to true it keeps only those. The
  // kept candidates stay in the peer's order.
  EXPECT_EQ(filter_peer_candidates(peer, false), (std::vector<Candidate>{peer[0], peer[2]}));
  EXPECT_EQ(filter_peer_candidates(peer, true), (std::vector<Candidate>{peer[1], peer[3]}));
  // With relays required and none offered the result is empty; the filter does not fall back to a
  // host candidate.
  EXPECT_TRUE(filter_peer_candidates({peer[0]}, true).empty());

  // With either flag the answer limit is the check limit plus 5 s: 12 and 17, 30 and 35.
  EXPECT_EQ(check_timeout(false), std::chrono::seconds(12));
  EXPECT_EQ(check_timeout(true), std::chrono::seconds(30));
  EXPECT_EQ(answer_timeout(false), std::chrono::seconds(17));
  EXPECT_EQ(answer_timeout(true), std::chrono::seconds(35));
}

TEST(Punching, SelectedPair) {
  struct Case {
    CandidateType local, remote;
    PathKind kind;
  };
  // A relay on either side makes the pair Relayed, and only host with host is Lan. Any reflexive
  // candidate without a relay makes it Punched, even opposite a host.
  const Case cases[] = {
      {T::Host, T::Host, PathKind::Lan},
      {T::Host, T::ServerReflexive, PathKind::Punched},
      {T::PeerReflexive, T::Host, PathKind::Punched},
      {T::ServerReflexive, T::PeerReflexive, PathKind::Punched},
      {T::Relay, T::Host, PathKind::Relayed},
      {T::ServerReflexive, T::Relay, PathKind::Relayed},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_kind(c.local, c.remote), c.kind);

  // The types stay at their default, which the expected text shows as "host" and which yields Lan
  // below.
  Candidate local, remote;
  local.address = "192.168.1.5";
  local.port = 50000;
  remote.address = "192.168.1.9";
  remote.port = 60000;
  const quic::SocketAddr far(boost::asio::ip::make_address("192.168.1.9"), 60000);
  const auto s = Selected::describe(local, remote, far);
  EXPECT_EQ(s.text, "host 192.168.1.5:50000 to host 192.168.1.9:60000");
  EXPECT_EQ(s.remote, far);
  EXPECT_EQ(s.kind, PathKind::Lan);
}

}  // namespace
}  // namespace brimlock_net::transport::ice
