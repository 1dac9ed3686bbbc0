#include "brimlock_net/transport/ice/pair_way.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/transport/connection.hpp"

namespace brimlock_net::transport::ice {

namespace {

boost::asio::awaitable<void> outbound_task(async::QueueReceiver<wire::Bytes> queue, std::shared_ptr<Agent> agent) {
  while (auto datagram = co_await queue.receive()) agent->send(datagram->span());
}

bool ends_pair(ConnectionState state) {
  return state == ConnectionState::Disconnected || state == ConnectionState::Closed;
}

boost::asio::awaitable<void> pair_receive_task(std::shared_ptr<Agent> agent, std::weak_ptr<paths::Inbound> inbound,
                                               std::uint16_t id) {
  for (;;) {
    auto datagram = co_await agent->receive();
    if (!datagram) {
      paths::withdraw(inbound, id);
      co_return;
    }
    if (!co_await paths::inbound_task(inbound, id, wire::Bytes::adopt(std::move(*datagram)))) co_return;
  }
}

boost::asio::awaitable<void> closer_task(std::shared_ptr<Agent> agent) {
  agent->close();
  co_return;
}

}  // namespace

Closing::Closing(std::shared_ptr<Agent> agent) : agent_(std::move(agent)) {
  runtime_ = async::Runtime::current();
  if (!runtime_ && agent_) runtime_ = agent_->runtime();
}

Closing& Closing::operator=(Closing&& other) noexcept {
  if (this != &other) {
    release();
    runtime_ = std::move(other.runtime_);
    agent_ = std::move(other.agent_);
  }
  return *this;
}

Closing::~Closing() {
  release();
}

void Closing::release() noexcept {
  auto agent = std::move(agent_);
  if (!agent) return;
  if (runtime_)
    async::spawn(*runtime_, closer_task(std::move(agent)));
  else
    agent->close();
}

async::QueueSender<wire::Bytes> outbound(std::shared_ptr<Agent> agent) {
  auto [tx, rx] = async::make_queue<wire::Bytes>(0);
  if (const auto runtime = async::Runtime::current())
    async::spawn(*runtime, outbound_task(std::move(rx), std::move(agent)));
  return std::move(tx);
}

PairWay::PairWay(Closing closing, Selected selected)
    : closing_(std::move(closing)),
      outbound_(outbound(closing_.agent())),
      remote_(selected.remote.address()),
      kind_(selected.kind) {}

std::optional<async::Task> PairWay::receive(std::shared_ptr<paths::Way>, std::weak_ptr<paths::Inbound> inbound,
                                            std::uint16_t id) {
  closing_.agent()->on_state([inbound, id](ConnectionState state) {
    if (ends_pair(state)) paths::withdraw(inbound, id);
  });
  const auto runtime = async::Runtime::current();
  if (!runtime) return std::nullopt;
  return async::spawn(*runtime, pair_receive_task(closing_.agent(), std::move(inbound), id));
}

void PairWay::send(std::span<const std::uint8_t> datagram) {
  auto copy = wire::Bytes::copy(datagram);
  outbound_.try_send(copy);
}

void PairReply::reply(const quic::SocketAddr&, std::span<const std::uint8_t> bytes) {
  auto copy = wire::Bytes::copy(bytes);
  outbound_.try_send(copy);
}

void PairReply::accepted(Connection& connection) {
  connection.set_path_kind(kind_);
}

boost::asio::awaitable<void> port_pump_task(Closing closing, std::shared_ptr<transport::Port> port,
                                            std::shared_ptr<PairReply> reply, quic::SocketAddr remote) {
  auto inbound = port->inbound();
  // Ends when the agent closes, which a Disconnected or Closed report makes it do.
  while (auto datagram = co_await closing.agent()->receive()) {
    port->learn(reply, remote);
    InboundDatagram item{remote, wire::Bytes::adopt(std::move(*datagram)), std::nullopt};
    co_await inbound.send(std::move(item));  // waits for room; a closed queue drops it
  }
  port->close(remote);
}

void close_on_disconnect(const std::shared_ptr<Agent>& agent) {
  agent->on_state([weak = std::weak_ptr<Agent>(agent)](ConnectionState state) {
    if (!ends_pair(state)) return;
    if (auto a = weak.lock()) a->close();
  });
}

}  // namespace brimlock_net::transport::ice
