#pragma once
// Asking several STUN servers, from one socket, for that socket's public
// address: the exchange as a state machine over explicit instants, so that
// its timing is exact and testable, and the driver that runs it on a UDP
// socket with the runtime's clock.
//
// Requests go to every server not yet answered at 0, 250 and 600 ms (the
// same bytes, so the same transaction ID, each time). The query ends at
// 1.2 s, 400 ms after the first answer, or once min(servers, 2) servers have
// answered, whichever comes first.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/ice/binding.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brimlock_net::transport::ice {

inline constexpr std::chrono::milliseconds stun_query_limit{1200};
inline constexpr std::chrono::milliseconds stun_second_answer_wait{400};
inline constexpr std::chrono::milliseconds stun_send_offsets[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(250), std::chrono::milliseconds(600)};

class StunQuery {
 public:
  struct Send {
    quic::SocketAddr to;
    std::span<const std::uint8_t> bytes;  // valid while the query lives
  };
  struct Stop {};
  struct SendNow {
    std::vector<Send> sends;
  };
  struct WaitUntil {
    async::Instant wake;
  };
  using Step = std::variant<Stop, SendNow, WaitUntil>;

  // One request per server address (distinct, in server order), started at `start`.
  static std::expected<StunQuery, std::string> make(std::vector<quic::SocketAddr> servers, async::Instant start);

  // What to do at `now`: stop, send a round (counted as sent), or wait for
  // a datagram until the wake time.
  Step step(async::Instant now);

  // One received datagram: an answer whose transaction ID is some server's
  // fills that server's slot (a later answer replaces it). The sender's
  // address plays no part.
  void received(async::Instant now, std::span<const std::uint8_t> datagram);

  // The filled slots, in server order.
  std::vector<quic::SocketAddr> mapped() const;
  std::size_t servers() const noexcept { return slots_.size(); }

 private:
  struct Slot {
    quic::SocketAddr server;
    BindingRequest request;
    std::optional<quic::SocketAddr> answer;
  };
  async::Instant deadline() const;

  std::vector<Slot> slots_;
  async::Instant start_;
  std::size_t tries_ = 0;
  std::optional<async::Instant> first_;
};

struct StunQueryResult {
  std::vector<quic::SocketAddr> mapped;  // in server order
  std::size_t servers = 0;               // distinct server addresses asked
};

// Runs the query on `socket` (bound, IPv4) with the current runtime's
// clock. Send errors are ignored; a receive error ends the query with what
// it has. Fails only when a request cannot be built.
boost::asio::awaitable<std::expected<StunQueryResult, std::string>> run_stun_query(
    boost::asio::ip::udp::socket& socket, std::vector<quic::SocketAddr> servers);

}  // namespace brimlock_net::transport::ice
