// Two WgPeers in one process, in virtual time: each test hands the
// datagrams one returns to the other by hand, or through a small lossless
// link that keeps each direction in order.
#include "brimlock_net/tailnet/wireguard.hpp"

#include "brimlock_net/async/virtual_clock.hpp"
#include "brimlock_net/tailnet/ip_udp.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

namespace {

using namespace brimlock_net::tailnet;
using namespace brimlock_net::tailnet::wireguard;
using boost::asio::ip::make_address;
using brimlock::Bytes;
using brimlock_net::async::VirtualClock;

const SocketAddr kA{make_address("100.64.0.1"), 41588};
const SocketAddr kB{make_address("100.64.0.2"), 5988};

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The UDP payload inside a received data message, as text.
std::string payload_of(const Received& r) {
  if (!r.inner) return "<none>";
  if (r.inner->empty()) return "<keep-alive>";
  const auto inner = ip_udp::parse_udp_packet(*r.inner);
  if (!std::holds_alternative<ip_udp::Udp>(inner)) return "<not udp>";
  const auto& p = std::get<ip_udp::Udp>(inner).payload;
  return std::string(p.begin(), p.end());
}

struct Pair {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  brimlock_net::async::Instant start = clock->now();
  // The wall clock moves with the virtual one, from a fixed date.
  std::chrono::system_clock::time_point epoch{std::chrono::seconds(1'800'000'000)};
  WallClock wall = [this] {
    return epoch + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock->now() - start);
  };
  keys::PrivateKey ka = keys::PrivateKey::generate();
  keys::PrivateKey kb = keys::PrivateKey::generate();
  WgPeer a{ka, kb.public_key(), clock, wall};
  WgPeer b{kb, ka.public_key(), clock, wall};

  void advance(std::chrono::milliseconds d) { clock->set(clock->now() + d); }

  static std::vector<Bytes> send(WgPeer& from, std::string_view payload) {
    const auto p = text(payload);
    auto out = from.encrypt({}, p.size() + ip_udp::kIpv4UdpHeader, kA, kB, p);
    EXPECT_TRUE(out) << out.error().message();
    return out ? std::move(*out) : std::vector<Bytes>{};
  }
  static Received deliver(WgPeer& to, const Bytes& message) {
    auto got = to.receive(message);
    EXPECT_TRUE(got) << got.error().message();
    return got ? std::move(*got) : Received{};
  }
  // A's first send, answered: both sides hold the session, B's confirmed by
  // the data that completes it.
  void establish() {
    const auto init = send(a, "first");
    ASSERT_EQ(init.size(), 1u);
    const auto response = deliver(b, init[0]);
    ASSERT_EQ(response.outgoing.size(), 1u);
    const auto data = deliver(a, response.outgoing[0]);
    ASSERT_EQ(data.outgoing.size(), 1u);
    ASSERT_EQ(payload_of(deliver(b, data.outgoing[0])), "first");
  }
};

std::expected<Received, Error> refusal_of(WgPeer& peer, const Bytes& message) {
  return peer.receive(message);
}

TEST(TailnetWireGuard, HandshakeCarriesTheQueuedPacket) {
  Pair p;
  const auto init = Pair::send(p.a, "hello");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].size(), kInitiationSize);
  EXPECT_EQ(init[0][0], kInitiationType);
  EXPECT_EQ(p.a.queued(), 1u);
  EXPECT_EQ(initiation_sender_key(p.kb, init[0]), p.ka.public_key());
  EXPECT_EQ(initiation_sender_key(p.ka, init[0]), std::nullopt);  // not for A

  const auto response = Pair::deliver(p.b, init[0]);
  EXPECT_FALSE(response.inner);
  ASSERT_EQ(response.outgoing.size(), 1u);
  EXPECT_EQ(response.outgoing[0].size(), kResponseSize);
  EXPECT_EQ(receiver_index(response.outgoing[0]), p.a.pending_index());
  // Where the routing finds each side's slot: the pending index, the waiting session.
  EXPECT_TRUE(p.a.owns_index(*p.a.pending_index()));
  EXPECT_TRUE(p.b.owns_index(p.b.next()->local_index()));
  EXPECT_FALSE(p.b.owns_index(*p.a.pending_index() + 1));
  // B answered: its session waits until A uses it.
  EXPECT_EQ(p.b.current(), nullptr);
  ASSERT_NE(p.b.next(), nullptr);

  const auto data = Pair::deliver(p.a, response.outgoing[0]);
  ASSERT_EQ(data.outgoing.size(), 1u);
  EXPECT_EQ(p.a.queued(), 0u);
  EXPECT_EQ(p.a.pending_index(), std::nullopt);
  // 16-byte header, 28 + 5 bytes padded to 48, the tag.
  EXPECT_EQ(data.outgoing[0].size(), 16u + 48 + 16);
  EXPECT_EQ(receiver_index(data.outgoing[0]), p.b.next()->local_index());

  EXPECT_EQ(payload_of(Pair::deliver(p.b, data.outgoing[0])), "hello");
  ASSERT_NE(p.b.current(), nullptr);
  EXPECT_TRUE(p.b.current()->confirmed());
  EXPECT_EQ(p.b.next(), nullptr);

  // Both ways now, with no handshake.
  const auto back = Pair::send(p.b, "world");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(payload_of(Pair::deliver(p.a, back[0])), "world");

  // A 1-byte inner packet is a 48-byte message.
  const auto one = p.a.encrypt_packet(Bytes{0x45});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].size(), 48u);
}

TEST(TailnetWireGuard, CompletedHandshakeWithNothingQueuedSendsOneKeepAlive) {
  Pair p;
  const auto init = p.a.initiate({});
  ASSERT_TRUE(init);
  const auto response = Pair::deliver(p.b, *init);
  const auto done = Pair::deliver(p.a, response.outgoing.at(0));
  ASSERT_EQ(done.outgoing.size(), 1u);
  EXPECT_EQ(done.outgoing[0].size(), kKeepAliveSize);
  EXPECT_EQ(payload_of(Pair::deliver(p.b, done.outgoing[0])), "<keep-alive>");
}

TEST(TailnetWireGuard, PrefixGoesInFrontOfDataAndInitiation) {
  Pair p;
  const Bytes prefix(8, 0x77);
  const auto out = p.a.encrypt(prefix, 28 + 2, kA, kB, text("hi"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  ASSERT_EQ((*out)[0].size(), 8 + kInitiationSize);
  EXPECT_EQ(Bytes((*out)[0].begin(), (*out)[0].begin() + 8), prefix);
  // MAC1 covers the message alone, so B takes it without the prefix.
  const auto response = Pair::deliver(p.b, Bytes((*out)[0].begin() + 8, (*out)[0].end()));
  Pair::deliver(p.a, response.outgoing.at(0));
  const auto data = p.a.encrypt(prefix, 28 + 2, kA, kB, text("hi"));
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 1u);
  EXPECT_EQ(Bytes((*data)[0].begin(), (*data)[0].begin() + 8), prefix);
  // The queued "hi" went out unprefixed when the handshake completed; this one is sealed at once.
  const Bytes message((*data)[0].begin() + 8, (*data)[0].end());
  EXPECT_EQ(message.size(), 16u + 32 + 16);
  EXPECT_EQ(message[0], kDataType);
}

TEST(TailnetWireGuard, ReplayWindow) {
  const keys::Key32 key{1, 2, 3};
  const auto now = std::chrono::steady_clock::now();
  WgSession sender(1, 2, key, key, true, now);
  WgSession receiver(2, 1, key, key, true, now);
  std::vector<Bytes> sealed;
  for (int i = 0; i <= 400; ++i) sealed.push_back(*sender.seal_data(text("x")));
  const auto open = [&](std::uint64_t counter) {
    return receiver.open_data(counter, std::span(sealed[counter]).subspan(16));
  };
  const struct {
    std::uint64_t counter;
    bool accepted;
  } steps[] = {
      {0, true},     // counter 0 on a fresh session
      {0, false},    // the same again
      {130, true},   // highest 130
      {3, true},     // highest - 127: inside the window
      {3, false},    // once only
      {2, false},    // highest - 128: outside
      {129, true},   // just below the highest
      {130, false},  // the highest itself again
      {131, true},   // one above
  };
  for (const auto& s : steps) {
    const auto got = open(s.counter);
    EXPECT_EQ(got.has_value(), s.accepted) << s.counter;
    if (!s.accepted && !got) {
      EXPECT_EQ(got.error().text(), "replayed WireGuard data packet") << s.counter;
    }
  }
  // 200 above the highest clears the window except bit 0.
  ASSERT_TRUE(open(331));
  EXPECT_EQ(receiver.window().highest(), 331u);
  EXPECT_TRUE(receiver.window().has(0));
  for (unsigned i = 1; i < 128; ++i) EXPECT_FALSE(receiver.window().has(i)) << i;
  EXPECT_TRUE(open(330));  // not seen before, inside the new window

  // A message that fails to open leaves the window as it was.
  Bytes bad = sealed[332];
  bad.back() ^= 1;
  const auto refused = receiver.open_data(332, std::span(bad).subspan(16));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "AEAD authentication failed");
  EXPECT_EQ(receiver.window().highest(), 331u);
  EXPECT_TRUE(open(332));
}

TEST(TailnetWireGuard, RefusedMessages) {
  Pair p;
  p.establish();
  const auto data = Pair::send(p.a, "data").at(0);
  auto reserved = data;
  reserved[2] = 1;
  auto unknown = data;
  unknown[4] ^= 0xff;
  Bytes cookie(64, 0);
  cookie[0] = 3;
  Bytes zeros(kResponseSize, 0);
  zeros[0] = kResponseType;

  // A fresh initiation from A, and copies of it made wrong in one way each.
  const Bytes init = *p.a.initiate({});
  auto bad_mac1 = init;
  bad_mac1[120] ^= 1;
  auto init_reserved = init;
  init_reserved[1] = 1;
  const keys::PrivateKey stranger = keys::PrivateKey::generate();
  WgPeer third(stranger, p.kb.public_key(), p.clock, p.wall);
  const Bytes foreign = *third.initiate({});

  const struct {
    const char* name;
    Bytes message;
    Error::Kind kind;
    std::string text;
  } cases[] = {
      {"3 bytes", Bytes{4, 0, 0}, Error::Kind::Protocol, "short WireGuard packet"},
      {"a cookie reply", cookie, Error::Kind::Protocol, "unsupported WireGuard packet type 3"},
      {"type 9", Bytes{9, 0, 0, 0}, Error::Kind::Protocol, "unsupported WireGuard packet type 9"},
      {"data with a reserved byte", reserved, Error::Kind::Protocol, "malformed WireGuard data packet"},
      {"data of 31 bytes", Bytes(data.begin(), data.begin() + 31), Error::Kind::Protocol,
       "malformed WireGuard data packet"},
      {"data for no session", unknown, Error::Kind::Protocol, "unknown WireGuard receiver index"},
      {"an initiation of 147 bytes", Bytes(init.begin(), init.end() - 1), Error::Kind::Protocol,
       "malformed WireGuard handshake packet"},
      {"an initiation with a reserved byte", init_reserved, Error::Kind::Protocol,
       "malformed WireGuard handshake packet"},
      {"an initiation with a wrong MAC1", bad_mac1, Error::Kind::Crypto, "WireGuard MAC1 mismatch"},
      {"an initiation from another key", foreign, Error::Kind::Crypto, "WireGuard initiation static key mismatch"},
      {"a response of zeros", zeros, Error::Kind::Crypto, "WireGuard MAC1 mismatch"},
  };
  for (const auto& c : cases) {
    const auto got = refusal_of(p.b, c.message);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
  }
  // None of it cost the session anything.
  EXPECT_EQ(payload_of(Pair::deliver(p.b, data)), "data");

  // The wrong MAC1 was refused before the stamp was read: the genuine
  // initiation, with MAC2 bytes not zero, is taken; the same one again is not.
  auto mac2 = init;
  mac2[140] = 0xaa;
  const auto answered = p.b.receive(mac2);
  ASSERT_TRUE(answered) << answered.error().message();
  const auto replayed = p.b.receive(init);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().text(), "replayed WireGuard initiation timestamp");

  // A response for another index, with a valid MAC1.
  Bytes response = answered->outgoing.at(0);
  response[8] ^= 1;
  std::copy_n(keys::blake2s_mac16(mac1_key(p.ka.public_key()), std::span(response).first(60)).begin(), 16,
              response.begin() + 60);
  const auto stray = p.a.receive(response);
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().text(), "WireGuard response receiver index unknown");

  // A response whose tag does not open leaves the handshake pending.
  response = answered->outgoing.at(0);
  response[50] ^= 1;
  std::copy_n(keys::blake2s_mac16(mac1_key(p.ka.public_key()), std::span(response).first(60)).begin(), 16,
              response.begin() + 60);
  const auto forged = p.a.receive(response);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().text(), "AEAD authentication failed");
  ASSERT_TRUE(p.a.pending_index());
  EXPECT_TRUE(p.a.receive(answered->outgoing.at(0)));
}

TEST(TailnetWireGuard, StampsOnlyIncrease) {
  using std::chrono::system_clock;
  const auto at = [](std::int64_t s, std::int64_t ns) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(s) + std::chrono::nanoseconds(ns)));
  };
  const auto stamp = [](std::uint64_t label, std::uint32_t ns) {
    Stamp s{};
    brimlock::store_be64(s.data(), label);
    brimlock::store_be32(s.data() + 8, ns);
    return s;
  };
  constexpr std::uint64_t base = 0x400000000000000A;
  const struct {
    const char* name;
    system_clock::time_point now;
    Stamp last, expected;
  } cases[] = {
      {"rounded down to 256 ns", at(1000, 1000), Stamp{}, stamp(base + 1000, 768)},
      {"the same 256 ns again", at(1000, 1000), stamp(base + 1000, 768), stamp(base + 1000, 1024)},
      {"a clock stepped back", at(900, 0), stamp(base + 1000, 768), stamp(base + 1000, 1024)},
      {"the end of a second", at(900, 0), stamp(base + 1000, 999'999'000), stamp(base + 1001, 0)},
      {"before the epoch", at(-5, 0), Stamp{}, stamp(base, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(next_stamp(c.now, c.last), c.expected) << c.name;

  // Two initiations built in the same instant carry stamps 256 ns apart.
  Pair p;
  ASSERT_TRUE(p.a.initiate({}));
  const Stamp first = p.a.last_sent_stamp();
  ASSERT_TRUE(p.a.initiate({}));
  EXPECT_EQ(brimlock::load_be64(p.a.last_sent_stamp().data()), brimlock::load_be64(first.data()));
  EXPECT_EQ(brimlock::load_be32(p.a.last_sent_stamp().data() + 8), brimlock::load_be32(first.data() + 8) + 256);
}

TEST(TailnetWireGuard, QueueKeepsTheNewest64) {
  Pair p;
  std::vector<Bytes> initiations;
  for (int i = 0; i < 65; ++i) {
    auto out = Pair::send(p.a, "packet " + std::to_string(i));
    for (auto& m : out) initiations.push_back(std::move(m));
  }
  // One handshake: the sends after the first found it pending.
  ASSERT_EQ(initiations.size(), 1u);
  EXPECT_EQ(p.a.queued(), 64u);
  const auto response = Pair::deliver(p.b, initiations[0]);
  const auto drained = Pair::deliver(p.a, response.outgoing.at(0));
  ASSERT_EQ(drained.outgoing.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(payload_of(Pair::deliver(p.b, drained.outgoing[i])), "packet " + std::to_string(i + 1));
  }
}

TEST(TailnetWireGuard, RekeyAfter120sAndRepeatAfter5s) {
  Pair p;
  p.establish();
  p.advance(std::chrono::seconds(119));
  EXPECT_EQ(Pair::send(p.a, "young").size(), 1u);
  p.advance(std::chrono::seconds(1));
  const auto rekey = Pair::send(p.a, "old");
  ASSERT_EQ(rekey.size(), 2u);
  EXPECT_EQ(rekey[0][0], kDataType);
  EXPECT_EQ(rekey[1][0], kInitiationType);
  const auto first_index = p.a.pending_index();
  p.advance(std::chrono::seconds(4));
  EXPECT_EQ(Pair::send(p.a, "waiting").size(), 1u);
  p.advance(std::chrono::seconds(1));
  const auto repeat = Pair::send(p.a, "again");
  ASSERT_EQ(repeat.size(), 2u);
  EXPECT_EQ(repeat[1][0], kInitiationType);
  EXPECT_NE(p.a.pending_index(), first_index);
  // The data went on the old session all along.
  for (const auto& m : {rekey[0], repeat[0]}) EXPECT_TRUE(p.b.receive(m));
}

TEST(TailnetWireGuard, PreviousSessionStillReceives) {
  Pair p;
  p.establish();
  // B seals two messages on the first session before any rekey.
  const auto old1 = Pair::send(p.b, "old 1").at(0);
  const auto old2 = Pair::send(p.b, "old 2").at(0);

  const auto rekey = [&] {
    p.advance(std::chrono::seconds(120));
    const auto out = Pair::send(p.a, "rekey");
    ASSERT_EQ(out.size(), 2u);
    Pair::deliver(p.b, out[0]);
    const auto response = Pair::deliver(p.b, out[1]);
    const auto keep_alive = Pair::deliver(p.a, response.outgoing.at(0));
    ASSERT_EQ(keep_alive.outgoing.size(), 1u);
    Pair::deliver(p.b, keep_alive.outgoing[0]);
  };
  rekey();
  EXPECT_EQ(payload_of(Pair::deliver(p.a, old1)), "old 1");
  EXPECT_EQ(payload_of(Pair::deliver(p.a, Pair::send(p.b, "new").at(0))), "new");
  rekey();
  const auto gone = p.a.receive(old2);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "unknown WireGuard receiver index");
}

TEST(TailnetWireGuard, ResponderWaitsForThePeersFirstData) {
  Pair p;
  const auto init = Pair::send(p.a, "from a");
  const auto response = Pair::deliver(p.b, init.at(0));
  // B has answered and holds no session it may send on: it queues, and
  // starts no handshake of its own so soon after answering.
  EXPECT_TRUE(Pair::send(p.b, "from b").empty());
  EXPECT_EQ(p.b.queued(), 1u);
  const auto data = Pair::deliver(p.a, response.outgoing.at(0));
  const auto got = Pair::deliver(p.b, data.outgoing.at(0));
  EXPECT_EQ(payload_of(got), "from a");
  // A's data confirmed the session and sent B's queue on it.
  ASSERT_EQ(got.outgoing.size(), 1u);
  EXPECT_EQ(payload_of(Pair::deliver(p.a, got.outgoing[0])), "from b");

  // When the answer is lost, B's own handshake starts 5 s after it answered.
  Pair q;
  Pair::deliver(q.b, Pair::send(q.a, "x").at(0));
  q.advance(std::chrono::milliseconds(4999));
  EXPECT_TRUE(Pair::send(q.b, "y").empty());
  q.advance(std::chrono::milliseconds(1));
  const auto own = Pair::send(q.b, "z");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0][0], kInitiationType);
}

// Both directions in flight at once, each in order; what a side refuses or
// never receives is lost.
struct Link {
  Pair& p;
  std::deque<Bytes> to_a, to_b;
  std::map<std::string, int> received;
  int refused = 0;

  void send(WgPeer& from, const std::string& payload) {
    for (auto& m : Pair::send(from, payload)) (&from == &p.a ? to_b : to_a).push_back(std::move(m));
  }
  // One message each way, if any, with the replies queued behind.
  bool step() {
    bool moved = false;
    for (auto* side : {&p.b, &p.a}) {
      auto& queue = side == &p.b ? to_b : to_a;
      if (queue.empty()) continue;
      const Bytes m = std::move(queue.front());
      queue.pop_front();
      moved = true;
      auto got = side->receive(m);
      if (!got) {
        ++refused;
        continue;
      }
      if (got->inner && !got->inner->empty()) ++received[payload_of(*got)];
      for (auto& reply : got->outgoing) (side == &p.a ? to_b : to_a).push_back(std::move(reply));
    }
    return moved;
  }
};

TEST(TailnetWireGuard, SimultaneousInitiationsAndRekeysLoseNothing) {
  Pair p;
  Link link{p, {}, {}, {}, 0};
  int sent = 0;
  const auto both_send = [&] {
    link.send(p.a, "a" + std::to_string(sent));
    link.send(p.b, "b" + std::to_string(sent));
    ++sent;
  };
  // Both start with nothing and send at once: two initiations cross.
  both_send();
  for (int round = 0; round < 6; ++round) {
    // Streaming both ways while the handshakes cross, then quiet.
    for (int i = 0; i < 20; ++i) {
      both_send();
      link.step();
      p.advance(std::chrono::milliseconds(10));
    }
    while (link.step()) {
    }
    // Every session is due at once on both sides: the next sends cross
    // initiations again.
    p.advance(std::chrono::seconds(121));
    both_send();
  }
  while (link.step()) {
  }
  EXPECT_EQ(link.refused, 0);
  for (int i = 0; i < sent; ++i) {
    EXPECT_EQ(link.received["a" + std::to_string(i)], 1) << "a" << i;
    EXPECT_EQ(link.received["b" + std::to_string(i)], 1) << "b" << i;
  }
}

}  // namespace
