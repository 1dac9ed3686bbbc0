#include "brimlock_net/transport/ice/agent.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <sodium.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace brimlock_net::transport::ice {

namespace {

constexpr std::size_t data_queue_size = 256;

std::uint64_t random_tie_breaker() {
  std::uint64_t v = 0;
  randombytes_buf(&v, sizeof v);
  return v;
}

}  // namespace

std::shared_ptr<Agent> Agent::make(const async::Runtime& runtime, IceConfig config) {
  auto agent = std::shared_ptr<Agent>(new Agent(runtime, config, random_credentials(), random_tie_breaker()));
  agent->tasks_.push(async::spawn(runtime, timer_task(agent, agent->wake_timer_)));
  return agent;
}

Agent::Agent(const async::Runtime& runtime, IceConfig config, IceCredentials local, std::uint64_t tie_breaker)
    : runtime_(runtime), core_(config, std::move(local), tie_breaker) {
  auto [tx, rx] = async::make_queue<std::vector<std::uint8_t>>(data_queue_size);
  data_tx_ = std::move(tx);
  data_rx_ = std::move(rx);
}

Agent::~Agent() {
  tasks_.abort_all();
}

IceCredentials Agent::credentials() const {
  std::lock_guard lock(mutex_);
  return core_.local_credentials();
}

std::size_t Agent::add_socket_locked(Candidate candidate, Socket socket) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  auto shared = std::make_shared<Socket>(std::move(socket));
  const auto index = core_.add_local(std::move(candidate));
  sockets_.push_back(shared);
  tasks_.push(async::spawn(runtime_, receive_task(weak_from_this(), shared, index)));
  return index;
}

std::expected<std::vector<Candidate>, std::string> Agent::add_host_candidates(
    std::span<const boost::asio::ip::address> addresses) {
  std::vector<Candidate> added;
  for (const auto& ip : addresses) {
    boost::system::error_code ec;
    Socket socket(runtime_.executor());
    socket.open(ip.is_v4() ? boost::asio::ip::udp::v4() : boost::asio::ip::udp::v6(), ec);
    if (!ec) socket.bind({ip, 0}, ec);
    if (ec) return std::unexpected("cannot bind a host candidate on " + ip.to_string() + ": " + ec.message());
    const auto local = socket.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    Candidate c;
    c.type = CandidateType::Host;
    c.address = ip.to_string();
    c.port = local.port();
    c.priority = candidate_priority(CandidateType::Host);
    c.foundation = candidate_foundation(c.type, c.address, "udp");
    std::lock_guard lock(mutex_);
    add_socket_locked(c, std::move(socket));
    added.push_back(std::move(c));
  }
  return added;
}

void Agent::add_local(Candidate candidate, Socket socket) {
  std::lock_guard lock(mutex_);
  add_socket_locked(std::move(candidate), std::move(socket));
}

bool Agent::add_remote(Candidate candidate) {
  std::lock_guard lock(mutex_);
  return core_.add_remote(std::move(candidate));
}

void Agent::on_state(std::function<void(ConnectionState)> handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

std::vector<std::function<void()>> Agent::flush_locked() {
  for (auto& t : core_.take_transmits()) {
    if (t.local >= sockets_.size()) continue;
    boost::system::error_code ec;
    // Non-blocking: a check the socket cannot take now is lost, as on UDP.
    sockets_[t.local]->send_to(boost::asio::buffer(t.bytes), t.to, 0, ec);
  }
  std::vector<std::function<void()>> calls;
  for (const auto state : core_.take_state_changes()) {
    for (const auto& h : handlers_) calls.push_back([h, state] { h(state); });
    calls.push_back([notify = state_changed_] { notify->notify(); });
  }
  wake_timer_->notify();
  return calls;
}

boost::asio::awaitable<void> Agent::receive_task(std::weak_ptr<Agent> weak, std::shared_ptr<Socket> socket,
                                                 std::size_t index) {
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    quic::SocketAddr from;
    boost::system::error_code ec;
    const auto n = co_await socket->async_receive_from(boost::asio::buffer(buffer), from,
                                                       boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::operation_aborted) co_return;
    auto agent = weak.lock();
    if (!agent) co_return;
    if (ec) continue;  // ICMP errors and the like: the socket lives on
    const auto datagram = std::span(buffer).first(n);
    std::vector<std::function<void()>> calls;
    bool data = false;
    {
      std::lock_guard lock(agent->mutex_);
      if (agent->core_.state() == ConnectionState::Closed) co_return;
      data = agent->core_.receive(agent->runtime_.now(), index, from, datagram);
      calls = agent->flush_locked();
    }
    for (auto& call : calls) call();
    if (data) {
      // Dropped when the reader is 256 datagrams behind, as UDP would.
      std::vector<std::uint8_t> copy(datagram.begin(), datagram.end());
      std::lock_guard lock(agent->mutex_);
      if (agent->data_tx_) agent->data_tx_.try_send(copy);
    }
  }
}

boost::asio::awaitable<void> Agent::timer_task(std::weak_ptr<Agent> weak, std::shared_ptr<async::Notify> wake) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return;
  for (;;) {
    std::optional<async::Instant> next;
    {
      auto agent = weak.lock();
      if (!agent) co_return;
      std::vector<std::function<void()>> calls;
      {
        std::lock_guard lock(agent->mutex_);
        if (agent->core_.state() == ConnectionState::Closed) co_return;
        agent->core_.handle_timeout(runtime->now());
        calls = agent->flush_locked();
        wake->try_take();  // its own flush woke it
        next = agent->core_.next_timeout();
      }
      for (auto& call : calls) call();
    }
    if (next)
      co_await (wake->notified() || runtime->sleep_until(*next));
    else
      co_await wake->notified();
  }
}

boost::asio::awaitable<std::expected<void, std::string>> Agent::connect(bool controlling, IceCredentials remote) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    core_.set_remote_credentials(std::move(remote));
    core_.start(controlling, runtime_.now());
    calls = flush_locked();
  }
  started_->notify();
  for (auto& call : calls) call();
  const auto changed = state_changed_;
  for (;;) {
    ConnectionState state;
    {
      std::lock_guard lock(mutex_);
      state = core_.state();
    }
    if (state == ConnectionState::Connected || state == ConnectionState::Disconnected)
      co_return std::expected<void, std::string>{};
    if (state == ConnectionState::Failed || state == ConnectionState::Closed)
      co_return std::unexpected("ICE " + std::string(connection_state_name(state)));
    co_await changed->notified();
  }
}

void Agent::send(std::span<const std::uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  const auto pair = core_.selected();
  const auto to = core_.remote_address();
  if (!pair || !to || pair->local >= sockets_.size()) return;
  boost::system::error_code ec;
  sockets_[pair->local]->send_to(boost::asio::buffer(datagram.data(), datagram.size()), *to, 0, ec);
}

boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> Agent::receive() {
  return data_rx_.receive();
}

std::optional<Agent::SelectedPair> Agent::selected() const {
  std::lock_guard lock(mutex_);
  const auto pair = core_.selected();
  if (!pair) return std::nullopt;
  return SelectedPair{core_.local_candidates()[pair->local], core_.remote_candidates()[pair->remote],
                      *core_.remote_address()};
}

std::vector<Candidate> Agent::local_candidates() const {
  std::lock_guard lock(mutex_);
  return core_.local_candidates();
}

ConnectionState Agent::state() const {
  std::lock_guard lock(mutex_);
  return core_.state();
}

void Agent::probe(std::vector<quic::SocketAddr> targets, std::size_t per_tick, async::Duration interval) {
  async::spawn(runtime_, probe_task(shared_from_this(), std::move(targets), per_tick, interval));
}

boost::asio::awaitable<void> Agent::probe_task(std::shared_ptr<Agent> agent, std::vector<quic::SocketAddr> targets,
                                               std::size_t per_tick, async::Duration interval) {
  std::shared_ptr<Socket> socket;
  std::string username;
  std::vector<std::uint8_t> key;
  bool controlling = false;
  std::uint64_t tie_breaker = 0;
  std::uint32_t priority = 0;
  for (;;) {
    {
      std::lock_guard lock(agent->mutex_);
      if (agent->core_.state() != ConnectionState::New) break;
    }
    co_await agent->started_->notified();
  }
  {
    std::lock_guard lock(agent->mutex_);
    const auto& locals = agent->core_.local_candidates();
    for (std::size_t i = 0; i < locals.size() && !socket; ++i) {
      const auto address = locals[i].socket_address();
      if (locals[i].type == CandidateType::ServerReflexive && address && address->address().is_v4()) {
        socket = agent->sockets_[i];
        priority = locals[i].priority;
      }
    }
    const auto& remote = agent->core_.remote_credentials();
    if (!socket || remote.ufrag.empty() || remote.password.empty()) co_return;
    username = remote.ufrag + ":" + agent->core_.local_credentials().ufrag;
    key.assign(remote.password.begin(), remote.password.end());
    controlling = agent->core_.controlling();
    tie_breaker = agent->core_.tie_breaker();
  }
  const auto stopped = [&] {
    std::lock_guard lock(agent->mutex_);
    return agent->core_.state() == ConnectionState::Closed || agent->core_.selected().has_value();
  };
  ProbePacer pacer(std::move(targets), per_tick, interval);
  while (!pacer.finished()) {
    if (const auto due = pacer.due()) co_await agent->runtime_.sleep_until(*due);
    if (stopped()) co_return;
    const auto batch = pacer.tick(agent->runtime_.now());
    // One encoding per tick: every target of the tick gets the same bytes.
    const auto request = probe_request(username, key, controlling, tie_breaker, priority);
    if (!request) continue;
    for (const auto& target : batch) {
      if (stopped()) co_return;
      boost::system::error_code ec;
      socket->send_to(boost::asio::buffer(*request), target, 0, ec);
    }
  }
}

void Agent::close() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    core_.close();
    calls = flush_locked();
    started_->notify();
    data_tx_ = {};
    for (auto& s : sockets_) {
      boost::system::error_code ec;
      s->close(ec);
    }
  }
  for (auto& call : calls) call();
}

}  // namespace brimlock_net::transport::ice
