// Our agent against libnice (the harness nice_peer.c) on loopback: checks in
// both roles with data both ways, and a probe from the server-reflexive
// socket that libnice answers. tshark, capturing meanwhile, decodes our
// checks and probes as STUN.

#include "brimlock_net/transport/ice/ice_agent.hpp"

#include "engine_testing/runtime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <format>
#include <sstream>

namespace brimlock_net::transport::ice {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::LiveRuntime;

const std::vector loopback{boost::asio::ip::make_address("127.0.0.1")};

// A program with its stdin and stdout (and, when asked, stderr) on pipes to
// the test.
class Child {
 public:
  Child(std::vector<std::string> args, bool with_stderr) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(with_stderr ? out[1] : null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    stop(SIGTERM);
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }

  void signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  // Ends it with `signal` and waits for it.
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void send(const std::string& line) {
    const auto text = line + "\n";
    [[maybe_unused]] const auto n = ::write(to_, text.data(), text.size());
  }
  // The next line, or nothing when none came within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const auto n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Lines until one that starts with `prefix` (returned), or nothing.
  std::optional<std::string> until(std::string_view prefix, std::chrono::milliseconds limit = 10s) {
    while (auto l = line(limit))
      if (l->starts_with(prefix)) return l;
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

struct NiceSide {
  std::string ufrag, pwd;
  std::vector<std::string> lines;
  std::uint16_t port = 0;  // of its host candidate
};

std::optional<NiceSide> gathered(Child& nice) {
  NiceSide out;
  for (;;) {
    const auto l = nice.line();
    if (!l) return std::nullopt;
    if (*l == "gathered") break;
    if (l->starts_with("ufrag ")) out.ufrag = l->substr(6);
    if (l->starts_with("pwd ")) out.pwd = l->substr(4);
    if (l->starts_with("candidate ")) out.lines.push_back(l->substr(10));
  }
  for (const auto& line : out.lines)
    if (const auto c = parse_candidate(line); c && c->type == CandidateType::Host && c->address == "127.0.0.1")
      out.port = c->port;
  if (out.ufrag.empty() || out.pwd.empty() || out.port == 0) return std::nullopt;
  return out;
}

// tshark decoding the STUN messages to or from one loopback port as they
// pass, one line each: source port|destination port|class|transaction
// ID|attribute types|USERNAME|fingerprint status.
class Capture {
 public:
  explicit Capture(std::uint16_t port)
      : tshark_({"/usr/bin/tshark",
                 "-i",
                 "lo",
                 "-f",
                 std::format("udp port {}", port),
                 "-l",
                 "-Y",
                 "stun",
                 "-T",
                 "fields",
                 "-E",
                 "separator=|",
                 "-e",
                 "udp.srcport",
                 "-e",
                 "udp.dstport",
                 "-e",
                 "stun.type.class",
                 "-e",
                 "stun.id",
                 "-e",
                 "stun.att.type",
                 "-e",
                 "stun.att.username",
                 "-e",
                 "stun.att.crc32.status"},
                true) {
    if (!tshark_.until("Capturing on", 20s)) return;
    // Live only once it decodes a marker of ours: a Binding indication,
    // which the peer ignores.
    const int marker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto id = random_transaction_id();
    const auto indication = StunBuilder(StunClass::Indication, stun_binding, id).finish(std::nullopt, true);
    std::string id_hex;
    for (const auto b : id) id_hex += std::format("{:02x}", b);
    for (int i = 0; i < 100 && !ready_; ++i) {
      ::sendto(marker, indication->data(), indication->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      while (auto line = tshark_.line(100ms))
        if (line->find(id_hex) != std::string::npos) ready_ = true;
    }
    ::close(marker);
  }
  bool ready() const { return ready_; }

  // Ends the capture and gives what it decoded.
  std::vector<std::string> stun() {
    std::this_thread::sleep_for(300ms);  // what was sent last is decoded
    tshark_.signal(SIGINT);
    std::vector<std::string> out;
    while (auto line = tshark_.line(10s))
      if (line->find('|') != std::string::npos) out.push_back(std::move(*line));
    tshark_.stop(SIGKILL);
    return out;
  }

 private:
  Child tshark_;
  bool ready_ = false;
};

bool can_capture() {
  return ::geteuid() == 0 && ::access("/usr/bin/tshark", X_OK) == 0;
}

std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, by);) out.push_back(item);
  return out;
}

// Sends `text` over the selected pair until libnice's echo of it comes back.
boost::asio::awaitable<bool> echoed(std::shared_ptr<Agent> agent, std::string text) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = async::Runtime::current();
  const std::string want = "echo:" + text;
  for (int i = 0; i < 50; ++i) {
    agent->send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    auto got = co_await (agent->receive() || runtime->sleep(100ms));
    if (got.index() != 0) continue;
    const auto& datagram = std::get<0>(got);
    if (!datagram) co_return false;
    if (std::string(datagram->begin(), datagram->end()) == want) co_return true;
  }
  co_return false;
}

boost::asio::awaitable<std::expected<void, std::string>> connect_within(std::shared_ptr<Agent> agent, bool controlling,
                                                                        IceCredentials remote) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (agent->connect(controlling, std::move(remote)) || async::Runtime::current()->sleep(10s));
  if (outcome.index() == 1) co_return std::unexpected("no pair in 10 s");
  co_return std::get<0>(outcome);
}

TEST(NicePeer, ChecksInEitherRoleAndRoleConflictsWithDataBothWays) {
  const bool capture = can_capture();
  struct Case {
    const char* name;
    bool ours_controlling, nice_controlling;
  };
  // The last two start in the same role: the tie-breakers settle which one
  // gives way (with a 487 answer or without).
  const Case cases[] = {
      {"ours controlling", true, false},
      {"libnice controlling", false, true},
      {"both controlling", true, true},
      {"both controlled", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ours_controlling = c.ours_controlling;
    LiveRuntime rt;
    Child nice({NICE_PEER, c.nice_controlling ? "1" : "0", "127.0.0.1"}, false);
    const auto theirs = gathered(nice);
    ASSERT_TRUE(theirs) << "libnice did not gather";

    auto side = rt.run(IceAgent::gather_on({}, loopback));
    ASSERT_TRUE(side);
    const auto ours = rt.run(side->candidates());
    ASSERT_TRUE(rt.run(side->add_peer(theirs->lines, Mapping::Unknown)));
    const auto agent = side->agent();
    const auto credentials = agent->credentials();

    std::optional<Capture> tshark;
    if (capture) {
      tshark.emplace(theirs->port);
      ASSERT_TRUE(tshark->ready());
    }
    nice.send("ufrag " + credentials.ufrag);
    nice.send("pwd " + credentials.password);
    for (const auto& line : ours) nice.send("candidate " + line);
    nice.send("go");

    const auto connected = rt.run(connect_within(agent, ours_controlling, {theirs->ufrag, theirs->pwd}), 15s);
    ASSERT_TRUE(connected) << connected.error();
    const auto pair = agent->selected();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->local.type, CandidateType::Host);
    EXPECT_EQ(pair->remote_address.port(), theirs->port);
    const auto ready = nice.until("ready");
    ASSERT_TRUE(ready) << "libnice never became ready";

    EXPECT_TRUE(rt.run(echoed(agent, "from brimlock"))) << "no echo from libnice";
    EXPECT_TRUE(nice.until("received from brimlock"));

    if (tshark && c.ours_controlling != c.nice_controlling) {
      // Our checks as tshark reads them: Binding requests from our host
      // port whose USERNAME is libnice's ufrag then ours, with the ICE
      // attributes, integrity and a good fingerprint.
      const auto our_port = std::to_string(pair->local.port);
      const auto username = theirs->ufrag + ":" + credentials.ufrag;
      const auto role = ours_controlling ? "0x802a" : "0x8029";
      std::size_t checks = 0;
      for (const auto& line : tshark->stun()) {
        const auto f = split(line, '|');
        if (f.size() < 7 || f[0] != our_port || f[2] != "0x0000") continue;
        ++checks;
        EXPECT_EQ(f[5], username) << line;
        for (const auto* type : {"0x0006", role, "0x0024", "0x0008", "0x8028"})
          EXPECT_NE(f[4].find(type), std::string::npos) << type << " missing: " << line;
        EXPECT_EQ(f[6], "1") << "fingerprint: " << line;
      }
      EXPECT_GT(checks, 0u);
    }
    agent->close();
    {
      const auto gone = std::move(*side);
    }
    nice.send("quit");
  }
}

// Answers every Binding request with the sender's own address.
boost::asio::awaitable<void> answer_all(std::shared_ptr<boost::asio::ip::udp::socket> server) {
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    quic::SocketAddr from;
    const auto n = co_await server->async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
    const auto request = StunMessage::decode(std::span(buf).first(n));
    if (!request) continue;
    const auto reply = StunBuilder(StunClass::Success, stun_binding, request->transaction_id())
                           .xor_mapped_address(from)
                           .finish(std::nullopt, true);
    co_await server->async_send_to(boost::asio::buffer(*reply), from, boost::asio::use_awaitable);
  }
}

TEST(NicePeer, LibniceAnswersAProbeAndThePairGrowsFromIt) {
  LiveRuntime rt;
  Child nice({NICE_PEER, "0", "127.0.0.1"}, false);
  const auto theirs = gathered(nice);
  ASSERT_TRUE(theirs) << "libnice did not gather";

  // A server-reflexive candidate of ours (its socket asked a STUN server),
  // and no candidate of libnice's: only the probes can reach it.
  auto server =
      std::make_shared<boost::asio::ip::udp::socket>(rt.runtime().executor(), quic::SocketAddr(loopback.front(), 0));
  auto responder = async::spawn(rt.runtime(), answer_all(server));
  const auto url = std::format("stun:127.0.0.1:{}", server->local_endpoint().port());
  auto side = rt.run(IceAgent::gather_on({{url, "", ""}}, loopback));
  ASSERT_TRUE(side);
  ASSERT_TRUE(side->srflx());
  const auto srflx = parse_candidate(*side->srflx());
  ASSERT_TRUE(srflx);
  const auto agent = side->agent();
  const auto credentials = agent->credentials();

  std::optional<Capture> tshark;
  if (can_capture()) {
    tshark.emplace(theirs->port);
    ASSERT_TRUE(tshark->ready());
  }
  nice.send("ufrag " + credentials.ufrag);
  nice.send("pwd " + credentials.password);
  nice.send("go");

  const quic::SocketAddr target(loopback.front(), theirs->port);
  agent->probe(std::vector<quic::SocketAddr>(8, target), 4, 10ms);
  // libnice answers the probe and checks back toward where it came from;
  // that check teaches our agent a peer-reflexive candidate, which pairs
  // with every local one, and the checks go on from there.
  const auto connected = rt.run(connect_within(agent, true, {theirs->ufrag, theirs->pwd}), 15s);
  ASSERT_TRUE(connected) << connected.error();
  const auto pair = agent->selected();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->remote.type, CandidateType::PeerReflexive);
  EXPECT_EQ(pair->remote_address.port(), theirs->port);
  EXPECT_TRUE(nice.until("ready"));

  if (tshark) {
    // The probe: a Binding request from the server-reflexive socket with
    // USERNAME, ICE-CONTROLLING, PRIORITY, MESSAGE-INTEGRITY and FINGERPRINT
    // in that order and no USE-CANDIDATE, answered by libnice with a
    // success response of the same transaction ID.
    std::string probe_id;
    bool answered = false;
    const auto lines = tshark->stun();
    const auto our_port = std::to_string(srflx->related->second);
    for (const auto& line : lines) {
      const auto f = split(line, '|');
      if (f.size() < 7 || f[0] != our_port || f[2] != "0x0000") continue;
      if (f[4] == "0x0006,0x802a,0x0024,0x0008,0x8028") {
        probe_id = f[3];
        EXPECT_EQ(f[5], theirs->ufrag + ":" + credentials.ufrag);
        EXPECT_EQ(f[6], "1") << "fingerprint: " << line;
        break;
      }
    }
    ASSERT_FALSE(probe_id.empty()) << "no probe in the capture";
    for (const auto& line : lines) {
      const auto f = split(line, '|');
      if (f.size() >= 4 && f[1] == our_port && f[2] == "0x0010" && f[3] == probe_id) answered = true;
    }
    EXPECT_TRUE(answered) << "libnice did not answer the probe";
  }
  agent->close();
  responder.abort();
  {
    const auto gone = std::move(*side);
  }
  nice.send("quit");
}

}  // namespace
}  // namespace brimlock_net::transport::ice
