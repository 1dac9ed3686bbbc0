// The agent's state machine: two agents over an in-memory network in
// explicit virtual time, with loss, tampering and wrong credentials.

#include "brimlock_net/transport/ice/ice_core.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace brimlock_net::transport::ice {
namespace {

using std::chrono::milliseconds;
using Instant = async::Instant;

quic::SocketAddr addr(const char* ip, std::uint16_t port) {
  return quic::SocketAddr(boost::asio::ip::make_address(ip), port);
}

Candidate candidate(CandidateType type, const char* ip, std::uint16_t port) {
  Candidate c;
  c.type = type;
  c.address = ip;
  c.port = port;
  c.priority = candidate_priority(type);
  c.foundation = candidate_foundation(type, ip, "udp");
  return c;
}

// Two agents whose candidates' sockets are the candidates' own addresses,
// 10 ms apart. `filter` may drop (false) or change a datagram in flight.
struct Net {
  IceCore a{IceConfig{}, {"ufragA", "passwordA-passwordA-pw"}, 100};
  IceCore b{IceConfig{}, {"ufragB", "passwordB-passwordB-pw"}, 200};
  Instant start{std::chrono::hours(1)};
  Instant now = start;
  struct Flight {
    IceCore* to;
    std::size_t local;
    quic::SocketAddr from;
    std::vector<std::uint8_t> bytes;
  };
  std::multimap<Instant, Flight> in_flight;
  std::function<bool(IceCore& sender, std::vector<std::uint8_t>& bytes)> filter = [](auto&, auto&) { return true; };
  std::vector<std::pair<IceCore*, ConnectionState>> changes;
  std::size_t sent_by_a = 0;

  std::optional<std::pair<IceCore*, std::size_t>> socket_at(const quic::SocketAddr& to) {
    for (IceCore* core : {&a, &b})
      for (std::size_t i = 0; i < core->local_candidates().size(); ++i)
        if (core->local_candidates()[i].socket_address() == to) return std::pair{core, i};
    return std::nullopt;
  }

  void flush(IceCore& core) {
    for (auto& t : core.take_transmits()) {
      if (&core == &a) ++sent_by_a;
      if (!filter(core, t.bytes)) continue;
      const auto target = socket_at(t.to);
      if (!target) continue;
      const auto from = *core.local_candidates()[t.local].socket_address();
      in_flight.emplace(now + milliseconds(10), Flight{target->first, target->second, from, std::move(t.bytes)});
    }
    for (auto s : core.take_state_changes()) changes.emplace_back(&core, s);
  }

  // Runs until `until`, or `done` holds.
  void run(milliseconds until, const std::function<bool()>& done = [] { return false; }) {
    const auto end = start + until;
    flush(a);
    flush(b);
    while (now < end && !done()) {
      Instant next = end;
      for (IceCore* core : {&a, &b})
        if (auto t = core->next_timeout()) next = std::min(next, *t);
      if (!in_flight.empty()) next = std::min(next, in_flight.begin()->first);
      now = std::max(now, next);
      if (!in_flight.empty() && in_flight.begin()->first <= now) {
        auto f = std::move(in_flight.begin()->second);
        in_flight.erase(in_flight.begin());
        f.to->receive(now, f.local, f.from, f.bytes);
        flush(*f.to);
        continue;
      }
      for (IceCore* core : {&a, &b}) {
        core->handle_timeout(now);
        flush(*core);
      }
    }
  }

  void exchange(bool a_signals = true, bool b_signals = true) {
    if (b_signals)
      for (const auto& c : b.local_candidates()) a.add_remote(c);
    if (a_signals)
      for (const auto& c : a.local_candidates()) b.add_remote(c);
    a.set_remote_credentials(b.local_credentials());
    b.set_remote_credentials(a.local_credentials());
  }

  milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(now - start); }
  bool both_connected() const {
    return a.state() == ConnectionState::Connected && b.state() == ConnectionState::Connected;
  }
};

TEST(IceCore, ConnectsHostToHostInBothRoles) {
  Net net;
  net.a.add_local(candidate(CandidateType::Host, "10.0.0.1", 1000));
  net.a.add_local(candidate(CandidateType::Host, "2001:db8::1", 1000));
  net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
  net.exchange();
  net.a.start(true, net.now);
  net.b.start(false, net.now);
  net.run(milliseconds(3000), [&] { return net.both_connected(); });
  ASSERT_TRUE(net.both_connected());
  EXPECT_LE(net.elapsed(), milliseconds(100));  // host pairs wait for nothing
  EXPECT_EQ(net.a.remote_address(), addr("10.0.0.2", 2000));
  EXPECT_EQ(net.b.remote_address(), addr("10.0.0.1", 1000));
  EXPECT_TRUE(net.a.controlling());
  EXPECT_FALSE(net.b.controlling());
  // Data from the selected pair's far end is the connection's; other
  // addresses' is not.
  const std::vector<std::uint8_t> quic{0x40, 1, 2, 3};
  EXPECT_TRUE(net.a.receive(net.now, 0, addr("10.0.0.2", 2000), quic));
  EXPECT_FALSE(net.a.receive(net.now, 0, addr("10.0.0.9", 2000), quic));
}

TEST(IceCore, LearnsPeerReflexiveAndWaitsForIt) {
  // B is told nothing of A: it learns A's address from A's check.
  Net net;
  net.a.add_local(candidate(CandidateType::Host, "10.0.0.1", 1000));
  net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
  net.exchange(false, true);
  net.a.start(true, net.now);
  net.b.start(false, net.now);
  net.run(milliseconds(3000), [&] { return net.both_connected(); });
  ASSERT_TRUE(net.both_connected());
  ASSERT_EQ(net.b.remote_candidates().size(), 1u);
  EXPECT_EQ(net.b.remote_candidates()[0].type, CandidateType::PeerReflexive);
  EXPECT_EQ(net.b.remote_candidates()[0].priority, candidate_priority(CandidateType::PeerReflexive));
}

TEST(IceCore, MinimumWaitByCandidateType) {
  struct Case {
    CandidateType local;
    milliseconds at_least;
  };
  const Case cases[] = {{CandidateType::Host, milliseconds(0)},
                        {CandidateType::ServerReflexive, milliseconds(100)},
                        {CandidateType::PeerReflexive, milliseconds(200)},
                        {CandidateType::Relay, milliseconds(2000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(candidate_type_name(c.local));
    Net net;
    net.a.add_local(candidate(c.local, "10.0.0.1", 1000));
    net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
    net.exchange();
    net.a.start(true, net.now);
    net.b.start(false, net.now);
    net.run(milliseconds(5000), [&] { return net.both_connected(); });
    ASSERT_TRUE(net.both_connected());
    EXPECT_GE(net.elapsed(), c.at_least);
    EXPECT_LE(net.elapsed(), c.at_least + milliseconds(200));
  }
}

TEST(IceCore, RoleConflictSettledByTieBreaker) {
  for (const bool both_controlling : {true, false}) {
    SCOPED_TRACE(both_controlling);
    Net net;
    net.a.add_local(candidate(CandidateType::Host, "10.0.0.1", 1000));
    net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
    net.exchange();
    net.a.start(both_controlling, net.now);
    net.b.start(both_controlling, net.now);
    net.run(milliseconds(3000), [&] { return net.both_connected(); });
    ASSERT_TRUE(net.both_connected());
    // B's tie-breaker is the larger: B controls.
    EXPECT_FALSE(net.a.controlling());
    EXPECT_TRUE(net.b.controlling());
  }
}

TEST(IceCore, FailedChecksYieldNothing) {
  struct Case {
    const char* name;
    bool wrong_password;  // A signs with a password B never gave
    bool tamper;          // every datagram of A's changed in flight
  };
  for (const auto& c : {Case{"wrong integrity", true, false}, Case{"bad fingerprint", false, true}}) {
    SCOPED_TRACE(c.name);
    Net net;
    net.a.add_local(candidate(CandidateType::Host, "10.0.0.1", 1000));
    net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
    net.exchange(false, true);  // B can learn A only from A's checks
    if (c.wrong_password) net.a.set_remote_credentials({"ufragB", "not-B-s-password-at-all"});
    std::size_t b_answers = 0;
    net.filter = [&](IceCore& sender, std::vector<std::uint8_t>& bytes) {
      if (&sender == &net.b) ++b_answers;
      if (c.tamper && &sender == &net.a) bytes[bytes.size() - 1] ^= 1;
      return true;
    };
    net.a.start(false, net.now);  // A controlled, B controlling: A's checks must not switch B
    net.b.start(true, net.now);
    net.run(milliseconds(30000));
    EXPECT_EQ(net.a.state(), ConnectionState::Closed);
    EXPECT_EQ(net.b.state(), ConnectionState::Closed);
    EXPECT_FALSE(net.a.selected());
    EXPECT_TRUE(net.b.remote_candidates().empty()) << "no peer-reflexive candidate from a failed check";
    EXPECT_TRUE(net.b.controlling());
    // A bad fingerprint gets no answer at all; failed integrity a 401 each.
    EXPECT_EQ(b_answers, c.tamper ? 0u : 7u);
  }
}

// One agent answering requests sent straight to its socket.
struct Answering {
  IceCore core{IceConfig{}, {"ufragB", "passwordB-passwordB-pw"}, 200};
  Instant now{std::chrono::hours(1)};
  Answering() {
    core.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
    core.set_remote_credentials({"ufragA", "passwordA-passwordA-pw"});
    core.start(true, now);
    (void)core.take_transmits();
  }
  // The answers to one request from `from`.
  std::vector<StunMessage> ask(const quic::SocketAddr& from, const std::vector<std::uint8_t>& request) {
    core.receive(now, 0, from, request);
    std::vector<StunMessage> answers;
    for (auto& t : core.take_transmits()) {
      if (t.to != from) continue;
      auto m = StunMessage::decode(t.bytes);
      if (m && m->message_class() != StunClass::Request) answers.push_back(std::move(*m));
    }
    return answers;
  }
};

std::vector<std::uint8_t> request(const std::optional<std::string>& username, const std::optional<std::string>& key,
                                  std::optional<std::uint64_t> controlling = std::nullopt) {
  StunBuilder b(StunClass::Request, stun_binding, random_transaction_id());
  if (username) b.username(*username);
  if (controlling) b.ice_controlling(*controlling);
  b.priority(candidate_priority(CandidateType::PeerReflexive));
  std::optional<std::span<const std::uint8_t>> integrity;
  if (key) integrity = std::span(reinterpret_cast<const std::uint8_t*>(key->data()), key->size());
  return b.finish(integrity, true).value();
}

TEST(IceCore, ErrorAnswersCarryIntegrityOnlyForRequestsThatPassedTheirChecks) {
  const std::string right = "passwordB-passwordB-pw";
  struct Row {
    const char* name;
    std::vector<std::uint8_t> request;
    std::uint16_t code;
    std::vector<StunAttr> attributes;  // in order, before the FINGERPRINT every answer ends with
  };
  const std::vector<Row> rows = {
      {"no USERNAME, no MESSAGE-INTEGRITY", request(std::nullopt, std::nullopt), 400, {StunAttr::ErrorCode}},
      {"USERNAME without MESSAGE-INTEGRITY", request("ufragB:ufragA", std::nullopt), 400, {StunAttr::ErrorCode}},
      {"MESSAGE-INTEGRITY without USERNAME", request(std::nullopt, right), 400, {StunAttr::ErrorCode}},
      {"wrong password", request("ufragB:ufragA", "not-the-password"), 401, {StunAttr::ErrorCode}},
      {"wrong username", request("ufragX:ufragA", right), 401, {StunAttr::ErrorCode}},
      {"role conflict, checks passed",
       request("ufragB:ufragA", right, std::uint64_t{100}),
       487,
       {StunAttr::ErrorCode, StunAttr::MessageIntegrity}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Answering b;
    const auto answers = b.ask(addr("10.0.0.1", 1000), row.request);
    ASSERT_EQ(answers.size(), 1u);
    const auto& answer = answers[0];
    EXPECT_EQ(answer.message_class(), StunClass::Error);
    EXPECT_EQ(answer.transaction_id(), StunMessage::decode(row.request)->transaction_id());
    ASSERT_TRUE(answer.error_code());
    EXPECT_EQ(answer.error_code()->code, row.code);
    std::vector<StunAttr> kinds;
    for (const auto& a : answer.attributes()) kinds.push_back(static_cast<StunAttr>(a.type));
    EXPECT_EQ(kinds, row.attributes);
    EXPECT_TRUE(answer.has_fingerprint());
    if (answer.has(StunAttr::MessageIntegrity)) {
      EXPECT_TRUE(answer.integrity_ok(std::span(reinterpret_cast<const std::uint8_t*>(right.data()), right.size())));
    }
  }
}

TEST(IceCore, RefusalsArePacedPerSourceInVirtualTime) {
  Answering b;
  const auto bad = [] { return request(std::nullopt, std::nullopt); };
  const auto answered = [&](const quic::SocketAddr& from, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += static_cast<int>(b.ask(from, bad()).size());
    return count;
  };
  const auto flooder = addr("10.0.0.1", 1000);
  EXPECT_EQ(answered(flooder, 100), 8) << "the burst, then silence";
  EXPECT_EQ(answered(addr("10.0.0.1", 1001), 5), 0) << "another port of the same address shares its bucket";
  EXPECT_EQ(answered(addr("10.0.0.3", 1000), 5), 5) << "another source has its own";
  b.now += milliseconds(1000);
  EXPECT_EQ(answered(flooder, 100), 4) << "four a second refill";
  b.now += milliseconds(250);
  EXPECT_EQ(answered(flooder, 100), 1);
  b.now += std::chrono::hours(1);
  EXPECT_EQ(answered(flooder, 100), 8) << "never more than the burst";
  // A request that passed its checks is answered whatever the bucket holds.
  EXPECT_EQ(b.ask(flooder, request("ufragB:ufragA", "passwordB-passwordB-pw")).size(), 1u);
}

TEST(IceCore, SevenRequestsEvery150ms) {
  Net net;
  net.a.add_local(candidate(CandidateType::Host, "10.0.0.1", 1000));
  net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
  net.exchange();
  std::vector<milliseconds> sent;
  net.filter = [&](IceCore& sender, std::vector<std::uint8_t>&) {
    if (&sender == &net.a) sent.push_back(net.elapsed());
    return false;  // nothing arrives
  };
  net.a.start(true, net.now);
  net.run(milliseconds(26000));
  std::vector<milliseconds> expected;
  for (int i = 0; i < 7; ++i) expected.push_back(milliseconds(150 * i));
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(net.changes, (std::vector<std::pair<IceCore*, ConnectionState>>{{&net.a, ConnectionState::Checking},
                                                                            {&net.a, ConnectionState::Failed},
                                                                            {&net.a, ConnectionState::Closed}}));
}

TEST(IceCore, KeepaliveDisconnectedAndFailed) {
  struct Case {
    milliseconds outage;
    std::vector<ConnectionState> after;  // A's states once connected
  };
  const Case cases[] = {
      {milliseconds(3000), {}},
      {milliseconds(8000), {ConnectionState::Disconnected, ConnectionState::Connected}},
      {milliseconds(40000), {ConnectionState::Disconnected, ConnectionState::Failed, ConnectionState::Closed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outage.count());
    Net net;
    net.a.add_local(candidate(CandidateType::Host, "10.0.0.1", 1000));
    net.b.add_local(candidate(CandidateType::Host, "10.0.0.2", 2000));
    net.exchange();
    net.a.start(true, net.now);
    net.b.start(false, net.now);
    net.run(milliseconds(1000), [&] { return net.both_connected(); });
    ASSERT_TRUE(net.both_connected());
    net.changes.clear();
    const auto cut_from = net.elapsed();
    net.filter = [&](IceCore&, std::vector<std::uint8_t>&) {
      return net.elapsed() < cut_from || net.elapsed() >= cut_from + c.outage;
    };
    // Keepalives alone keep it up while nothing is lost.
    net.run(cut_from + c.outage + milliseconds(6000));
    std::vector<ConnectionState> a_states;
    for (const auto& [core, s] : net.changes)
      if (core == &net.a) a_states.push_back(s);
    EXPECT_EQ(a_states, c.after);
  }
}

TEST(IceCore, CandidateText) {
  struct Case {
    const char* text;
    bool ok;
    CandidateType type;
    const char* address;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"candidate:1 1 udp 2130706431 192.168.1.5 50000 typ host", true, CandidateType::Host, "192.168.1.5", 50000},
      {"1 1 UDP 2130706431 192.168.1.5 50000 typ host", true, CandidateType::Host, "192.168.1.5", 50000},
      {"candidate:2 1 udp 1694498815 203.0.113.4 61000 typ srflx raddr 0.0.0.0 rport 4000", true,
       CandidateType::ServerReflexive, "203.0.113.4", 61000},
      {"3 1 udp 16777215 2001:db8::9 3478 typ relay raddr 2001:db8::1 rport 5 generation 0", true, CandidateType::Relay,
       "2001:db8::9", 3478},
      {"4 1 udp 1 host.local 9 typ prflx", true, CandidateType::PeerReflexive, "host.local", 9},
      {"1 1 tcp 1 192.168.1.5 9 typ host", false, {}, "", 0},
      {"1 1 udp 1 192.168.1.5 9 kind host", false, {}, "", 0},
      {"1 1 udp 1 192.168.1.5 9 typ cloud", false, {}, "", 0},
      {"1 1 udp 1 192.168.1.5 70000 typ host", false, {}, "", 0},
      {"1 0 udp 1 192.168.1.5 9 typ host", false, {}, "", 0},
      {"1 1 udp -1 192.168.1.5 9 typ host", false, {}, "", 0},
      {"1 1 udp 1 192.168.1.5 9 typ host raddr 0.0.0.0", false, {}, "", 0},
      {"1 1 udp 1 192.168.1.5 9 typ host generation", false, {}, "", 0},
      {"1 1 udp 1 192.168.1.5 9 typ", false, {}, "", 0},
      {"", false, {}, "", 0},
      {"\ncandidate:1 1 udp 1 192.168.1.5 9 typ host", false, {}, "", 0},  // the prefix is only a prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_candidate(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, c.type);
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->port, c.port);
    // With and without the prefix, and written back, the same candidate.
    EXPECT_EQ(parse_candidate("candidate:" + parsed->to_sdp()), parsed);
  }
}

TEST(IceCore, Priorities) {
  EXPECT_EQ(candidate_priority(CandidateType::Host), 2130706431u);
  EXPECT_EQ(candidate_priority(CandidateType::ServerReflexive), 1694498815u);
  EXPECT_EQ(candidate_priority(CandidateType::PeerReflexive), 1862270975u);
  EXPECT_EQ(candidate_priority(CandidateType::Relay), 16777215u);
  // RFC 8445 6.1.2.3: 2^32*min + 2*max + (G > D).
  EXPECT_EQ(pair_priority(2, 1), (1ull << 32) + 4 + 1);
  EXPECT_EQ(pair_priority(1, 2), (1ull << 32) + 4);
  EXPECT_EQ(pair_priority(7, 7), (7ull << 32) + 14);
}

}  // namespace
}  // namespace brimlock_net::transport::ice
