// Port probing's pieces: which address, which ports, which bytes, when.

#include "brimlock_net/transport/ice/probe.hpp"
#include "brimlock_net/transport/ice/stun.hpp"

#include <gtest/gtest.h>

#include <set>

namespace brimlock_net::transport::ice {
namespace {

using std::chrono::milliseconds;

Candidate remote(CandidateType type, const char* address) {
  Candidate c;
  c.type = type;
  c.address = address;
  c.port = 40000;
  return c;
}

TEST(Probe, TargetAddress) {
  using T = CandidateType;
  struct Case {
    std::vector<Candidate> candidates;
    std::optional<const char*> address;
  };
  const Case cases[] = {
      {{remote(T::Host, "192.168.1.5"), remote(T::ServerReflexive, "203.0.113.4")}, "203.0.113.4"},
      {{remote(T::ServerReflexive, "2001:db8::4"), remote(T::ServerReflexive, "203.0.113.4")}, "2001:db8::4"},
      // A host name first: nothing, even with a literal later.
      {{remote(T::ServerReflexive, "peer.example"), remote(T::ServerReflexive, "203.0.113.4")}, std::nullopt},
      {{remote(T::Host, "192.168.1.5"), remote(T::Relay, "198.51.100.1")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto got = probe_address(cases[i].candidates);
    ASSERT_EQ(got.has_value(), cases[i].address.has_value());
    if (got) {
      EXPECT_EQ(*got, boost::asio::ip::make_address(*cases[i].address));
    }
  }
}

TEST(Probe, Targets) {
  const auto v4 = boost::asio::ip::make_address("203.0.113.4");
  const auto v6 = boost::asio::ip::make_address("2001:db8::4");
  struct Case {
    const char* name;
    UniformDraw draw;
    boost::asio::ip::address address;
    std::size_t count;
    std::vector<std::uint16_t> first_ports;
  };
  // Draws 4500's offset first in every round, else the lowest offset left.
  const UniformDraw hits_4500 = [calls = std::size_t{0}](std::uint32_t) mutable {
    return (calls++ % probe_ports_per_round) == 0 ? std::uint32_t{probe_skipped_port - probe_lowest_port} : 0u;
  };
  const Case cases[] = {
      {"random", random_draw(), v4, 0, {}},
      {"always the first left", [](std::uint32_t) { return 0u; }, v4, 3136, {1024, 1025, 1026}},
      {"always the last left: both ends of the range",
       [](std::uint32_t upper) { return upper - 1; },
       v4,
       3136,
       {65535, 1024, 1025}},
      {"4500 drawn in every round", hits_4500, v6, 3136 - 7, {1025, 1026}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto targets = probe_targets(c.address, c.draw);
    if (c.count) {
      EXPECT_EQ(targets.size(), c.count);
    }
    EXPECT_GE(targets.size(), 3136u - 7);
    for (std::size_t i = 0; i < c.first_ports.size(); ++i) EXPECT_EQ(targets[i].port(), c.first_ports[i]);
    // Port 4500 never; the address as given; no repeat within a round.
    std::set<std::uint16_t> round;
    std::size_t in_round = 0;
    for (const auto& t : targets) {
      EXPECT_NE(t.port(), probe_skipped_port);
      EXPECT_EQ(t.address(), c.address);
      EXPECT_GE(t.port(), 1024);
      round.insert(t.port());
      ++in_round;
      if (round.size() != in_round) {
        // Only a new round may repeat a port.
        round = {t.port()};
        in_round = 1;
      }
    }
  }
}

TEST(Probe, RequestBytes) {
  const std::vector<std::uint8_t> key{'r', 'e', 'm', 'o', 't', 'e'};
  for (const bool controlling : {true, false}) {
    const auto bytes = probe_request("peer:mine", key, controlling, 0x1122334455667788, 1862270975);
    ASSERT_TRUE(bytes);
    const auto m = StunMessage::decode(*bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message_class(), StunClass::Request);
    EXPECT_TRUE(m->integrity_ok(key));
    EXPECT_TRUE(m->has_fingerprint());
    std::vector<std::uint16_t> order;
    for (const auto& a : m->attributes()) order.push_back(a.type);
    const auto role = controlling ? StunAttr::IceControlling : StunAttr::IceControlled;
    EXPECT_EQ(order, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(StunAttr::Username),
                                                 static_cast<std::uint16_t>(role),
                                                 static_cast<std::uint16_t>(StunAttr::Priority),
                                                 static_cast<std::uint16_t>(StunAttr::MessageIntegrity)}));
    EXPECT_EQ(m->username(), "peer:mine");
    EXPECT_EQ(controlling ? m->ice_controlling() : m->ice_controlled(), 0x1122334455667788u);
    EXPECT_EQ(m->priority(), 1862270975u);
  }
}

TEST(Probe, Pacing) {
  std::vector<quic::SocketAddr> targets;
  for (std::uint16_t p = 2000; p < 2010; ++p) targets.emplace_back(boost::asio::ip::make_address("203.0.113.4"), p);
  const async::Instant t0{std::chrono::hours(1)};

  ProbePacer pacer(targets, 4, probe_tick);
  EXPECT_FALSE(pacer.due());  // the first tick at once
  EXPECT_EQ(pacer.tick(t0).size(), 4u);
  EXPECT_EQ(pacer.due(), t0 + milliseconds(10));
  EXPECT_TRUE(pacer.tick(t0 + milliseconds(9)).empty());
  // Handled 15 ms late: the next one is 10 ms after that, not at once.
  EXPECT_EQ(pacer.tick(t0 + milliseconds(25)).size(), 4u);
  EXPECT_EQ(pacer.due(), t0 + milliseconds(35));
  const auto last = pacer.tick(t0 + milliseconds(35));
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].port(), 2009);
  EXPECT_TRUE(pacer.finished());
  EXPECT_FALSE(pacer.due());

  ProbePacer one_each(targets, 0, probe_tick);
  EXPECT_EQ(one_each.tick(t0).size(), 1u);

  ProbePacer empty({}, 4, probe_tick);
  EXPECT_TRUE(empty.finished());
}

}  // namespace
}  // namespace brimlock_net::transport::ice
