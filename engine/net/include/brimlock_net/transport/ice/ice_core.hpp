#pragma once
// The ICE agent's state machine (RFC 8445, one component over UDP), without
// any I/O: the driver hands it the datagrams that its candidates' sockets
// received and the time, and sends what it asks for from the socket of the
// local candidate it names.
//
// - Checks: every check interval, each pair still being checked gets one
//   more Binding request, up to the request limit, after which it fails;
//   a check that a request triggers goes out at once.
// - Nomination is regular: the controlling side nominates the best pair that
//   has succeeded once that pair's candidate types have waited their minimum
//   (host 0, srflx 100 ms, prflx 200 ms, relay 2 s, counted from the start
//   of checks), with a check that carries USE-CANDIDATE.
// - A request from an address no remote candidate has is learned as a
//   peer-reflexive candidate. Requests failing FINGERPRINT are dropped, ones
//   without USERNAME or MESSAGE-INTEGRITY get 400 and ones failing either
//   check 401; those errors carry no MESSAGE-INTEGRITY (nothing of ours is
//   keyed for a peer that showed no key) and each source address gets at
//   most a small burst of them, refilled slowly, so the agent is no
//   reflector. Responses failing integrity are discarded. Role conflicts
//   are settled by tie-breaker.
// - Once connected: a Binding request on the selected pair every keepalive
//   interval; nothing heard for 5 s is Disconnected (and back to Connected
//   when something is heard), for 25 s Failed, which closes.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/ice/candidate.hpp"
#include "brimlock_net/transport/ice/stun.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimlock_net::transport::ice {

enum class ConnectionState : std::uint8_t { New, Checking, Connected, Disconnected, Failed, Closed };

std::string_view connection_state_name(ConnectionState state) noexcept;

struct IceConfig {
  std::chrono::milliseconds check_interval{150};
  unsigned max_binding_requests = 7;
  std::chrono::milliseconds host_wait{0};
  std::chrono::milliseconds srflx_wait{100};
  std::chrono::milliseconds prflx_wait{200};
  std::chrono::milliseconds relay_wait{2000};
  std::chrono::milliseconds keepalive{2000};
  std::chrono::milliseconds disconnected{5000};
  std::chrono::milliseconds failed{25000};
  // Answers to requests that failed their checks, per source address: a
  // token bucket of this many, refilled at this rate.
  unsigned refusal_burst = 8;
  double refusals_per_second = 4;
};

struct IceCredentials {
  std::string ufrag;
  std::string password;
};

// Random local credentials: a 16-character ufrag and a 32-character password.
IceCredentials random_credentials();

class IceCore {
 public:
  struct Transmit {
    std::size_t local;  // index of the local candidate whose socket sends it
    quic::SocketAddr to;
    std::vector<std::uint8_t> bytes;
  };
  struct Pair {
    std::size_t local;
    std::size_t remote;
  };

  IceCore(IceConfig config, IceCredentials local, std::uint64_t tie_breaker);

  // A local candidate; `base` is the local address its socket is bound to.
  // Returns its index, which its datagrams are sent from and received on.
  std::size_t add_local(Candidate candidate);
  // A remote candidate with an IP literal address; false when it has none.
  bool add_remote(Candidate candidate);
  void set_remote_credentials(IceCredentials remote);

  // Starts checks in the given role.
  void start(bool controlling, async::Instant now);
  void close();

  // One datagram received on local candidate `local`'s socket. STUN is
  // handled here; for anything else, true when it came from the selected
  // pair's remote address (the connection's data), false otherwise.
  bool receive(async::Instant now, std::size_t local, const quic::SocketAddr& from,
               std::span<const std::uint8_t> datagram);

  // Runs what is due at `now`.
  void handle_timeout(async::Instant now);
  // When handle_timeout should next run, or nothing (closed or not started).
  std::optional<async::Instant> next_timeout() const;
  std::vector<Transmit> take_transmits();
  // Each state change, in order, since the last call.
  std::vector<ConnectionState> take_state_changes();

  ConnectionState state() const noexcept { return state_; }
  bool controlling() const noexcept { return controlling_; }
  std::uint64_t tie_breaker() const noexcept { return tie_breaker_; }
  const IceCredentials& local_credentials() const noexcept { return local_; }
  const IceCredentials& remote_credentials() const noexcept { return remote_; }
  std::optional<Pair> selected() const noexcept { return selected_; }
  const std::vector<Candidate>& local_candidates() const noexcept { return locals_; }
  const std::vector<Candidate>& remote_candidates() const noexcept { return remotes_; }
  std::optional<quic::SocketAddr> remote_address() const;

 private:
  enum class PairState : std::uint8_t { Waiting, InProgress, Succeeded, Failed };
  struct CheckPair {
    std::size_t local;
    std::size_t remote;
    PairState state = PairState::Waiting;
    unsigned requests = 0;
    bool nominate_on_success = false;  // controlled: USE-CANDIDATE came first
    bool nominating = false;           // controlling: a USE-CANDIDATE check is out
    std::uint64_t priority = 0;
  };
  struct Outstanding {
    TransactionId id;
    std::size_t pair;
    bool use_candidate;
    bool controlling;  // the role the request was sent in
  };

  void set_state(ConnectionState state);
  void form_pairs();
  std::size_t pair_for(std::size_t local, std::size_t remote);
  void reprioritise();
  void send_check(std::size_t pair, bool use_candidate);
  void handle_request(async::Instant now, std::size_t local, const quic::SocketAddr& from, const StunMessage& m);
  void handle_response(async::Instant now, const StunMessage& m);
  void respond_error(std::size_t local, const quic::SocketAddr& to, const TransactionId& id, std::uint16_t code,
                     std::string_view reason, bool checked);
  // Takes one token of `to`'s bucket for a refusal; false when it has none.
  bool may_refuse(async::Instant now, const quic::SocketAddr& to);
  void select(async::Instant now, std::size_t pair);
  void maybe_nominate(async::Instant now);
  std::chrono::milliseconds wait_of(CandidateType type) const;
  std::vector<std::uint8_t> local_key() const;
  std::vector<std::uint8_t> remote_key() const;

  IceConfig config_;
  IceCredentials local_;
  IceCredentials remote_;
  std::uint64_t tie_breaker_;
  bool controlling_ = false;
  bool started_ = false;
  ConnectionState state_ = ConnectionState::New;
  std::vector<Candidate> locals_;
  std::vector<Candidate> remotes_;
  std::vector<quic::SocketAddr> remote_addresses_;
  std::vector<CheckPair> pairs_;
  std::deque<std::size_t> triggered_;
  std::vector<Outstanding> outstanding_;
  std::optional<Pair> selected_;
  std::optional<std::size_t> selected_pair_;
  async::Instant checks_started_{};
  async::Instant next_check_{};
  async::Instant last_heard_{};
  async::Instant next_keepalive_{};
  std::vector<Transmit> transmits_;
  std::vector<ConnectionState> changes_;
  struct Bucket {
    double tokens;
    async::Instant filled;
  };
  static constexpr std::size_t max_buckets = 256;
  std::map<boost::asio::ip::address, Bucket> refusals_;
};

}  // namespace brimlock_net::transport::ice
