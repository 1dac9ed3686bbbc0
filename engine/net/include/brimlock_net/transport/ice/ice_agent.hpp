#pragma once
// One prepared ICE side: gathered before it signals to the peer, then met
// with the peer's details and connected, dialing (controlling) or answering
// (controlled).
//
//   auto side = co_await IceAgent::gather(stun_servers(urls, local_only));
//   auto lines = co_await side->candidates();       // to signal
//   co_await side->add_peer(peer_lines, peer_mapping);
//   auto [selected, way] = co_await IceAgent::dial(std::move(*side), ufrag, password);
//
// This side has no TURN client: relay servers are refused when gathering.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/ice/ice_server.hpp"
#include "brimlock_net/transport/ice/mapping.hpp"
#include "brimlock_net/transport/ice/pair_way.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brimlock_net::transport::ice {

inline constexpr std::size_t sprayed_sockets = 96;
inline constexpr std::chrono::milliseconds candidate_collection_limit{1500};

class IceAgent {
 public:
  // Host candidates on every up, non-loopback interface (UDP over IPv4 and
  // IPv6), then the STUN query and, when a server answered, a
  // server-reflexive candidate on the very socket that asked.
  static boost::asio::awaitable<std::expected<IceAgent, Error>> gather(std::vector<IceServer> servers);
  // The same with the host addresses given (tests).
  static boost::asio::awaitable<std::expected<IceAgent, Error>> gather_on(
      std::vector<IceServer> servers, std::vector<boost::asio::ip::address> host_addresses);

  // The lines to signal: the server-reflexive one first, then the host
  // lines, collected for at most 1.5 s.
  boost::asio::awaitable<std::vector<std::string>> candidates();

  // The peer's candidate lines (with or without "candidate:") and NAT kind;
  // relay candidates are dropped (no relay servers here); then probing,
  // spraying or neither.
  boost::asio::awaitable<std::expected<void, Error>> add_peer(std::vector<std::string> lines, Mapping peer);
  boost::asio::awaitable<std::expected<void, Error>> spray();
  void probe_peer(std::span<const Candidate> remote);
  std::chrono::seconds check_timeout() const;

  // The dialing side: controlling checks within the check timeout, then the
  // selected pair as a way.
  static boost::asio::awaitable<std::expected<std::pair<Selected, std::shared_ptr<PairWay>>, Error>> dial(
      IceAgent agent, std::string ufrag, std::string password);

  const std::optional<std::string>& srflx() const noexcept { return srflx_; }
  Mapping mapping() const noexcept { return mapping_; }
  bool relays() const noexcept { return relays_; }
  bool long_checks() const noexcept { return long_checks_; }
  const std::shared_ptr<Agent>& agent() const noexcept { return closing_.agent(); }
  Closing take_closing() && { return std::move(closing_); }

 private:
  IceAgent(Closing closing, async::QueueReceiver<std::optional<std::string>> lines)
      : closing_(std::move(closing)), lines_(std::move(lines)) {}

  Closing closing_;
  std::optional<std::string> srflx_;
  async::QueueReceiver<std::optional<std::string>> lines_;
  bool relays_ = false;
  Mapping mapping_ = Mapping::Unknown;
  bool long_checks_ = false;
};

// What an answer attempt came to: empty until its task has ended, then
// exactly one outcome.
class AnswerOutcome {
 public:
  void set(std::expected<void, Error> outcome);
  std::optional<std::expected<void, Error>> get() const;
  // Waits for the outcome.
  boost::asio::awaitable<std::expected<void, Error>> wait();

 private:
  mutable std::mutex mutex_;
  std::optional<std::expected<void, Error>> outcome_;
  async::Notify set_;
};

// The answering side: controlled checks within 17 s, then the selected
// pair joined to the listener's port; fills `outcome` once.
boost::asio::awaitable<void> answer_task(IceAgent agent, std::string ufrag, std::string password,
                                         std::shared_ptr<Port> port, async::QueueSender<Connection> accepted,
                                         std::shared_ptr<AnswerOutcome> outcome);

}  // namespace brimlock_net::transport::ice
