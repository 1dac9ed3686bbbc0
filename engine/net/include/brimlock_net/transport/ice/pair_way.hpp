#pragma once
// A selected ICE pair as the peer transport uses it. Datagrams leave over
// the pair through one unbounded outbound queue and task per pair, so the
// QUIC driver that sends never waits.
//
// - Dialing side: `PairWay` is a way of the multi-way socket; it pumps the
//   pair's datagrams into it and withdraws itself when the pair's receiving
//   ends or the agent reports Disconnected or Closed (even if the agent
//   would recover).
// - Answering side: `PairReply` is the listener port's way back to the
//   pair's far end, and `port_pump_task` feeds the port from the pair
//   until the agent reports Disconnected or Closed.

#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/transport/ice/agent.hpp"
#include "brimlock_net/transport/ice/selected.hpp"
#include "brimlock_net/transport/paths/way.hpp"
#include "brimlock_net/transport/port.hpp"

#include <memory>

namespace brimlock_net::transport::ice {

// Owns the agent and closes it when dropped: the close runs as a task of its
// own on the runtime that was current when the guard was made (the agent's
// own when none was), so dropping never waits.
class Closing {
 public:
  explicit Closing(std::shared_ptr<Agent> agent);
  Closing(Closing&& other) noexcept = default;
  Closing& operator=(Closing&& other) noexcept;
  ~Closing();
  const std::shared_ptr<Agent>& agent() const noexcept { return agent_; }

 private:
  void release() noexcept;

  std::optional<async::Runtime> runtime_;
  std::shared_ptr<Agent> agent_;
};

// A new outbound queue of the pair and its task, which sends each datagram
// over the agent in order and ends once the queue has no sender left.
async::QueueSender<wire::Bytes> outbound(std::shared_ptr<Agent> agent);

class PairWay final : public paths::Way {
 public:
  PairWay(Closing closing, Selected selected);

  std::optional<async::Task> receive(std::shared_ptr<paths::Way> self, std::weak_ptr<paths::Inbound> inbound,
                                     std::uint16_t id) override;
  void send(std::span<const std::uint8_t> datagram) override;
  PathKind kind() const override { return kind_; }
  boost::asio::ip::address remote() const override { return remote_; }
  bool transient() const override { return true; }

 private:
  Closing closing_;
  async::QueueSender<wire::Bytes> outbound_;
  boost::asio::ip::address remote_;
  PathKind kind_;
};

class PairReply final : public transport::Reply {
 public:
  PairReply(async::QueueSender<wire::Bytes> outbound, PathKind kind) : outbound_(std::move(outbound)), kind_(kind) {}
  // The pair has one far end: the destination plays no part.
  void reply(const quic::SocketAddr& destination, std::span<const std::uint8_t> bytes) override;
  void accepted(Connection& connection) override;

 private:
  async::QueueSender<wire::Bytes> outbound_;
  PathKind kind_;
};

// Feeds `port` from the pair until the agent closes, then forgets the way
// to `remote` (and, dropping the guard, closes the agent).
boost::asio::awaitable<void> port_pump_task(Closing closing, std::shared_ptr<transport::Port> port,
                                            std::shared_ptr<PairReply> reply, quic::SocketAddr remote);

// Closes the agent once it reports Disconnected or Closed, which ends the
// answering side's pump.
void close_on_disconnect(const std::shared_ptr<Agent>& agent);

}  // namespace brimlock_net::transport::ice
