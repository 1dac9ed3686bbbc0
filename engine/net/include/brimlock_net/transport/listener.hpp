#pragma once
// Listener: the accepting end. A QUIC endpoint on a Port and, optionally, a
// TCP listener on the same port number. Every incoming attempt gets 10 s
// for its handshake; finished connections wait (at most 64) until the owner
// takes them with accept(). Dropping the listener ends its accept loops;
// handshakes already under way run on until they end.
//
//   auto listener = Listener::bind({address, 0}, server_tls).value();   // on the runtime
//   while (auto connection = co_await listener.accept()) ...

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/port.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace brimlock_net::quic {
class Endpoint;
}

namespace brimlock_net::transport {

namespace ice {
class IceAgent;
class AnswerOutcome;
}  // namespace ice

// What answering an ICE attempt needs of a listener: its Port (the selected
// pair feeds it) and a sender of its accepted queue.
struct Answerer {
  std::shared_ptr<Port> port;
  async::QueueSender<Connection> accepted;

  // Answers an ICE attempt with `agent` (the peer's candidates added) in a
  // detached task, which joins the selected pair to the port; returns the
  // attempt's outcome cell at once (defined with the ICE side).
  std::shared_ptr<ice::AnswerOutcome> answer(ice::IceAgent agent, std::string ufrag, std::string password) const;
};

class Listener {
 public:
  static constexpr std::size_t kAcceptedQueue = 64;
  static constexpr std::uint16_t kVirtualPort = 5988;

  // Attempts still in their handshake that each carrier holds at most when
  // the owner passes no budget of its own: in total (at most some 21 MB for
  // QUIC and 25 MB for TCP at the cost of a peer mid-handshake; a silent TCP
  // peer costs only its socket), per source address (far above a phone's
  // attempts and retries) and per /24 or /64 of sources beyond this
  // machine's subnets. A place stops counting after `hold`, a little over
  // the 10-second handshake limit; over a cap a new attempt takes the place
  // of the oldest one (see AdmissionBudget). Under pressure a source that has
  // not got in lately starts one attempt a second at most: a handshake's
  // keys cost far more than a phone's retries need.
  static constexpr brimlock::AdmissionBudget::Limits kHandshakes{
      .total = 256, .per_source = 16, .hold = std::chrono::seconds(12), .per_network = 64, .pressed_starts = 1};
  // QUIC sends a Retry to new Initials once this many places are held.
  static constexpr std::size_t retry_threshold(const brimlock::AdmissionBudget::Limits& limits) {
    return limits.total / 4;
  }

  // QUIC and TCP on one port number at `address` (port 0: a free one, the
  // same for both). Attempts still in their handshake hold a place (by
  // source address) in `budget`, shared by both carriers, or when none is
  // given in one of kHandshakes per carrier; over a cap an attempt that no
  // place can be taken back for is dropped. Above retry_threshold places,
  // QUIC answers new Initials with a Retry first, and only a client that
  // came back with its token may take another's place. Starting a listener
  // raises the soft open-file limit to the hard one.
  static std::expected<Listener, Error> bind(SocketAddr address, std::shared_ptr<const tls::ServerConfig> tls,
                                             std::shared_ptr<brimlock::AdmissionBudget> budget = nullptr);
  // A listener on sockets that already exist (with the same admission as
  // bind). Without a UDP socket the Port
  // has no socket of its own and is fed from elsewhere. Fails with
  // QuicConfig "no async runtime" outside a runtime (the sockets are closed).
  static std::expected<Listener, Error> over(SocketAddr local, std::optional<boost::asio::ip::udp::socket> udp,
                                             std::optional<boost::asio::ip::tcp::acceptor> tcp,
                                             std::shared_ptr<const tls::ServerConfig> tls,
                                             std::shared_ptr<brimlock::AdmissionBudget> budget = nullptr);
  // As bind, with a budget of `per_carrier` for each carrier, so that a
  // flood on one does not shut the other out.
  static std::expected<Listener, Error> bind(SocketAddr address, std::shared_ptr<const tls::ServerConfig> tls,
                                             brimlock::AdmissionBudget::Limits per_carrier);
  // The overlay-only listener: 127.0.0.1:5988, no sockets of its own.
  static std::expected<Listener, Error> virtual_only(std::shared_ptr<const tls::ServerConfig> tls);

  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) noexcept = default;

  // The next accepted connection (while the listener exists this waits
  // rather than reporting none).
  boost::asio::awaitable<std::optional<Connection>> accept();

  const SocketAddr& address() const noexcept { return address_; }
  const std::shared_ptr<Port>& port() const noexcept { return port_; }
  Answerer answerer() const { return {port_, sender_}; }

 private:
  static std::expected<Listener, Error> bind_with(SocketAddr address, std::shared_ptr<const tls::ServerConfig> tls,
                                                  std::shared_ptr<brimlock::AdmissionBudget> quic_budget,
                                                  std::shared_ptr<brimlock::AdmissionBudget> tcp_budget);
  static std::expected<Listener, Error> over_with(SocketAddr local, std::optional<boost::asio::ip::udp::socket> udp,
                                                  std::optional<boost::asio::ip::tcp::acceptor> tcp,
                                                  std::shared_ptr<const tls::ServerConfig> tls,
                                                  std::shared_ptr<brimlock::AdmissionBudget> quic_budget,
                                                  std::shared_ptr<brimlock::AdmissionBudget> tcp_budget);

  // Closes the QUIC endpoint the moment the listener goes: the accept
  // task's abort is only posted, and until it runs the endpoint would still
  // take new connections.
  class EndpointClose {
   public:
    explicit EndpointClose(std::shared_ptr<quic::Endpoint> endpoint);
    EndpointClose(EndpointClose&&) noexcept = default;
    EndpointClose& operator=(EndpointClose&& other) noexcept;
    ~EndpointClose();

   private:
    void close() noexcept;
    std::shared_ptr<quic::Endpoint> endpoint_;
  };

  Listener(Tasks tasks, SocketAddr address, async::QueueReceiver<Connection> accepted, std::shared_ptr<Port> port,
           async::QueueSender<Connection> sender, std::shared_ptr<quic::Endpoint> endpoint)
      : tasks_(std::move(tasks)),
        address_(std::move(address)),
        accepted_(std::move(accepted)),
        port_(std::move(port)),
        sender_(std::move(sender)),
        endpoint_(std::move(endpoint)) {}

  Tasks tasks_;
  SocketAddr address_;
  async::QueueReceiver<Connection> accepted_;
  std::shared_ptr<Port> port_;
  async::QueueSender<Connection> sender_;
  EndpointClose endpoint_;  // last, so it goes first
};

}  // namespace brimlock_net::transport
