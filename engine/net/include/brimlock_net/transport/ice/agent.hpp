#pragma once
// The ICE agent over real sockets: the state machine of ice_core.hpp driven
// on the current runtime, one UDP socket per local candidate. A local
// candidate may bring its own socket (the server-reflexive one whose mapping
// the STUN servers reported, the sprayed ones), and its checks leave by it.
//
// One socket carries checks and data: a datagram that is STUN goes to the
// state machine, anything else from the selected pair's far end is the
// connection's and waits in a queue of 256 (dropped beyond).

#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/ice/ice_core.hpp"
#include "brimlock_net/transport/ice/probe.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimlock_net::transport::ice {

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  using Socket = boost::asio::ip::udp::socket;

  // An agent on `runtime` with random credentials and tie-breaker.
  static std::shared_ptr<Agent> make(const async::Runtime& runtime, IceConfig config = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  IceCredentials credentials() const;
  // The runtime its tasks run on.
  const async::Runtime& runtime() const noexcept { return runtime_; }

  // One socket bound to each address (any port), each a host candidate.
  std::expected<std::vector<Candidate>, std::string> add_host_candidates(
      std::span<const boost::asio::ip::address> addresses);
  // A local candidate that brings its own (bound) socket.
  void add_local(Candidate candidate, Socket socket);
  bool add_remote(Candidate candidate);

  // Runs the checks in the given role; completes when a pair is selected,
  // or with the reason when the checks failed or the agent closed. Aborting
  // the waiting task cancels the wait (the checks go on until close()).
  boost::asio::awaitable<std::expected<void, std::string>> connect(bool controlling, IceCredentials remote);

  // A datagram over the selected pair; lost when none is selected or the
  // socket cannot take it now.
  void send(std::span<const std::uint8_t> datagram);
  // The next datagram of the connection; nothing once the agent closed.
  boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> receive();

  // Called on the agent's tasks, outside its lock, for every state change.
  void on_state(std::function<void(ConnectionState)> handler);

  struct SelectedPair {
    Candidate local;
    Candidate remote;
    quic::SocketAddr remote_address;
  };
  std::optional<SelectedPair> selected() const;
  // Its local candidates, in the order they were added.
  std::vector<Candidate> local_candidates() const;

  // Port probing: once the checks have started, sends one check (see
  // probe.hpp) to each target, a tick of
  // `per_tick` targets every `interval`, from the first IPv4
  // server-reflexive local candidate's socket, until the list is used up, a
  // pair is selected or the agent closes. Returns at once; the task ends by
  // itself and holds the agent until then.
  void probe(std::vector<quic::SocketAddr> targets, std::size_t per_tick, async::Duration interval);
  ConnectionState state() const;
  void close();

 private:
  Agent(const async::Runtime& runtime, IceConfig config, IceCredentials local, std::uint64_t tie_breaker);
  std::size_t add_socket_locked(Candidate candidate, Socket socket);
  // Sends what the state machine asks for and hands out its state changes;
  // call with the lock held, then run the returned calls after releasing it.
  std::vector<std::function<void()>> flush_locked();
  static boost::asio::awaitable<void> receive_task(std::weak_ptr<Agent> agent, std::shared_ptr<Socket> socket,
                                                   std::size_t index);
  static boost::asio::awaitable<void> probe_task(std::shared_ptr<Agent> agent, std::vector<quic::SocketAddr> targets,
                                                 std::size_t per_tick, async::Duration interval);
  static boost::asio::awaitable<void> timer_task(std::weak_ptr<Agent> agent, std::shared_ptr<async::Notify> wake);

  async::Runtime runtime_;
  mutable std::mutex mutex_;
  IceCore core_;
  std::vector<std::shared_ptr<Socket>> sockets_;
  std::vector<std::function<void(ConnectionState)>> handlers_;
  std::shared_ptr<async::Notify> wake_timer_ = std::make_shared<async::Notify>();
  std::shared_ptr<async::Notify> state_changed_ = std::make_shared<async::Notify>();
  // Woken when the checks start (the peer's credentials are known) or the
  // agent closes; probing waits for it.
  std::shared_ptr<async::Notify> started_ = std::make_shared<async::Notify>();
  async::QueueSender<std::vector<std::uint8_t>> data_tx_;
  async::QueueReceiver<std::vector<std::uint8_t>> data_rx_;
  async::TaskList tasks_;
};

}  // namespace brimlock_net::transport::ice
