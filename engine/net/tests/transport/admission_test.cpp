// What peers still in their handshake may hold, in virtual time: the TCP
// accept loop's caps in total and per source address, the oldest attempt
// giving its place to a new one over a cap, and the places given back when
// a handshake finishes, fails or runs out of time; the QUIC endpoint's
// Retry above the threshold (the client still connects, its pin still
// checked) and, at the cap, a returning client taking the oldest place.

#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/transport/quic_transport.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimlock_net::transport {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using brimlock::AdmissionBudget;
using brimlock::testing::Pair;
using brimlock::testing::PolledRuntime;

const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

// A plain TCP connection from 127.0.0.<host> that sends nothing.
class RawTcp {
 public:
  RawTcp(int host, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(host));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  RawTcp(const RawTcp&) = delete;
  ~RawTcp() { ::close(fd_); }

  void send(std::string_view bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // True once the listener closed it (whatever it wrote first is skipped).
  bool closed_by_listener() {
    char buffer[512];
    for (;;) {
      const auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      return n == 0 || errno == ECONNRESET;
    }
  }

 private:
  int fd_;
};

struct AdmissionTest : ::testing::Test {
  PolledRuntime polled;
  Pair pair;
  std::shared_ptr<AdmissionBudget> budget = AdmissionBudget::make({3, 2, 12s});
  Listener listener = Listener::bind(kLoopback, pair.server(), budget).value();
  std::uint16_t port = listener.address().port();

  std::size_t held() { return budget->held(polled.clock().now()); }
  void TearDown() override { polled.stop_started(); }
};

TEST_F(AdmissionTest, OverACapTheOldestTcpAttemptGivesItsPlaceToTheNewOne) {
  RawTcp a1(2, port);
  polled.settle();
  RawTcp a2(2, port);
  polled.settle();
  RawTcp a3(2, port);  // the source's share is taken: its own oldest goes
  polled.settle();
  EXPECT_TRUE(a1.closed_by_listener());
  EXPECT_FALSE(a2.closed_by_listener());
  RawTcp b1(3, port);
  polled.settle();
  RawTcp c1(4, port);  // the total is taken: the oldest of all goes
  polled.settle();
  EXPECT_EQ(held(), 3u);
  EXPECT_TRUE(a2.closed_by_listener());
  EXPECT_FALSE(a3.closed_by_listener());
  EXPECT_FALSE(b1.closed_by_listener());
  EXPECT_FALSE(c1.closed_by_listener());

  c1.send("GET / HTTP/1.0\r\n\r\n");  // a failed handshake gives its place back
  polled.settle(100ms);
  EXPECT_EQ(held(), 2u);
  RawTcp c2(4, port);
  polled.settle();
  EXPECT_FALSE(c2.closed_by_listener()) << "the freed place is taken again";
  EXPECT_FALSE(a3.closed_by_listener() || b1.closed_by_listener()) << "with room, no one is put out";
  EXPECT_EQ(held(), 3u);

  polled.advance(10'100ms);  // the handshake limit gives the silent ones' places back
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(a3.closed_by_listener());
  EXPECT_TRUE(b1.closed_by_listener());

  // A finished handshake gives its place back too.
  auto dialed = polled.run(dial_stream({listener.address().address(), port}, pair.client()));
  ASSERT_TRUE(dialed) << dialed.error().message();
  polled.settle();
  EXPECT_EQ(held(), 0u);
  auto accepted = polled.run(listener.accept());
  EXPECT_TRUE(accepted.has_value());
}

// A listener's QUIC side by hand, so the test sees its endpoint.
struct QuicSide {
  std::shared_ptr<quic::Endpoint> endpoint;
  async::QueueReceiver<Connection> accepted;
};

QuicSide quic_side(PolledRuntime& polled, const Pair& pair, std::shared_ptr<AdmissionBudget> budget,
                   std::size_t retry_above) {
  auto endpoint = brimlock::testing::endpoint_on(polled.runtime());
  endpoint->set_server(quic_transport::server_config(pair.server()).value());
  endpoint->set_admission(std::move(budget), retry_above);
  auto [tx, rx] = async::make_queue<Connection>(8);
  polled.start(quic_transport::accept_task(endpoint, nullptr, std::move(tx)));
  return {endpoint, std::move(rx)};
}

TEST(QuicAdmissionTest, RetryAboveTheThresholdTheOldestPlaceAtTheCapAndThePinIsStillChecked) {
  enum class Held { nothing, evictable, fixed };  // the one place held before the dial
  struct Row {
    const char* what;
    AdmissionBudget::Limits limits;
    std::size_t retry_above;
    bool right_pin;
    Held held;
    bool connects;
    bool retried;
  };
  const Row rows[] = {
      {"below the threshold: as ever, no Retry", {4, 2, 12s}, 1, true, Held::nothing, true, false},
      {"above it: a Retry, then in", {4, 2, 12s}, 0, true, Held::nothing, true, true},
      {"after a Retry the listener's key is still pinned", {4, 2, 12s}, 0, false, Held::nothing, false, true},
      {"at the cap: a Retry, then in the oldest attempt's place", {1, 1, 12s}, 0, true, Held::evictable, true, true},
      {"at the cap with no place to take back: a Retry, then dropped", {1, 1, 12s}, 0, true, Held::fixed, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PolledRuntime polled;
    Pair pair;
    auto budget = AdmissionBudget::make(row.limits);
    int taken = 0;
    std::optional<AdmissionBudget::Ticket> before;
    if (row.held == Held::evictable) before = budget->admit("198.51.100.1", polled.clock().now(), [&] { ++taken; });
    if (row.held == Held::fixed) before = budget->admit("198.51.100.1", polled.clock().now());
    auto side = quic_side(polled, pair, budget, row.retry_above);
    auto dialer = brimlock::testing::endpoint_on(polled.runtime());
    auto tls = row.right_pin ? pair.client() : pair.client(std::string(64, 'a'));
    std::optional<std::expected<Connection, Error>> outcome;
    polled.start([](quic::Endpoint& from, std::shared_ptr<const tls::ClientConfig> client, SocketAddr to,
                    std::optional<std::expected<Connection, Error>>& out) -> boost::asio::awaitable<void> {
      out = co_await dial_quic(from, std::move(client), to);
    }(*dialer, tls, side.endpoint->local_addr(), outcome));
    for (int i = 0; i < 50 && !outcome; ++i) polled.advance(200ms);
    if (row.connects) {
      ASSERT_TRUE(outcome && *outcome) << (outcome ? (*outcome).error().message() : "no outcome");
      auto accepted = polled.run(side.accepted.receive());
      EXPECT_TRUE(accepted.has_value());
    } else {
      EXPECT_FALSE(outcome && *outcome);
    }
    EXPECT_EQ(side.endpoint->retries_sent() > 0, row.retried);
    EXPECT_EQ(side.endpoint->handshakes_started() > 0, row.connects || !row.right_pin);
    EXPECT_EQ(taken, row.held == Held::evictable ? 1 : 0);
    // Everything closes, and the drivers end once their lingering is over.
    outcome.reset();
    polled.stop_started();
    polled.advance(60s);
    EXPECT_EQ(quic::Endpoint::running_connections(), 0u);
  }
}

}  // namespace
}  // namespace brimlock_net::transport
