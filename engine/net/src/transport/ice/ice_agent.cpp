#include "brimlock_net/transport/ice/ice_agent.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/transport/ice/interfaces.hpp"
#include "brimlock_net/transport/ice/open_files.hpp"
#include "brimlock_net/transport/ice/punching.hpp"
#include "brimlock_net/transport/ice/stun_query.hpp"
#include "brimlock_net/transport/listener.hpp"

#include <net/if.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <format>

namespace brimlock_net::transport::ice {

namespace {

constexpr std::string_view log_target = "brimlock_net::transport::ice";

std::vector<boost::asio::ip::address> interface_addresses() {
  std::vector<boost::asio::ip::address> out;
  const auto list = list_interfaces();
  if (!list) return out;
  for (const auto& entry : *list) {
    if (!entry.address || !(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK)) continue;
    // Link-local addresses need a scope the candidate text cannot carry.
    if (entry.address->is_v6() && entry.address->to_v6().is_link_local()) continue;
    out.push_back(*entry.address);
  }
  return out;
}

// One server's name resolved by the system resolver: its first IPv4
// address, or nothing when the name does not resolve or has none.
boost::asio::awaitable<void> resolve_task(
    std::size_t index, std::string host, std::uint16_t port,
    async::QueueSender<std::pair<std::size_t, std::optional<quic::SocketAddr>>> out) {
  std::pair<std::size_t, std::optional<quic::SocketAddr>> found{index,
                                                                co_await resolve_first_v4(std::move(host), port)};
  out.try_send(found);
}

// The servers' first IPv4 addresses, in server order, without repeats. The
// names resolve concurrently; the first that does not resolve (or has no
// IPv4 address) ends the collection, and the rest are given up.
boost::asio::awaitable<std::vector<quic::SocketAddr>> resolve_servers(const std::vector<IceServer>& servers) {
  const auto runtime = async::Runtime::current();
  auto [tx, rx] = async::make_queue<std::pair<std::size_t, std::optional<quic::SocketAddr>>>(0);
  async::TaskList tasks;
  std::size_t started = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto url = parse_ice_url(servers[i].url);
    if (!url) continue;
    tasks.push(async::spawn(*runtime, resolve_task(i, url->host, url->port, tx)));
    ++started;
  }
  tx = {};
  std::vector<std::pair<std::size_t, quic::SocketAddr>> found;
  for (std::size_t i = 0; i < started; ++i) {
    auto next = co_await rx.receive();
    if (!next || !next->second) break;
    found.emplace_back(next->first, *next->second);
  }
  tasks.abort_all();
  std::ranges::sort(found, {}, &std::pair<std::size_t, quic::SocketAddr>::first);
  std::vector<quic::SocketAddr> out;
  for (const auto& [index, address] : found)
    if (std::ranges::find(out, address) == out.end()) out.push_back(address);
  co_return out;
}

std::string addresses_text(const std::vector<quic::SocketAddr>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) out += ", ";
    std::ostringstream s;
    s << addresses[i];
    out += s.str();
  }
  return out + "]";
}

}  // namespace

boost::asio::awaitable<std::expected<IceAgent, Error>> IceAgent::gather(std::vector<IceServer> servers) {
  co_return co_await gather_on(std::move(servers), interface_addresses());
}

boost::asio::awaitable<std::expected<IceAgent, Error>> IceAgent::gather_on(
    std::vector<IceServer> servers, std::vector<boost::asio::ip::address> host_addresses) {
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::unexpected(Error::quic_config("no async runtime"));
  std::vector<IceServer> stun;
  for (auto& server : servers) {
    if (is_stun_url(server.url)) {
      stun.push_back(std::move(server));
      continue;
    }
    // Relay servers would need a TURN client, which this side does not have.
    const auto url = server_url(server);
    co_return std::unexpected(Error::ice(url ? "relay servers are not supported" : url.error()));
  }
  auto [lines_tx, lines_rx] = async::make_queue<std::optional<std::string>>(0);
  IceAgent side(Closing(Agent::make(*runtime)), std::move(lines_rx));
  const auto hosts = side.agent()->add_host_candidates(host_addresses);
  if (!hosts) co_return std::unexpected(Error::ice(hosts.error()));
  for (const auto& c : *hosts) {
    std::optional<std::string> line = "candidate:" + c.to_sdp();
    lines_tx.try_send(line);
  }
  std::optional<std::string> end;
  lines_tx.try_send(end);

  const auto server_addresses = co_await resolve_servers(stun);
  std::vector<quic::SocketAddr> mapped;
  std::optional<boost::asio::ip::udp::socket> socket;
  if (!server_addresses.empty()) {
    socket.emplace(runtime->executor());
    boost::system::error_code ec;
    socket->open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket->bind({boost::asio::ip::address_v4::any(), 0}, ec);
    if (ec) co_return std::unexpected(Error::io(ec));
    auto result = co_await run_stun_query(*socket, server_addresses);
    if (!result) co_return std::unexpected(Error::ice(result.error()));
    mapped = std::move(result->mapped);
  }
  side.mapping_ = classify(mapped);
  brimlock::log::info(log_target, "NAT {}: {} from {} of {} STUN servers", mapping_name(side.mapping_),
                      addresses_text(mapped), mapped.size(), server_addresses.size());
  if (socket && !mapped.empty()) {
    boost::system::error_code ec;
    const auto local = socket->local_endpoint(ec);
    if (ec) co_return std::unexpected(Error::io(ec));
    Candidate c;
    c.type = CandidateType::ServerReflexive;
    c.address = mapped.front().address().to_string();
    c.port = mapped.front().port();
    c.priority = candidate_priority(c.type);
    c.foundation = candidate_foundation(c.type, local.address().to_string(), "udp");
    c.related = std::pair{local.address().to_string(), local.port()};
    side.srflx_ = "candidate:" + c.to_sdp();
    side.agent()->add_local(std::move(c), std::move(*socket));
  }
  co_return side;
}

boost::asio::awaitable<std::vector<std::string>> IceAgent::candidates() {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<std::string> out;
  if (srflx_) out.push_back(*srflx_);
  const auto runtime = async::Runtime::current();
  const auto limit = runtime->now() + candidate_collection_limit;
  for (;;) {
    auto next = co_await (lines_.ready() || runtime->sleep_until(limit));
    if (next.index() == 1) break;
    auto item = lines_.try_receive();
    if (!item || !*item) break;
    out.push_back(std::move(**item));
  }
  co_return out;
}

boost::asio::awaitable<std::expected<void, Error>> IceAgent::add_peer(std::vector<std::string> lines, Mapping peer) {
  std::vector<Candidate> parsed;
  for (const auto& line : lines) {
    auto c = parse_candidate(line);
    if (!c) co_return std::unexpected(Error::ice(c.error()));
    parsed.push_back(std::move(*c));
  }
  parsed = filter_peer_candidates(std::move(parsed), relays_);
  if (relays_ && !parsed.empty()) long_checks_ = true;
  for (auto& c : parsed)
    if (!agent()->add_remote(c)) co_return std::unexpected(Error::ice("cannot add the remote candidate " + c.to_sdp()));
  switch (punching_for(mapping_, peer)) {
    case Punching::Probe: probe_peer(parsed); break;
    case Punching::Spray: {
      auto sprayed = co_await spray();
      if (!sprayed) co_return sprayed;
      break;
    }
    case Punching::None:
      brimlock::log::info(log_target, "NAT {} with {}: no birthday punching", mapping_name(mapping_),
                          mapping_name(peer));
      break;
  }
  co_return std::expected<void, Error>{};
}

boost::asio::awaitable<std::expected<void, Error>> IceAgent::spray() {
  raise_open_files();
  const auto runtime = async::Runtime::current();
  for (std::size_t i = 0; i < sprayed_sockets; ++i) {
    boost::asio::ip::udp::socket socket(runtime->executor());
    boost::system::error_code ec;
    socket.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket.bind({boost::asio::ip::address_v4::any(), 0}, ec);
    if (ec) co_return std::unexpected(Error::io(ec));
    const auto local = socket.local_endpoint(ec);
    if (ec) co_return std::unexpected(Error::io(ec));
    Candidate c;
    c.type = CandidateType::PeerReflexive;
    c.address = "0.0.0.0";
    c.port = local.port();
    c.priority = candidate_priority(c.type);
    c.foundation = candidate_foundation(c.type, "0.0.0.0", "udp");
    c.related = std::pair{std::string("0.0.0.0"), std::uint16_t{0}};
    agent()->add_local(std::move(c), std::move(socket));
  }
  brimlock::log::info(log_target, "sprayed {} sockets toward the peer's server-reflexive candidate", sprayed_sockets);
  co_return std::expected<void, Error>{};
}

void IceAgent::probe_peer(std::span<const Candidate> remote) {
  const auto address = probe_address(remote);
  if (!address) {
    brimlock::log::info(log_target,
                        "NAT Independent with Dependent: the peer has no server-reflexive candidate to probe");
    return;
  }
  brimlock::log::info(log_target, "probing {} rounds of {} random ports at {}", probe_rounds, probe_ports_per_round,
                      address->to_string());
  agent()->probe(probe_targets(*address, random_draw()), probe_targets_per_tick, probe_tick);
}

std::chrono::seconds IceAgent::check_timeout() const {
  return ice::check_timeout(long_checks_);
}

namespace {

// The checks in one role, given up at `limit`.
boost::asio::awaitable<std::expected<Selected, Error>> run_checks(const std::shared_ptr<Agent>& agent, bool controlling,
                                                                  IceCredentials remote, std::chrono::seconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = async::Runtime::current();
  auto outcome = co_await (agent->connect(controlling, std::move(remote)) || runtime->sleep(limit));
  if (outcome.index() == 1) co_return std::unexpected(Error::ice_timeout(static_cast<std::uint64_t>(limit.count())));
  auto connected = std::get<0>(std::move(outcome));
  if (!connected) co_return std::unexpected(Error::ice(connected.error()));
  const auto pair = agent->selected();
  if (!pair) co_return std::unexpected(Error::closed());
  co_return Selected::describe(pair->local, pair->remote, pair->remote_address);
}

}  // namespace

boost::asio::awaitable<std::expected<std::pair<Selected, std::shared_ptr<PairWay>>, Error>> IceAgent::dial(
    IceAgent side, std::string ufrag, std::string password) {
  auto selected =
      co_await run_checks(side.agent(), true, {std::move(ufrag), std::move(password)}, side.check_timeout());
  if (!selected) co_return std::unexpected(selected.error());
  auto way = std::make_shared<PairWay>(std::move(side).take_closing(), *selected);
  co_return std::pair{std::move(*selected), std::move(way)};
}

void AnswerOutcome::set(std::expected<void, Error> outcome) {
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  set_.notify();
}

std::optional<std::expected<void, Error>> AnswerOutcome::get() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

boost::asio::awaitable<std::expected<void, Error>> AnswerOutcome::wait() {
  for (;;) {
    if (auto o = get()) co_return *o;
    co_await set_.notified();
  }
}

boost::asio::awaitable<void> answer_task(IceAgent side, std::string ufrag, std::string password,
                                         std::shared_ptr<Port> port, async::QueueSender<Connection> accepted,
                                         std::shared_ptr<AnswerOutcome> outcome) {
  const auto limit = answer_timeout(side.long_checks());
  auto selected = co_await run_checks(side.agent(), false, {std::move(ufrag), std::move(password)}, limit);
  if (!selected) {
    outcome->set(std::unexpected(selected.error()));
    co_return;
  }
  close_on_disconnect(side.agent());
  auto reply = std::make_shared<PairReply>(outbound(side.agent()), selected->kind);
  const auto runtime = async::Runtime::current();
  // The pump holds the accepted queue's sender: while it feeds the port, the
  // listener's accept does not report its end.
  async::spawn(
      *runtime,
      [](Closing closing, std::shared_ptr<Port> port_, std::shared_ptr<PairReply> reply_, quic::SocketAddr remote,
         async::QueueSender<Connection> accepted_) -> boost::asio::awaitable<void> {
        co_await port_pump_task(std::move(closing), std::move(port_), std::move(reply_), remote);
        (void)accepted_;
      }(std::move(side).take_closing(), std::move(port), std::move(reply), selected->remote, std::move(accepted)));
  outcome->set(std::expected<void, Error>{});
}

}  // namespace brimlock_net::transport::ice

namespace brimlock_net::transport {

std::shared_ptr<ice::AnswerOutcome> Answerer::answer(ice::IceAgent agent, std::string ufrag,
                                                     std::string password) const {
  auto outcome = std::make_shared<ice::AnswerOutcome>();
  if (const auto runtime = async::Runtime::current()) {
    async::spawn(*runtime,
                 ice::answer_task(std::move(agent), std::move(ufrag), std::move(password), port, accepted, outcome));
  } else {
    outcome->set(std::unexpected(Error::quic_config("no async runtime")));
  }
  return outcome;
}

}  // namespace brimlock_net::transport
