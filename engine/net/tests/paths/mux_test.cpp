// The multi-way socket over fake ways, in virtual time: which way each
// datagram leaves by, how incoming datagrams (one by one or a batch at a
// time) are labelled, and what the connection is told of the path kind.

#include "brimlock_net/transport/paths/mux.hpp"

#include "brimlock/log.hpp"
#include "brimlock_net/async/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace brimlock_net::transport::paths {
namespace {

using namespace std::chrono_literals;

// Keeps each datagram sent through it, in order, so a test can tell which way was chosen. Its
// receive starts no task; the tests hand incoming datagrams to the Mux themselves.
class FakeWay final : public Way {
 public:
  explicit FakeWay(PathKind kind, bool transient = false) : kind_(kind), transient_(transient) {}
  std::optional<async::Task> receive(std::shared_ptr<Way>, std::weak_ptr<Inbound>, std::uint16_t) override {
    return std::nullopt;
  }
  void send(std::span<const std::uint8_t> datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
  PathKind kind() const override { return kind_; }
  boost::asio::ip::address remote() const override { return boost::asio::ip::make_address("192.0.2.1"); }
  bool transient() const override { return transient_; }

  std::vector<std::vector<std::uint8_t>> sent;

 private:
  PathKind kind_;
  bool transient_;
};

// The top bit of the first byte tells QUIC's header forms apart: clear in 0x40 (short), set in
// 0xc0 (long, as in handshake packets).
const std::vector<std::uint8_t> kShort{0x40, 1, 2, 3};
const std::vector<std::uint8_t> kLong{0xc0, 1, 2, 3};

// Time stands still except in later(), so silences and gaps are exact.
struct MuxFixture : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
  std::shared_ptr<Mux> mux = Mux::make(clock);

  // Adds a leg as if it had just been opened. A new Mux draws ids from 1 upwards, which is why the
  // tests can speak of ways 1 and 2 in the order they add them.
  std::shared_ptr<FakeWay> add(std::string name, PathKind kind, bool answering) {
    auto way = std::make_shared<FakeWay>(kind);
    auto state = mux->lock();
    Leg leg;
    leg.id = state->draw();
    // Copied before the next line moves the name away.
    leg.key = name;
    leg.name = std::move(name);
    leg.label = label(leg.id);
    leg.way = way;
    // Both start at the present, so a new leg has no silence behind it.
    leg.last_sent = leg.last_heard = clock->now();
    leg.answering = answering;
    state->legs.push_back(std::move(leg));
    return way;
  }
  // Makes the first way the host's address, as the first answering probe does.
  void answered(std::uint16_t id) {
    // Sets only the shared state. Whether the leg itself counts as answering was decided in add().
    auto state = mux->lock();
    state->peer = state->find(id)->label;
    state->current = id;
    state->kind = state->find(id)->way->kind();
  }
  // Throws while no peer is set, so answered() has to come first.
  SocketAddr peer() { return mux->lock()->peer.value(); }
  void send(const SocketAddr& to, const std::vector<std::uint8_t>& bytes) {
    EXPECT_FALSE(mux->try_send({to, bytes, std::nullopt})) << "the socket never reports a failure";
  }
  void later(async::Duration d) { clock->set(clock->now() + d); }
  // The id must belong to a leg that is still there. The lock ends with the call, so the reference
  // is for use on the spot.
  Leg& leg(std::uint16_t id) { return *mux->lock()->find(id); }
};

TEST_F(MuxFixture, LabelsAndLongHeaders) {
  // 258 is 0x0102, and the id fills the last two bytes of the address, high byte first.
  const auto l = label(258);
  const auto bytes = l.address().to_v6().to_bytes();
  const std::array<std::uint8_t, 16> expected{0xfd, 0x50, 0x49, 0x4e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
  EXPECT_EQ(std::vector(bytes.begin(), bytes.end()), std::vector(expected.begin(), expected.end()));
  EXPECT_EQ(l.port(), 5988);
  EXPECT_EQ(l.address().to_v6().scope_id(), 0u);
  EXPECT_FALSE(long_header({})) << "an empty datagram";
  EXPECT_TRUE(long_header(kLong));
  EXPECT_FALSE(long_header(kShort));

  EXPECT_EQ(mux->local_addr(), SocketAddr(boost::asio::ip::address_v6::any(), 0));
  EXPECT_EQ(mux->max_transmit_segments(), 1u);
  EXPECT_EQ(mux->max_receive_segments(), 1u);
  EXPECT_TRUE(mux->may_fragment());
  EXPECT_EQ(mux->debug(), "Paths");
}

TEST_F(MuxFixture, BeforeAnyWayAnsweredOnlyALabelsOwnLegCarriesIt) {
  auto a = add("a", PathKind::Direct, false);
  auto b = add("b", PathKind::Direct, false);
  // Neither way has answered, so label(2) reaches b by its id alone, while the ordinary address
  // below matches no leg and its datagram is dropped.
  send(label(2), kLong);
  send(SocketAddr(boost::asio::ip::make_address("192.0.2.9"), 443), kLong);
  EXPECT_TRUE(a->sent.empty());
  EXPECT_EQ(b->sent.size(), 1u);
}

TEST_F(MuxFixture, TheLowestKindWinsThenTheWayInUseThenTheOldest) {
  struct Case {
    const char* what;
    std::vector<PathKind> kinds;
    std::optional<std::uint16_t> in_use;  // id
    std::size_t expected;                 // index of the way that carries it
  };
  // Ids count from 1 and indices from 0, so way 2 in use is index 1. In the first row way 1 is in
  // use and still loses to the lower kind.
  const std::vector<Case> cases{
      {"a lower kind takes over", {PathKind::Lan, PathKind::Direct}, 1, 1},
      {"equal kinds: the way in use keeps it", {PathKind::Lan, PathKind::Lan}, 2, 1},
      {"equal kinds, none in use: the oldest", {PathKind::Punched, PathKind::Punched}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Mux for each row, so that ids start from 1 again.
    mux = Mux::make(clock);
    std::vector<std::shared_ptr<FakeWay>> ways;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) ways.push_back(add("w" + std::to_string(i), c.kinds[i], true));
    answered(1);
    // Replaces the choice answered() has just made; nullopt leaves a known peer with no way in
    // use.
    mux->lock()->current = c.in_use;
    send(peer(), kShort);
    for (std::size_t i = 0; i < ways.size(); ++i) EXPECT_EQ(ways[i]->sent.size(), i == c.expected ? 1u : 0u) << i;
  }
}

TEST_F(MuxFixture, ABetterWayTakesOverOnceLoggedAndThePathKindIsPublished) {
  brimlock::log::Capture log;
  auto lan = add("lan way", PathKind::Lan, true);
  answered(1);
  // As the dialing code registers a connection: its kind set to the Mux's.
  auto path = std::make_shared<std::atomic<std::uint8_t>>(1);
  // The value starts at 1 and must read 0 once the Direct way has taken over.
  mux->lock()->updaters.push_back(PathUpdater(path));
  send(peer(), kShort);

  auto direct = add("192.168.1.20:49542", PathKind::Direct, true);
  send(peer(), kShort);
  // The second send repeats the choice, so the single log line counted below shows that only a
  // change is logged.
  send(peer(), kShort);
  EXPECT_EQ(lan->sent.size(), 1u);
  EXPECT_EQ(direct->sent.size(), 2u);
  EXPECT_EQ(path->load(), 0);
  const auto lines = log.lines();
  EXPECT_EQ(std::ranges::count(lines, std::string("connections go by 192.168.1.20:49542 now, Direct"),
                               &brimlock::log::Capture::Line::message),
            1);
  EXPECT_EQ(mux->lock()->current, 2);

  // A connection that is gone is forgotten.
  path.reset();
  // Taking out the way in use forces another change of way, and after it the updater of the
  // dropped connection must be gone.
  mux->remove(2);
  send(peer(), kShort);
  EXPECT_TRUE(mux->lock()->updaters.empty());
}

TEST_F(MuxFixture, AWayThatSentButHeardNothingFor3SecondsStopsAnswering) {
  brimlock::log::Capture log;
  auto probes = mux->take_probe_requests();
  auto first = add("first", PathKind::Direct, true);
  auto other = add("other", PathKind::Lan, true);
  answered(1);
  later(3s);
  // The way was last heard at 0 s and now, at 3 s, last sent at 2 s. The recent send matters:
  // after a longer pause the silence would be forgiven.
  leg(1).last_sent = clock->now() - 1s;
  send(peer(), kShort);
  EXPECT_FALSE(leg(1).answering);
  EXPECT_NE(log.text().find("the way by first stopped answering"), std::string::npos);
  EXPECT_EQ(probes.try_receive(), std::optional<std::uint16_t>(1)) << "a new probe of it is asked for";
  EXPECT_TRUE(first->sent.empty());
  EXPECT_EQ(other->sent.size(), 1u) << "the best other answering way carries it";
  // The other leg was also last heard 3 s ago, but it was not in use then, so this second send
  // must not stop it.
  send(peer(), kShort);
  EXPECT_TRUE(leg(2).answering) << "its silence counts from when it was taken into use";

  // With no other answering way, the way in use carries on.
  mux->remove(2);
  // Way 1 is still marked as not answering here and carries the datagram all the same.
  mux->lock()->current = 1;
  send(peer(), kShort);
  EXPECT_EQ(first->sent.size(), 1u);
}

TEST_F(MuxFixture, AfterAPauseInSendingSilenceIsForgiven) {
  auto way = add("way", PathKind::Direct, true);
  answered(1);
  later(10s);
  // The last send was 5 s ago, so the pause was on this side: the send below sets last_heard to
  // now instead of stopping the way.
  leg(1).last_sent = clock->now() - 5s;
  send(peer(), kShort);
  EXPECT_TRUE(leg(1).answering);
  EXPECT_EQ(leg(1).last_heard, clock->now());
  EXPECT_EQ(way->sent.size(), 1u);
}

// A connection that only receives sends again after a long pause (its idle
// ping), and then only its retries, each gap twice the last: the gap that
// first exceeds 3 s must not forgive a silence that began before it.
TEST_F(MuxFixture, RetriesThatThinOutPast3SecondsStillStopTheWay) {
  auto way = add("way", PathKind::Direct, true);
  add("other", PathKind::Lan, true);
  answered(1);
  later(15s);
  send(peer(), kShort);  // forgiven: the pause before it was the peer's right
  // The gaps add up to 2.9 s, just under the limit, counted from the send that was forgiven.
  for (const auto gap : {100ms, 200ms, 400ms, 800ms, 1400ms}) {
    later(gap);
    send(peer(), kShort);
    ASSERT_TRUE(leg(1).answering) << "not yet 3 s since it sent and heard nothing";
  }
  // This gap alone is longer than 3 s, but the silence began 2.9 s before it and is 6 s long by
  // now, with several datagrams unanswered.
  later(3100ms);
  send(peer(), kShort);
  EXPECT_FALSE(leg(1).answering);
  // One forgiven send and five retries; the seventh datagram is the one that moved.
  EXPECT_EQ(way->sent.size(), 6u) << "the datagram goes by the other way";

  // One datagram without an answer (an acknowledgement) and a pause: still forgiven.
  mux = Mux::make(clock);
  add("way", PathKind::Direct, true);
  answered(1);
  send(peer(), kShort);
  later(15s);
  send(peer(), kShort);
  later(100ms);
  send(peer(), kShort);
  EXPECT_TRUE(leg(1).answering);

  // Hearing from the peer starts the count anew.
  later(100ms);
  // A short-header packet counts as heard, so the 15 s pause after it is judged afresh and the
  // earlier sends no longer weigh against the way.
  ASSERT_TRUE(mux->inbound(1, wire::Bytes::copy(kShort)));
  later(15s);
  send(peer(), kShort);
  EXPECT_TRUE(leg(1).answering);
}

TEST_F(MuxFixture, HandshakePacketsStayOnOneWayFor3Seconds) {
  auto lan = add("lan", PathKind::Lan, true);
  answered(1);
  send(peer(), kLong);  // by the Lan way, the only one
  // A better way appears while the handshake is on the Lan way. No time passes before the next two
  // sends, so only the header form separates them.
  auto direct = add("direct", PathKind::Direct, true);
  send(peer(), kShort);
  send(peer(), kLong);
  EXPECT_EQ(lan->sent.size(), 2u) << "both long-header packets";
  EXPECT_EQ(direct->sent.size(), 1u) << "the short-header packet";
  EXPECT_EQ(mux->lock()->current, 2) << "the choice stays as made";
  later(3s);
  send(peer(), kLong);
  EXPECT_EQ(direct->sent.size(), 2u) << "after 3 s the normal choice";
}

TEST_F(MuxFixture, InboundDatagramsCarryTheLegsLabelUntilTheHostIsKnown) {
  add("a", PathKind::Direct, false);
  leg(1).probing = true;
  auto item = mux->inbound(1, wire::Bytes::copy(kShort));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->source, label(1)) << "before the peer is set";
  EXPECT_FALSE(mux->inbound(9, wire::Bytes::copy(kShort))) << "no such way";

  answered(1);
  later(1s);
  // The leg keeps its id of 1 and gets another label, so the two sources below can be told apart.
  leg(1).label = label(7);  // a new probe of it
  item = mux->inbound(1, wire::Bytes::copy(kLong));
  EXPECT_EQ(item->source, label(7)) << "a probing leg's handshake packet";
  // A long-header packet from a probing leg may belong to the probe, so it is no sign of life for
  // the connection.
  EXPECT_NE(leg(1).last_heard, clock->now());
  item = mux->inbound(1, wire::Bytes::copy(kShort));
  EXPECT_EQ(item->source, label(1)) << "the peer label";
  EXPECT_EQ(leg(1).last_heard, clock->now());

  // The endpoint reads what the ways handed over.
  EXPECT_TRUE(mux->offer(1, wire::Bytes::copy(kShort)));
  // Two bytes for a four-byte datagram: the rest is dropped, not kept for the next read, which
  // finds nothing.
  std::array<std::uint8_t, 2> small{};
  boost::system::error_code ec;
  auto meta = mux->try_receive(small, ec);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->length, 2u) << "cut to the buffer";
  EXPECT_EQ(meta->stride, 2u);
  EXPECT_EQ(meta->source, label(1));
  EXPECT_FALSE(meta->destination);
  EXPECT_FALSE(mux->try_receive(small, ec));
}

// Takes references, so the caller's Mux, batch and flag must live until the task ends; the test
// runs the io_context dry before they leave scope. The flag shows that the await came back.
boost::asio::awaitable<void> deliver_all(Mux& mux, std::vector<Received>& batch, bool& done) {
  co_await mux.deliver_all(1, batch);
  done = true;
}

TEST_F(MuxFixture, ABatchIsLabelledAsItsDatagramsWouldBeAndARunIsCutOnlyWhereItsLabelChanges) {
  add("a", PathKind::Direct, false);
  answered(1);
  leg(1).label = label(7);
  // A coalesced run of 4-byte packets, the last shorter: two handshake
  // packets, then short-header ones; then a lone datagram.
  const std::vector<std::uint8_t> run{0xc0, 1, 2, 3, 0xc0, 4, 5, 6, 0x40, 7, 8, 9, 0x40, 10, 11};
  struct Row {
    const char* name;
    bool probing;
    // Each item the endpoint reads: its label's serial, length and stride.
    std::vector<std::array<std::size_t, 3>> items;
  };
  // The run is 4 + 4 + 4 + 3 = 15 bytes. On a probing leg its 8 handshake bytes keep label 7 and
  // the other 7 bytes get the peer's label 1, so it is cut once. On an answering leg all of it
  // gets label 1 and it stays whole. The lone datagram is read with its own length as stride.
  const Row rows[] = {
      {"a probing leg", true, {{7, 8, 4}, {1, 7, 4}, {1, 4, 4}}},
      {"an answering leg", false, {{1, 15, 4}, {1, 4, 4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    leg(1).probing = row.probing;
    // Moves the clock on, so that last_heard can equal now only if this row's batch set it.
    later(1s);
    // The second number is the stride: 4 for the coalesced run, 0 for a datagram on its own.
    std::vector<Received> batch{{wire::Bytes::copy(run), 4}, {wire::Bytes::copy(kShort), 0}};
    bool done = false;
    async::spawn(async::Runtime(io.get_executor(), clock), deliver_all(*mux, batch, done));
    // The io_context stops once it runs out of work, and without a restart the next row's run()
    // would return at once with the task not started.
    io.restart();
    io.run();
    ASSERT_TRUE(done);
    EXPECT_EQ(leg(1).last_heard, clock->now()) << "its short-header packets were heard";
    std::vector<std::uint8_t> read;
    for (const auto& [serial, length, stride] : row.items) {
      wire::Bytes lent;
      boost::system::error_code ec;
      auto meta = mux->try_lend(lent, ec);
      ASSERT_TRUE(meta);
      EXPECT_EQ(meta->source, label(static_cast<std::uint16_t>(serial)));
      EXPECT_EQ(meta->length, length);
      EXPECT_EQ(meta->stride, stride);
      read.insert(read.end(), lent.begin(), lent.end());
    }
    std::vector<std::uint8_t> sent = run;
    sent.insert(sent.end(), kShort.begin(), kShort.end());
    EXPECT_EQ(read, sent) << "in order, nothing copied out or lost";
    wire::Bytes none;
    boost::system::error_code ec;
    // No item is left over, so the rows list everything the batch turned into.
    EXPECT_FALSE(mux->try_lend(none, ec));
  }
}

TEST_F(MuxFixture, AfterTheWayInUseIsTakenOutTheBestAnsweringOneCarries) {
  brimlock::log::Capture log;
  add("a", PathKind::Direct, true);
  auto b = add("b", PathKind::Punched, true);
  answered(1);
  mux->remove(1);
  EXPECT_NE(log.text().find("took out the way by a, Direct"), std::string::npos);
  send(peer(), kShort);
  EXPECT_EQ(b->sent.size(), 1u);
  EXPECT_NE(log.text().find("connections go by b now, Punched"), std::string::npos);
  // Way 2 is the last one and is taken out as well. The send after it has no leg to go by, yet
  // try_send still reports no failure, as send() checks.
  leg(2).answering = false;
  mux->remove(2);
  send(peer(), kShort);  // no way at all: dropped
  EXPECT_EQ(b->sent.size(), 1u);
}

}  // namespace
}  // namespace brimlock_net::transport::paths
