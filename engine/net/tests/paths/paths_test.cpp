// The path set over loopback: probes that find the expected host, another
// host or a refused key, a probe that times out, the race taking the first
// probe's connection, the upkeep, the choice of looked-up addresses, and the
// UDP way's batched receives.

#include "brimlock_net/transport/paths/paths.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/transport/connect.hpp"
#include "brimlock_net/transport/listener.hpp"
#include "brimlock_net/transport/paths/udp.hpp"
#include "engine_testing/peers.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace brimlock_net::transport::paths {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::LiveRuntime;
using brimlock::testing::Pair;
using brimlock::testing::PolledRuntime;

const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

SocketAddr at(const char* ip, std::uint16_t port) {
  return {boost::asio::ip::make_address(ip), port};
}

TEST(UsableIpv4Addresses, KeepsOrdinaryIpv4AddressesUpToTheLimit) {
  struct Case {
    const char* what;
    std::vector<SocketAddr> lookup;
    // Counts the addresses kept, not those looked at: in the first case the limit is 4 and the one
    // address kept is the fifth of the list.
    std::size_t limit;
    std::vector<SocketAddr> expected;
  };
  const std::vector<Case> cases{
      {"unspecified, loopback, multicast and IPv6 are skipped",
       {at("::1", 1), at("127.0.0.1", 1), at("0.0.0.0", 1), at("224.0.0.251", 1), at("192.168.1.20", 1),
        at("fe80::1", 1)},
       4,
       {at("192.168.1.20", 1)}},
      {"at most the limit",
       {at("10.0.0.1", 2), at("10.0.0.2", 2), at("10.0.0.3", 2), at("10.0.0.4", 2), at("10.0.0.5", 2),
        at("10.0.0.6", 2)},
       4,
       {at("10.0.0.1", 2), at("10.0.0.2", 2), at("10.0.0.3", 2), at("10.0.0.4", 2)}},
      {"the rest of 0.0.0.0/8, link-local and broadcast are kept",
       {at("0.0.0.1", 3), at("169.254.3.4", 3), at("255.255.255.255", 3)},
       4,
       {at("0.0.0.1", 3), at("169.254.3.4", 3), at("255.255.255.255", 3)}},
      {"repeats are kept", {at("10.0.0.1", 2), at("10.0.0.1", 2)}, 4, {at("10.0.0.1", 2), at("10.0.0.1", 2)}},
      {"limit 0", {at("10.0.0.1", 2)}, 0, {}},
      {"239.255.255.255 is multicast", {at("239.255.255.255", 2), at("240.0.0.1", 2)}, 4, {at("240.0.0.1", 2)}},
  };
  // Vectors compare element by element, so a case also fails when the right addresses come back in
  // another order.
  for (const auto& c : cases) EXPECT_EQ(usable_ipv4_addresses(c.lookup, c.limit), c.expected) << c.what;
}

// Two listeners on loopback: the host the dialer expects, and another one.
struct Hosts {
  // Members are initialized in the order they are declared, so the pair and the other identity
  // must stay above the listeners whose configurations read them.
  Pair pair;
  tls::Identity other_identity = tls::Identity::generate().value();
  Listener host = Listener::bind(kLoopback, pair.server()).value();
  // This listener also accepts the dialer's pin, so whether a handshake with it succeeds depends
  // on the pins the dialer brings.
  Listener other =
      Listener::bind(kLoopback, std::make_shared<const tls::ServerConfig>(
                                    tls::server_config(other_identity, tls::Only{{pair.dialer.pin}}).value()))
          .value();
  // The dialer accepts both hosts' keys.
  std::shared_ptr<const tls::ClientConfig> either() const {
    // With both pins accepted the handshake with the other host succeeds, and the way can fail
    // only because it leads to a different host than the first one did.
    return tls::client_config(pair.dialer, tls::Only{{pair.listener.pin, other_identity.pin}}).value();
  }
};

TEST(PathsLoopback, TheFirstProbeFindsTheHostAndItsConnectionBecomesTheDialersConnection) {
  LiveRuntime live;
  brimlock::log::Capture log;
  Hosts hosts;
  auto paths = Paths::make(hosts.pair.client()).value();
  EXPECT_EQ(paths.best(), kNoneAnswers);
  EXPECT_FALSE(paths.active());
  // The coroutine reads the locals through the lambda's captures. The lambda is a temporary that
  // lives to the end of this full expression, and run() finishes the coroutine before that.
  auto outcome = live.run([&]() -> boost::asio::awaitable<std::expected<Connection, Error>> {
    auto id = co_await paths.add_address("LAN", hosts.host.address());
    EXPECT_TRUE(id);
    // Waiting here lets the probe finish first, so its connection is already there when connect
    // asks for one.
    EXPECT_TRUE(co_await paths.wait_for_ways({*id}));
    co_return co_await connect(paths);
  }());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->quic());
  EXPECT_EQ(outcome->key(), hosts.pair.listener.pin);
  EXPECT_EQ(paths.key(), hosts.pair.listener.pin);
  // The one handshake is the probe's own; a count of 2 would mean that connect had dialed again.
  EXPECT_EQ(paths.endpoint()->handshakes_started(), 1u) << "no second handshake";
  // best() gives 0 although the id of this way is 1, so the two numbers can't stand in for each
  // other.
  EXPECT_EQ(paths.best(), 0);
  ASSERT_TRUE(paths.active());
  EXPECT_EQ(paths.active()->name, "LAN");
  EXPECT_EQ(outcome->path_kind(), PathKind::Direct);
  EXPECT_NE(log.text().find("the first way to the host is Direct"), std::string::npos);
  EXPECT_EQ(log.text().find("connecting over TCP"), std::string::npos);
  auto accepted = live.run(hosts.host.accept());
  EXPECT_TRUE(accepted);

  // The same address again: the way is fresh, nothing is probed.
  const auto started = paths.endpoint()->handshakes_started();
  auto again = live.run(paths.add_address("LAN", hosts.host.address()));
  EXPECT_EQ(again.value(), 1u);
  EXPECT_EQ(paths.endpoint()->handshakes_started(), started);
  // Checked before the way goes quiet, because the next step writes this very text to the same
  // captured log.
  EXPECT_EQ(log.text().find("added again"), std::string::npos);

  // Once it has been quiet for 3 s it is confirmed anew: one new probe.
  paths.mux()->lock()->find(1)->last_heard -= 3s;
  again = live.run(paths.add_address("LAN", hosts.host.address()));
  // The way keeps its id: confirming it anew probes the same leg and adds none.
  EXPECT_EQ(again.value(), 1u);
  EXPECT_TRUE(live.run(paths.wait_for_ways({1})));
  EXPECT_EQ(paths.endpoint()->handshakes_started(), started + 1);
  EXPECT_NE(log.text().find("confirming 1 ways anew: added again"), std::string::npos);
  // The same address under another name: a second known address, no second way.
  EXPECT_EQ(live.run(paths.add_address("other name", hosts.host.address())).value(), 1u);
  EXPECT_EQ(paths.mux()->lock()->addresses.size(), 2u);
  EXPECT_EQ(paths.mux()->lock()->legs.size(), 1u);
}

TEST(PathsLoopback, WhenTheFirstProbesConnectionHasClosedTheRaceDialsTheHostAfresh) {
  LiveRuntime live;
  Hosts hosts;
  auto paths = Paths::make(hosts.pair.client()).value();
  auto outcome = live.run([&]() -> boost::asio::awaitable<std::expected<Connection, Error>> {
    auto id = co_await paths.add_address("LAN", hosts.host.address());
    EXPECT_TRUE(co_await paths.wait_for_ways({*id}));
    {
      // The block releases the lock before connect is awaited, since connect needs the same state.
      auto state = paths.mux()->lock();
      state->first->handshake.connection.close(0, "");
    }
    co_return co_await connect(paths);
  }());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->quic());
  // One handshake for the probe whose connection was closed, one for the connect that could no
  // longer use it.
  EXPECT_EQ(paths.endpoint()->handshakes_started(), 2u) << "a fresh connect to the host's label";
  EXPECT_TRUE(live.run(hosts.host.accept()));
}

// The way as a leg of the socket, receiving into it, as a path race adds one.
void add_leg(const std::shared_ptr<Mux>& mux, const std::shared_ptr<Udp>& way) {
  // Held to the end of the function, so that no one sees an id drawn without its leg, or a receive
  // started for a leg not yet listed.
  auto state = mux->lock();
  Leg leg;
  // The first id a new Mux draws is 1; the tests below count on it when they write label(1) and
  // remove(1).
  leg.id = state->draw();
  leg.label = label(leg.id);
  leg.way = way;
  // The receive task gets a shared hold on the way but only a weak one on the Mux. The Mux owns
  // the leg and the leg owns the receiver, so a shared hold would close a circle and keep all of
  // them alive.
  leg.receiver = Receiver(way->receive(way, std::weak_ptr<Mux>(mux), leg.id));
  state->legs.push_back(std::move(leg));
}

TEST(UdpWay, TakesOnlyThePeersAddressAndPort) {
  LiveRuntime live;
  using boost::asio::ip::udp;
  udp::socket peer(live.runtime().executor(), kLoopback);
  udp::socket stranger(live.runtime().executor(), kLoopback);
  auto mux = Mux::make(live.runtime().shared_clock());
  auto way = std::make_shared<Udp>(peer.local_endpoint(),
                                   Udp::open_toward(live.runtime().executor(), peer.local_endpoint()).value());
  add_leg(mux, way);
  const SocketAddr to(boost::asio::ip::make_address("127.0.0.1"), way->local().port());
  const std::array<std::uint8_t, 1> wrong{1}, right{2};
  // The stranger sends first: if its datagram were let through, the first receive would bring 1
  // instead of 2.
  stranger.send_to(boost::asio::buffer(wrong), to);
  peer.send_to(boost::asio::buffer(right), to);
  // try_receive doesn't wait, so the test first waits until something is there to be taken.
  live.run([&]() -> boost::asio::awaitable<void> { co_await mux->readable(); }());
  std::array<std::uint8_t, 8> got{};
  boost::system::error_code ec;
  auto meta = mux->try_receive(got, ec);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->length, 1u);
  EXPECT_EQ(got[0], 2) << "the stranger's datagram was dropped";
  // The source is the leg's label, not the peer's real address: whoever reads from the Mux tells
  // ways apart by label.
  EXPECT_EQ(meta->source, label(1));
  // The way sends from its own socket to the peer.
  way->send(wrong);
  std::array<std::uint8_t, 8> at_peer{};
  SocketAddr from;
  peer.receive_from(boost::asio::buffer(at_peer), from);
  EXPECT_EQ(from.port(), way->local().port());
  mux->remove(1);
}

// What the Mux lends the endpoint, split by stride, until `count`
// datagrams came; every lent view is kept to the end, so a receive block
// handed out again while still in use would show as changed bytes.
boost::asio::awaitable<std::vector<wire::Bytes>> lent_datagrams(Mux& mux, std::size_t count, std::size_t& items) {
  std::vector<wire::Bytes> got;
  // A lend is split whole, so the result can hold more than count datagrams; the caller's exact
  // size check then fails.
  while (got.size() < count) {
    wire::Bytes run;
    boost::system::error_code ec;
    auto meta = mux.try_lend(run, ec);
    EXPECT_FALSE(ec);
    if (!meta) {
      co_await mux.readable();
      continue;
    }
    // Counts lends, not datagrams, which is how the caller tells coalesced receives from single
    // ones.
    ++items;
    EXPECT_EQ(meta->source, label(1));
    for (std::size_t at = 0; at < meta->length; at += meta->stride) {
      // Only the last slice may be shorter: a lend of 24,300 bytes with a stride of 1,000 gives 24
      // slices of 1,000 bytes and one of 300.
      got.push_back(run.slice(at, std::min(meta->stride, meta->length - at)));
    }
  }
  co_return got;
}

TEST(UdpWay, HandsOverBatchesWithOrWithoutReceiveOffloadAndKeepsEveryBlockUntilRead) {
  // 50 datagrams, more than one recvmmsg or one coalesced receive holds:
  // runs of equal ones sent segmented, a stranger's and an oversized one
  // between them, each datagram filled with its own number.
  constexpr std::size_t kCount = 50;
  struct Row {
    const char* name;
    quic::UdpOffload offload;
    bool coalesces;
  };
  // The first row passes only where the system's sockets can coalesce receives; the second turns
  // that off for the way's socket and leaves segmented sending on.
  const Row rows[] = {
      {"coalesced receives", {}, true},
      {"recvmmsg", {.send = true, .receive = false}, false},
  };
  LiveRuntime live;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boost::system::error_code ec;
    auto peer = quic::AsioUdpSocket::bind(live.runtime().executor(), kLoopback, ec);
    auto stranger = quic::AsioUdpSocket::bind(live.runtime().executor(), kLoopback, ec);
    ASSERT_TRUE(peer && stranger) << ec.message();
    auto mux = Mux::make(live.runtime().shared_clock());
    auto way = std::make_shared<Udp>(peer->local_addr(),
                                     Udp::open_toward(live.runtime().executor(), peer->local_addr()).value(),
                                     PathKind::Direct, row.offload);
    EXPECT_EQ(way->coalesces(), row.coalesces);
    add_leg(mux, way);
    const SocketAddr to(boost::asio::ip::make_address("127.0.0.1"), way->local().port());
    // Sizes: runs of 1,000 bytes, each ended by a shorter one.
    std::vector<std::size_t> sizes;
    // i % 25 is 24 for 24 and 49, so each run is 24 * 1,000 + 300 = 24,300 bytes. A segmented send
    // can have a shorter segment only at its end, which is why the 300 bytes come last.
    for (std::size_t i = 0; i < kCount; ++i) sizes.push_back(i % 25 == 24 ? 300 : 1000);
    for (std::size_t first = 0; first < kCount; first += 25) {
      std::vector<std::uint8_t> run;
      // The fill byte is the datagram's number, which fits because kCount is below 256.
      for (std::size_t i = first; i < first + 25; ++i) run.insert(run.end(), sizes[i], static_cast<std::uint8_t>(i));
      // try_send returns an error code, so false means it was sent. The 1000 is the segment size
      // that cuts the run into datagrams; nullopt, as below, sends the contents as one.
      EXPECT_FALSE(peer->try_send({to, run, 1000}));
      // As long as the peer's own segments, so only its source sets it apart.
      const std::vector<std::uint8_t> strange(1000, 0xee);
      EXPECT_FALSE(stranger->try_send({to, strange, std::nullopt}));
      const std::vector<std::uint8_t> oversized(Udp::kSlot + 1, 0xdd);
      // Sent only in the recvmmsg row, where a datagram one byte longer than a slot is expected to
      // be dropped.
      if (!row.coalesces) {
        EXPECT_FALSE(peer->try_send({to, oversized, std::nullopt}));
      }
    }
    std::size_t items = 0;
    auto got = live.run(lent_datagrams(*mux, kCount, items));
    // Stops the test on a wrong count, because the loop below indexes got up to kCount.
    ASSERT_EQ(got.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].size(), sizes[i]);
      // Checks order as well as content: datagram i must hold nothing but the byte i, even after
      // later receives have used further blocks.
      EXPECT_TRUE(std::ranges::all_of(got[i], [i](std::uint8_t b) { return b == static_cast<std::uint8_t>(i); }));
    }
    if (row.coalesces) {
      // 50 / 4 is 12 in whole numbers, so at most 11 lends may carry the 50 datagrams.
      EXPECT_LT(items, kCount / 4) << "coalesced runs stay whole";
    } else {
      EXPECT_EQ(items, kCount) << "one item a datagram; the stranger's and the oversized ones dropped";
    }
    boost::system::error_code none;
    wire::Bytes more;
    // The last stranger's datagram is sent after the peer's fiftieth, so the loop may have ended
    // before reaching it; here it would show.
    EXPECT_FALSE(mux->try_lend(more, none)) << "nothing else came";
    mux->remove(1);
  }
}

TEST(PathsLoopback, AWayToAnotherHostDoesNotAnswer) {
  LiveRuntime live;
  brimlock::log::Capture log;
  Hosts hosts;
  auto paths = Paths::make(hosts.either()).value();
  live.run([&]() -> boost::asio::awaitable<void> {
    auto first = co_await paths.add_address("host", hosts.host.address());
    // The first way must have answered before the second is added: its key settles which host the
    // second is measured against.
    EXPECT_TRUE(co_await paths.wait_for_ways({*first}));
    auto second = co_await paths.add_address("other", hosts.other.address());
    EXPECT_FALSE(co_await paths.wait_for_ways({*second}));
    // Which of the listed ways answers: the host's, whatever the order.
    EXPECT_EQ(co_await paths.wait_for_answering({*second, *first}), first.value());
    // A list in which no way answers, and an empty one, end with nullopt rather than waiting for a
    // way to turn up.
    EXPECT_EQ(co_await paths.wait_for_answering({*second}), std::nullopt);
    EXPECT_EQ(co_await paths.wait_for_answering({}), std::nullopt);
  }());
  EXPECT_NE(log.text().find("the way by other, Direct, leads to another host"), std::string::npos);
  EXPECT_EQ(paths.key(), hosts.pair.listener.pin);
  // The other host's key was among the accepted pins, so the way failed without a refused key; the
  // next test has the opposite case.
  EXPECT_FALSE(paths.refused_key());
}

TEST(PathsLoopback, AKeyThePinsRefuseMarksTheWay) {
  LiveRuntime live;
  Hosts hosts;
  // A dialer whose pins name another host.
  auto refusing = Paths::make(hosts.pair.client(hosts.other_identity.pin)).value();
  live.run([&]() -> boost::asio::awaitable<void> {
    auto id = co_await refusing.add_address("host", hosts.host.address());
    EXPECT_FALSE(co_await refusing.wait_for_ways({*id}));
  }());
  EXPECT_TRUE(refusing.refused_key());
  // No way passed the pins, so no host's key was ever settled on.
  EXPECT_FALSE(refusing.key());
}

// A way that loses everything it is given.
class Silent final : public Way {
 public:
  std::optional<async::Task> receive(std::shared_ptr<Way>, std::weak_ptr<Inbound>, std::uint16_t) override {
    // Without a receive task nothing can ever arrive by this way, so its probe can end only by the
    // timeout.
    return std::nullopt;
  }
  void send(std::span<const std::uint8_t>) override {}
  PathKind kind() const override { return PathKind::Punched; }
  boost::asio::ip::address remote() const override { return boost::asio::ip::make_address("192.0.2.7"); }
  // This sets it apart from the way by address: after the same timeout a transient way is taken
  // out, while the other stays listed as not answering.
  bool transient() const override { return true; }
};

TEST(PathsVirtualTime, AProbeTimeoutKeepsAnAddressWayAndTakesOutAnother) {
  PolledRuntime polled;
  brimlock::log::Capture log;
  Pair pair;
  // A socket that takes datagrams and never answers.
  boost::asio::ip::udp::socket deaf(polled.runtime().executor(), kLoopback);
  auto paths = Paths::make(pair.client()).value();
  auto address = polled.run(paths.add_address("deaf", deaf.local_endpoint()));
  ASSERT_TRUE(address);
  const auto silent = paths.add("silent", "ice silent", std::make_shared<Silent>(), false);
  // One second past the probe's limit of 8000 ms, so both probes have timed out.
  polled.advance(9s);
  auto state = paths.mux()->lock();
  ASSERT_NE(state->find(*address), nullptr);
  EXPECT_FALSE(state->find(*address)->answering);
  EXPECT_EQ(state->find(silent), nullptr);
  state.unlock();
  EXPECT_NE(log.text().find("the way by deaf, Direct, didn't answer in 8000 ms"), std::string::npos);
  EXPECT_NE(log.text().find("took out the way by ice silent, Punched"), std::string::npos);
}

// A plain UDP way that calls itself transient, as an ICE pair's way does.
class Transient final : public Way {
 public:
  explicit Transient(std::shared_ptr<Udp> udp) : udp_(std::move(udp)) {}
  std::optional<async::Task> receive(std::shared_ptr<Way>, std::weak_ptr<Inbound> inbound, std::uint16_t id) override {
    // Hands on udp_ rather than the wrapper it was given, so the receive task holds the object
    // whose socket it reads.
    return udp_->receive(udp_, std::move(inbound), id);
  }
  void send(std::span<const std::uint8_t> datagram) override { udp_->send(datagram); }
  PathKind kind() const override { return PathKind::Lan; }
  boost::asio::ip::address remote() const override { return udp_->remote(); }
  bool transient() const override { return true; }

 private:
  std::shared_ptr<Udp> udp_;
};

TEST(PathsVirtualTime, UpkeepTakesOutAnIdleTransientWayAndKeepsAUdpWay) {
  PolledRuntime polled;
  Pair pair;
  auto host = Listener::bind(kLoopback, pair.server()).value();
  auto paths = Paths::make(pair.client()).value();
  auto udp = polled.run(paths.add_address("LAN", host.address())).value();
  // A second socket toward the same listener, so the two ways share a host but not a local port.
  auto socket = Udp::open_toward(polled.runtime().executor(), host.address()).value();
  const auto ice = paths.add(
      "ICE", "ice pair", std::make_shared<Transient>(std::make_shared<Udp>(host.address(), std::move(socket))), false);
  polled.advance(2s);  // the handshakes' timers run in virtual time
  // Both ways must have answered before time moves on, or the transient one could vanish through a
  // probe timeout instead of idleness.
  ASSERT_TRUE(paths.mux()->lock()->find(ice)->answering);
  ASSERT_TRUE(paths.mux()->lock()->find(udp)->answering);
  // The first probe's connection is held for a race that never comes; it
  // ends by its idle timeout, and 120 s later the transient way goes.
  polled.advance(60s);
  EXPECT_NE(paths.mux()->lock()->find(ice), nullptr) << "not yet idle for 120 s";
  // Brings the clock to 262 s after the start, enough for the held connection's idle timeout and
  // the 120 s that follow it.
  polled.advance(200s);
  auto state = paths.mux()->lock();
  EXPECT_EQ(state->find(ice), nullptr);
  EXPECT_NE(state->find(udp), nullptr);
}

}  // namespace
}  // namespace brimlock_net::transport::paths
