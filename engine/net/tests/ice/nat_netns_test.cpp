// Both sides behind real NATs (nftables routers in network namespaces) with
// coturn as their STUN servers: the NAT kind each side finds, and a
// punched pair between them with port probing and socket spraying when one
// router gives every destination a port of its own.

#include "brimlock/log.hpp"
#include "brimlock_net/transport/ice/ice_agent.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/runtime.hpp"
#include "testing/NetnsPair.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <format>
#include <memory>

namespace brimlock_net::transport::ice {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::LiveRuntime;
using brimlock::testing::NetnsPair;
using Nat = NetnsPair::Nat;

std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// One side: a runtime whose workers live in the side's namespace, so every
// socket its agent opens is behind that side's router.
struct Side {
  explicit Side(std::unique_ptr<LiveRuntime> runtime) : rt(std::move(runtime)) {}
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  std::unique_ptr<LiveRuntime> rt;
  std::optional<IceAgent> agent;
  std::vector<std::string> lines;
  IceCredentials credentials;

  ~Side() {
    // The agent's sockets belong to the runtime: close it while it runs.
    agent.reset();
    rt.reset();
  }

  void gather(const std::vector<std::string>& urls) {
    auto side = rt->run(IceAgent::gather(stun_servers(urls, false)));
    ASSERT_TRUE(side) << side.error().message();
    agent.emplace(std::move(*side));
    lines = rt->run(agent->candidates());
    credentials = agent->agent()->credentials();
  }
};

std::unique_ptr<LiveRuntime> runtime_in_a(NetnsPair& ns) {
  return ns.in_a([] { return std::make_unique<LiveRuntime>(); });
}
std::unique_ptr<LiveRuntime> runtime_in_b(NetnsPair& ns) {
  return ns.in_b([] { return std::make_unique<LiveRuntime>(); });
}

std::vector<Candidate> parsed(const std::vector<std::string>& lines) {
  std::vector<Candidate> out;
  for (const auto& line : lines)
    if (auto c = parse_candidate(line)) out.push_back(std::move(*c));
  return out;
}

TEST(NatNetns, GatheringAgainstCoturnFindsEachRoutersMapping) {
  if (!NetnsPair::nat_available()) GTEST_SKIP() << "needs root, ip netns, nft and turnserver";
  NetnsPair ns(test_name(), Nat::Masquerade, Nat::RandomFully);
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(ns.start_stun());
  brimlock::log::Capture log(brimlock::log::Level::info);

  struct Case {
    const char* name;
    bool in_a;
    const std::string& public_address;
    Mapping mapping;
  };
  const Case cases[] = {
      {"masquerade keeps the port for both servers", true, ns.public_a, Mapping::Independent},
      {"random-fully gives each server its own port", false, ns.public_b, Mapping::Dependent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side side(c.in_a ? runtime_in_a(ns) : runtime_in_b(ns));
    side.gather(ns.stun_urls());
    ASSERT_TRUE(side.agent);
    EXPECT_EQ(side.agent->mapping(), c.mapping);

    // The srflx line comes first and carries the router's outside address,
    // the host line the side's own; nothing else is signalled.
    ASSERT_TRUE(side.agent->srflx());
    const auto candidates = parsed(side.lines);
    ASSERT_EQ(candidates.size(), side.lines.size());
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(side.lines[0], *side.agent->srflx());
    EXPECT_EQ(candidates[0].type, CandidateType::ServerReflexive);
    EXPECT_EQ(candidates[0].address, c.public_address);
    EXPECT_EQ(candidates[1].type, CandidateType::Host);
    EXPECT_EQ(candidates[1].address, c.in_a ? ns.local_a : ns.local_b);
  }
  // Both servers answered every time, and the lines name what they saw.
  const auto text = log.text();
  EXPECT_NE(text.find(std::format("NAT Independent: [{}:", ns.public_a)), std::string::npos) << text;
  EXPECT_NE(text.find(std::format("NAT Dependent: [{}:", ns.public_b)), std::string::npos) << text;
  EXPECT_EQ(text.find("from 1 of"), std::string::npos) << text;
  EXPECT_NE(text.find("from 2 of 2 STUN servers"), std::string::npos) << text;
}

struct Attempt {
  std::string error;
  Selected selected;
  bool answered = false;
  bool data_arrived = false;
};

// Gathers on both sides, meets them (a dials, b answers onto a port) and
// sends one datagram over the selected pair.
Attempt connect_across(NetnsPair& ns) {
  Attempt out;
  Side a(runtime_in_a(ns)), b(runtime_in_b(ns));
  a.gather(ns.stun_urls());
  b.gather(ns.stun_urls());
  if (!a.agent || !b.agent) {
    out.error = "gathering failed";
    return out;
  }
  const auto a_mapping = a.agent->mapping(), b_mapping = b.agent->mapping();
  auto added = a.rt->run(a.agent->add_peer(b.lines, b_mapping));
  if (!added) out.error = added.error().message();
  added = b.rt->run(b.agent->add_peer(a.lines, a_mapping));
  if (!added) out.error = added.error().message();
  if (!out.error.empty()) return out;

  auto port = Port::make(nullptr);
  auto [accepted_tx, accepted_rx] = async::make_queue<Connection>(64);
  // Closed by hand at the end: the answering pump would otherwise wait for
  // the pair's Disconnected, past the test's end.
  const auto answering = b.agent->agent();
  auto outcome = b.rt->run([&]() -> boost::asio::awaitable<std::shared_ptr<AnswerOutcome>> {
    const Answerer answerer{port, accepted_tx};
    co_return answerer.answer(std::move(*b.agent), a.credentials.ufrag, a.credentials.password);
  }());
  b.agent.reset();
  auto dialed = a.rt->run(IceAgent::dial(std::move(*a.agent), b.credentials.ufrag, b.credentials.password), 20s);
  a.agent.reset();
  if (!dialed) {
    out.error = dialed.error().message();
    answering->close();
    b.rt->run(outcome->wait(), 20s);
    return out;
  }
  out.selected = dialed->first;
  out.answered = b.rt->run(outcome->wait(), 20s).has_value();

  const std::vector<std::uint8_t> hello{0xc0, 0, 0, 0, 1, 7};
  std::vector<std::uint8_t> buffer(1500);
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!out.data_arrived && std::chrono::steady_clock::now() < give_up) {
    dialed->second->send(hello);
    std::this_thread::sleep_for(20ms);
    boost::system::error_code ec;
    if (auto meta = port->try_receive(buffer, ec))
      out.data_arrived =
          std::vector(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(meta->length)) == hello;
  }
  dialed->second.reset();
  answering->close();
  const auto stop_by = std::chrono::steady_clock::now() + 5s;
  while (port->learned() != 0 && std::chrono::steady_clock::now() < stop_by) std::this_thread::sleep_for(5ms);
  return out;
}

TEST(NatNetns, MasqueradeOnBothEndsPunchesWithoutHelp) {
  if (!NetnsPair::nat_available()) GTEST_SKIP() << "needs root, ip netns, nft and turnserver";
  NetnsPair ns(test_name(), Nat::Masquerade, Nat::Masquerade);
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(ns.start_stun());
  brimlock::log::Capture log(brimlock::log::Level::info);

  const auto attempt = connect_across(ns);
  ASSERT_EQ(attempt.error, "");
  EXPECT_TRUE(attempt.answered);
  EXPECT_EQ(attempt.selected.kind, PathKind::Punched) << attempt.selected.text;
  EXPECT_TRUE(attempt.data_arrived);

  const auto text = log.text();
  std::size_t independent = 0;
  for (auto at = text.find("NAT Independent: ["); at != std::string::npos; at = text.find("NAT Independent: [", at + 1))
    ++independent;
  EXPECT_EQ(independent, 2u) << text;
  EXPECT_NE(text.find("NAT Independent with Independent: no birthday punching"), std::string::npos) << text;
  EXPECT_EQ(text.find("sprayed"), std::string::npos) << text;
  EXPECT_EQ(text.find("probing"), std::string::npos) << text;
}

TEST(NatNetns, RandomFullyOnOneEndSpraysWhileTheOtherProbes) {
  if (!NetnsPair::nat_available()) GTEST_SKIP() << "needs root, ip netns, nft and turnserver";
  NetnsPair ns(test_name(), Nat::Masquerade, Nat::RandomFully);
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(ns.start_stun());

  // One birthday attempt meets about 99 times in 100 (96 mappings, 3136
  // probes over 64,512 ports): three are allowed.
  constexpr int attempts_allowed = 3;
  Attempt attempt;
  std::string text;
  int used = 0;
  while (used < attempts_allowed) {
    ++used;
    brimlock::log::Capture log(brimlock::log::Level::info);
    attempt = connect_across(ns);
    text = log.text();
    if (attempt.error.empty()) break;
  }
  std::printf("birthday attempts: %d of %d; selected ICE pair: %s\n", used, attempts_allowed,
              attempt.selected.text.c_str());
  ASSERT_EQ(attempt.error, "") << text;
  EXPECT_TRUE(attempt.answered);
  EXPECT_EQ(attempt.selected.kind, PathKind::Punched) << attempt.selected.text;
  EXPECT_TRUE(attempt.data_arrived);

  // b's router hid it behind a new port per server, so b sprays; a's did
  // not, so a probes b's outside address.
  EXPECT_NE(text.find("NAT Independent: ["), std::string::npos) << text;
  EXPECT_NE(text.find("NAT Dependent: ["), std::string::npos) << text;
  EXPECT_NE(text.find("sprayed 96 sockets toward the peer's server-reflexive candidate"), std::string::npos) << text;
  EXPECT_NE(text.find(std::format("probing 7 rounds of 448 random ports at {}", ns.public_b)), std::string::npos)
      << text;
  EXPECT_EQ(text.find("no birthday punching"), std::string::npos) << text;
}

}  // namespace
}  // namespace brimlock_net::transport::ice
