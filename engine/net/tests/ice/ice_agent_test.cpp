// A prepared ICE side on loopback sockets: gathering with and without a
// STUN server, and a dial met by an answer that feeds a listener's port.

#include "brimlock_net/transport/ice/ice_agent.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <set>

namespace brimlock_net::transport::ice {
namespace {

const std::vector loopback{boost::asio::ip::make_address("127.0.0.1")};

// Answers every request with the sender's own address, its port moved by
// `shift` (a NAT that shows this server another port).
boost::asio::awaitable<void> answer_all(std::shared_ptr<boost::asio::ip::udp::socket> server, std::uint16_t shift = 0) {
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    quic::SocketAddr from;
    const auto n = co_await server->async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
    const auto request = StunMessage::decode(std::span(buf).first(n));
    if (!request) continue;
    const auto reply = StunBuilder(StunClass::Success, stun_binding, request->transaction_id())
                           .xor_mapped_address(quic::SocketAddr(from.address(), from.port() + shift))
                           .finish(std::nullopt, true);
    co_await server->async_send_to(boost::asio::buffer(*reply), from, boost::asio::use_awaitable);
  }
}

struct Gathered {
  bool ok = false;
  std::string error;
  std::optional<std::string> srflx;
  Mapping mapping = Mapping::Unknown;
  std::vector<std::string> lines;
};

boost::asio::awaitable<Gathered> gather_lines(std::vector<IceServer> servers) {
  auto side = co_await IceAgent::gather_on(std::move(servers), loopback);
  if (!side) co_return Gathered{false, side.error().message(), std::nullopt, Mapping::Unknown, {}};
  auto lines = co_await side->candidates();
  co_return Gathered{true, "", side->srflx(), side->mapping(), std::move(lines)};
}

TEST(IceAgent, Gathering) {
  brimlock::testing::LiveRuntime rt;
  const auto none = rt.run(gather_lines({}));
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.mapping, Mapping::Unknown);
  EXPECT_FALSE(none.srflx);
  ASSERT_EQ(none.lines.size(), 1u);
  const auto host = parse_candidate(none.lines[0]);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->type, CandidateType::Host);
  EXPECT_EQ(host->address, "127.0.0.1");

  // One STUN server that answers: a server-reflexive line first, and one
  // answer is no classification.
  auto server = std::make_shared<boost::asio::ip::udp::socket>(
      rt.runtime().executor(), quic::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), 0));
  auto responder = async::spawn(rt.runtime(), answer_all(server));
  const auto url = "stun:127.0.0.1:" + std::to_string(server->local_endpoint().port());
  const auto one = rt.run(gather_lines({{url, "", ""}}));
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.mapping, Mapping::Unknown);
  ASSERT_TRUE(one.srflx);
  ASSERT_EQ(one.lines.size(), 2u);
  EXPECT_EQ(one.lines[0], *one.srflx);
  const auto srflx = parse_candidate(*one.srflx);
  ASSERT_TRUE(srflx);
  EXPECT_EQ(srflx->type, CandidateType::ServerReflexive);
  EXPECT_EQ(srflx->address, "127.0.0.1");
  ASSERT_TRUE(srflx->related);
  EXPECT_EQ(srflx->related->first, "0.0.0.0");
  EXPECT_EQ(srflx->related->second, srflx->port);
  responder.abort();

  // Two servers that answer: the mapping from both answers, and the
  // server-reflexive line from the first server's.
  for (const std::uint16_t shift : {0, 7}) {
    SCOPED_TRACE(shift);
    auto first =
        std::make_shared<boost::asio::ip::udp::socket>(rt.runtime().executor(), quic::SocketAddr(loopback.front(), 0));
    auto second =
        std::make_shared<boost::asio::ip::udp::socket>(rt.runtime().executor(), quic::SocketAddr(loopback.front(), 0));
    auto first_responder = async::spawn(rt.runtime(), answer_all(first));
    auto second_responder = async::spawn(rt.runtime(), answer_all(second, shift));
    const auto two =
        rt.run(gather_lines({{"stun:127.0.0.1:" + std::to_string(first->local_endpoint().port()), "", ""},
                             {"stun:127.0.0.1:" + std::to_string(second->local_endpoint().port()), "", ""}}));
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.mapping, shift == 0 ? Mapping::Independent : Mapping::Dependent);
    ASSERT_TRUE(two.srflx);
    const auto line = parse_candidate(*two.srflx);
    ASSERT_TRUE(line && line->related);
    EXPECT_EQ(line->port, line->related->second);
    first_responder.abort();
    second_responder.abort();
  }

  // No TURN client: a relay server fails the gathering.
  const auto relay = rt.run(gather_lines({{"turn:127.0.0.1:3478", "user", "secret"}}));
  EXPECT_FALSE(relay.ok);
}

struct Met {
  std::string dial_error;
  std::string selected;
  PathKind kind = PathKind::Unknown;
  bool answered = false;
  std::shared_ptr<PairWay> way;
  std::shared_ptr<Agent> answering;
};

boost::asio::awaitable<Met> dial_and_answer(std::shared_ptr<Port> port, async::QueueSender<Connection> accepted) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto dialer = co_await IceAgent::gather_on({}, loopback);
  auto answerer = co_await IceAgent::gather_on({}, loopback);
  const auto dial_lines = co_await dialer->candidates();
  const auto answer_lines = co_await answerer->candidates();
  const auto dial_creds = dialer->agent()->credentials();
  const auto answer_creds = answerer->agent()->credentials();
  co_await dialer->add_peer(answer_lines, Mapping::Unknown);
  co_await answerer->add_peer(dial_lines, Mapping::Unknown);
  const Answerer side{std::move(port), std::move(accepted)};
  auto answering = answerer->agent();
  auto outcome = side.answer(std::move(*answerer), dial_creds.ufrag, dial_creds.password);
  auto dialed = co_await IceAgent::dial(std::move(*dialer), answer_creds.ufrag, answer_creds.password);
  Met met;
  met.answering = answering;
  if (!dialed) {
    met.dial_error = dialed.error().message();
    co_return met;
  }
  met.selected = dialed->first.text;
  met.kind = dialed->first.kind;
  met.way = dialed->second;
  met.answered = (co_await outcome->wait()).has_value();
  co_return met;
}

TEST(IceAgent, DialMeetsAnswerAndReachesThePort) {
  brimlock::testing::LiveRuntime rt;
  auto port = Port::make(nullptr);
  auto [accepted_tx, accepted_rx] = async::make_queue<Connection>(64);
  auto met = rt.run(dial_and_answer(port, accepted_tx));
  ASSERT_EQ(met.dial_error, "");
  EXPECT_TRUE(met.answered);
  EXPECT_EQ(met.kind, PathKind::Lan);
  EXPECT_TRUE(met.selected.starts_with("host 127.0.0.1:")) << met.selected;

  const std::vector<std::uint8_t> hello{0xc0, 0, 0, 0, 1, 7};
  met.way->send(hello);
  std::vector<std::uint8_t> buffer(1500);
  std::optional<quic::RecvMeta> meta;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!meta && std::chrono::steady_clock::now() < give_up) {
    boost::system::error_code ec;
    meta = port->try_receive(buffer, ec);
    if (!meta) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(meta);
  EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(meta->length)), hello);
  EXPECT_EQ(port->learned(), 1u);

  // Both agents close: the answering pump ends and the port forgets the way.
  met.way.reset();
  met.answering->close();
  const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (port->learned() != 0 && std::chrono::steady_clock::now() < stop_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(port->learned(), 0u);
}

boost::asio::awaitable<void> collect_sources(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                             std::shared_ptr<std::set<std::uint16_t>> ports) {
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    quic::SocketAddr from;
    const auto n = co_await socket->async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
    if (StunMessage::decode(std::span(buf).first(n))) ports->insert(from.port());
  }
}

TEST(IceAgent, SprayingAddsNinetySixSocketsThatEachSendChecks) {
  brimlock::testing::PolledRuntime rt;
  brimlock::log::Capture log(brimlock::log::Level::info);
  auto side = rt.run(IceAgent::gather_on({}, loopback));
  ASSERT_TRUE(side);
  const auto agent = side->agent();
  ASSERT_TRUE(rt.run(side->spray()));

  std::set<std::uint16_t> sprayed;
  for (const auto& c : agent->local_candidates()) {
    if (c.type != CandidateType::PeerReflexive) continue;
    EXPECT_EQ(c.address, "0.0.0.0");
    EXPECT_EQ(c.related, (std::pair{std::string("0.0.0.0"), std::uint16_t{0}}));
    sprayed.insert(c.port);
  }
  EXPECT_EQ(sprayed.size(), sprayed_sockets);
  EXPECT_NE(log.text().find("sprayed 96 sockets toward the peer's server-reflexive candidate"), std::string::npos);
  // Sprayed candidates are never signalled.
  for (const auto& line : rt.run(side->candidates())) EXPECT_EQ(line.find("prflx"), std::string::npos) << line;

  // Once the checks start, every sprayed socket sends its own.
  auto peer =
      std::make_shared<boost::asio::ip::udp::socket>(rt.runtime().executor(), quic::SocketAddr(loopback.front(), 0));
  Candidate remote;
  remote.type = CandidateType::Host;
  remote.address = "127.0.0.1";
  remote.port = peer->local_endpoint().port();
  remote.priority = candidate_priority(remote.type);
  ASSERT_TRUE(agent->add_remote(remote));
  auto sources = std::make_shared<std::set<std::uint16_t>>();
  rt.start(collect_sources(peer, sources));
  rt.start([](std::shared_ptr<Agent> a) -> boost::asio::awaitable<void> {
    co_await a->connect(true, {"peer", "peer-password-peer-password"});
  }(agent));
  rt.advance(std::chrono::milliseconds(200));
  for (const auto port : sprayed) EXPECT_TRUE(sources->contains(port)) << port;
  rt.stop_started();
}

TEST(IceAgent, ADroppedGuardClosesItsAgentInATaskOfItsRuntime) {
  brimlock::testing::PolledRuntime rt;
  auto agent = Agent::make(rt.runtime());
  {
    Closing closing(agent);
  }
  // Nothing closed while the guard went: the close is the runtime's work.
  EXPECT_NE(agent->state(), ConnectionState::Closed);
  rt.settle();
  EXPECT_EQ(agent->state(), ConnectionState::Closed);

  // A guard that is assigned over closes the agent it held.
  auto first = Agent::make(rt.runtime()), second = Agent::make(rt.runtime());
  Closing held(first);
  held = Closing(second);
  rt.settle();
  EXPECT_EQ(first->state(), ConnectionState::Closed);
  EXPECT_NE(second->state(), ConnectionState::Closed);
}

}  // namespace
}  // namespace brimlock_net::transport::ice
