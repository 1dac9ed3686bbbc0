// A selected pair as a way of the dialing side and as the answering side's
// way into a listener's port, over two agents on loopback sockets.

#include "brimlock_net/transport/ice/pair_way.hpp"

#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <mutex>

namespace brimlock_net::transport::ice {
namespace {

// The inbound side as the multi-way socket would be: records what each way
// delivers and which ways withdrew.
class RecordingInbound final : public paths::Inbound {
 public:
  boost::asio::awaitable<void> deliver(std::uint16_t id, wire::Bytes datagram) override {
    std::lock_guard lock(mutex);
    delivered.emplace_back(id, std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
    co_return;
  }
  void remove(std::uint16_t id) override {
    std::lock_guard lock(mutex);
    removed.push_back(id);
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> delivered;
  std::vector<std::uint16_t> removed;
};

struct Pair {
  std::shared_ptr<Agent> dialer, answerer;
};

boost::asio::awaitable<Pair> connected_pair() {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto runtime = *async::Runtime::current();
  Pair p{Agent::make(runtime), Agent::make(runtime)};
  const std::vector loopback{boost::asio::ip::make_address("127.0.0.1")};
  const auto dialer_candidates = p.dialer->add_host_candidates(loopback);
  const auto answerer_candidates = p.answerer->add_host_candidates(loopback);
  for (const auto& c : *dialer_candidates) p.answerer->add_remote(c);
  for (const auto& c : *answerer_candidates) p.dialer->add_remote(c);
  const auto cd = p.dialer->credentials(), ca = p.answerer->credentials();
  co_await (p.dialer->connect(true, ca) && p.answerer->connect(false, cd));
  co_return p;
}

boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> next_datagram(std::shared_ptr<Agent> agent) {
  co_return co_await agent->receive();
}

template <class F>
bool eventually(F f) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!f()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(PairWay, CarriesTheDialersDatagramsAndWithdrawsOnClose) {
  brimlock::testing::LiveRuntime rt;
  auto pair = rt.run(connected_pair());
  const auto selected = *pair.dialer->selected();
  auto way = std::make_shared<PairWay>(Closing(pair.dialer),
                                       Selected::describe(selected.local, selected.remote, selected.remote_address));
  EXPECT_EQ(way->kind(), PathKind::Lan);
  EXPECT_TRUE(way->transient());
  EXPECT_EQ(way->remote(), boost::asio::ip::make_address("127.0.0.1"));
  auto inbound = std::make_shared<RecordingInbound>();
  const auto task = way->receive(way, inbound, 7);
  ASSERT_TRUE(task);

  const std::vector<std::uint8_t> out{0x40, 1, 2};
  way->send(out);
  EXPECT_EQ(rt.run(next_datagram(pair.answerer)), out);
  const std::vector<std::uint8_t> in{0x41, 9};
  pair.answerer->send(in);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(inbound->mutex);
    return !inbound->delivered.empty();
  }));
  {
    std::lock_guard lock(inbound->mutex);
    EXPECT_EQ(inbound->delivered[0], std::pair(std::uint16_t{7}, in));
  }
  // The dialing agent closes: the way takes itself out.
  pair.dialer->close();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(inbound->mutex);
    return !inbound->removed.empty() && inbound->removed[0] == 7;
  }));
  pair.answerer->close();
}

TEST(PairWay, FeedsTheListenersPortAndRepliesOverThePair) {
  brimlock::testing::LiveRuntime rt;
  auto pair = rt.run(connected_pair());
  const auto selected = *pair.answerer->selected();
  const auto described = Selected::describe(selected.local, selected.remote, selected.remote_address);
  auto port = transport::Port::make(nullptr);
  close_on_disconnect(pair.answerer);
  auto reply = std::make_shared<PairReply>(outbound(pair.answerer), described.kind);
  auto answerer = pair.answerer;
  auto pump = async::spawn(rt.runtime(), port_pump_task(Closing(answerer), port, reply, described.remote));

  const std::vector<std::uint8_t> hello{0xc0, 0, 0, 0, 1};
  pair.dialer->send(hello);
  std::vector<std::uint8_t> buffer(1500);
  std::optional<quic::RecvMeta> meta;
  ASSERT_TRUE(eventually([&] {
    boost::system::error_code ec;
    meta = port->try_receive(buffer, ec);
    return meta.has_value();
  }));
  EXPECT_EQ(meta->source, described.remote);
  EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(meta->length)), hello);
  EXPECT_EQ(port->learned(), 1u);

  // The port's answer to that address goes back over the pair.
  const std::vector<std::uint8_t> answer{0xc0, 2};
  port->try_send(quic::Transmit{described.remote, answer, std::nullopt});
  EXPECT_EQ(rt.run(next_datagram(pair.dialer)), answer);

  // The agent closes: the pump ends and the port forgets the way.
  answerer->close();
  EXPECT_TRUE(eventually([&] { return pump.finished(); }));
  EXPECT_EQ(port->learned(), 0u);
  pair.dialer->close();
}

}  // namespace
}  // namespace brimlock_net::transport::ice
