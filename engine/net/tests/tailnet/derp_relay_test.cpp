// The relay client against our test relay on loopback, in virtual time: the
// handshake, packets between two clients, pings, the preferred note, the
// silence and greeting bounds, and the faults a relay can show; and where a
// node is reached, as a table.
#include "brimlock_net/tailnet/derp_client.hpp"

#include "engine_testing/runtime.hpp"
#include "support/derp_relay.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
using namespace std::chrono_literals;
using brimlock_net::tailnet::testing::DerpRelay;

// One relay client as a test holds it. The handle is null until Fixture::connect() fills it in, so
// nothing may use it before that call. Each Client makes its own key, which is how the relay's
// records tell two of them apart.
struct Client {
  keys::PrivateKey key = keys::PrivateKey::generate();
  async::QueueReceiver<derp::DerpEvent> events;
  std::shared_ptr<derp::DerpHandle> handle;
  // The relay's records carry a client's public key as hex. This is the text they are matched
  // against, and also the address relay.send() takes.
  std::string hex() const { return brimlock::to_hex(key.public_key()); }
};

// Two clocks meet here. until() bounds its waits by the real steady clock, since the relay runs in
// another process, while the tests move the client's timers with polled.advance().
struct Fixture {
  brimlock::testing::PolledRuntime polled;

  // Settles in real time until `done` (the relay is another process).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + within;
    // The condition is asked before the clock, so one that already holds succeeds whatever the
    // bound. The clock is looked at between settles, so a wait may overrun the bound by one step.
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      polled.settle(5ms);
    }
    return true;
  }

  void connect(Client& c, const derp::DerpRegion& region, bool preferred = false) {
    // The sending end moves into the connection and the fixture keeps no copy; the client holds
    // the receiving end.
    auto [tx, rx] = async::make_queue<derp::DerpEvent>(256);
    c.events = std::move(rx);
    c.handle = derp::spawn_connection(region, c.key, preferred, std::move(tx));
  }

  // Waits until the relay has the client connected.
  bool connected(const DerpRelay& relay, const Client& c) {
    return until([&] {
      for (const auto& r : relay.records("connected"))
        if (r.at("key").as_string() == c.hex()) return true;
      return false;
    });
  }

  std::optional<derp::DerpEvent> next_event(Client& c, std::chrono::milliseconds within = 10s) {
    std::optional<derp::DerpEvent> got;
    // The lambda stores each attempt in got, so the wait stops at the first event and later ones
    // stay queued. After a timeout the last attempt has left got empty, which is why until()'s own
    // answer can be dropped.
    until([&] { return (got = c.events.try_receive()).has_value(); }, within);
    return got;
  }

  // Judges the very next event: a packet still queued ahead of DerpClosed makes this false, so a
  // test must read expected packets first. The handle has to agree with the event.
  bool closed(Client& c, std::chrono::milliseconds within = 10s) {
    auto event = next_event(c, within);
    return event && std::holds_alternative<derp::DerpClosed>(*event) && c.handle->is_closed();
  }
};

// Keeps the order of the relay's records, so a caller can index the first or second frame of a
// type. Records pile up over a test, so counts are totals and not news since the last call.
std::vector<boost::json::object> frames_from(const DerpRelay& relay, const Client& c, int type) {
  std::vector<boost::json::object> out;
  for (auto& r : relay.records("frame"))
    if (r.at("from").as_string() == c.hex() && r.at("type").to_number<int>() == type) out.push_back(r);
  return out;
}

TEST(DerpRelay, HandshakePacketsPingsAndThePreferredNote) {
  Fixture f;
  DerpRelay relay;
  ASSERT_TRUE(relay.started());
  Client a, b;
  f.connect(a, relay.region(), true);
  f.connect(b, relay.region(), false);
  ASSERT_TRUE(f.connected(relay, a));
  ASSERT_TRUE(f.connected(relay, b));

  const auto heads = relay.records("head");
  ASSERT_FALSE(heads.empty());
  // Compared as a whole array, so an added, missing or reordered header line fails too.
  const boost::json::array want{"GET /derp HTTP/1.1", "Host: derp.test", "Upgrade: DERP", "Connection: Upgrade",
                                "Content-Length: 0"};
  EXPECT_EQ(heads[0].at("lines").as_array(), want);
  for (const auto& info : relay.records("client_info")) {
    EXPECT_EQ(info.at("json").as_string(), R"({"version":2,"CanAckPings":true})");
    // The JSON above is 32 bytes. With the 32-byte public key, the 24-byte nonce and the box's
    // 16-byte tag that makes 32 + 24 + 16 + 32 = 104.
    EXPECT_EQ(info.at("size").to_number<int>(), 104);
  }

  // A to B through the relay, as a slice of the frame.
  ASSERT_TRUE(a.handle->send(b.key.public_key(), {1, 2, 3}));
  auto got = f.next_event(b);
  ASSERT_TRUE(got && std::holds_alternative<derp::DerpPacket>(*got));
  const auto& packet = std::get<derp::DerpPacket>(*got);
  EXPECT_EQ(packet.region, 7);
  EXPECT_EQ(packet.source, a.key.public_key());
  EXPECT_EQ(brimlock::Bytes(packet.payload.span().begin(), packet.payload.span().end()), (brimlock::Bytes{1, 2, 3}));

  // Only the preferred one announced itself; a later note goes as asked.
  EXPECT_TRUE(f.until([&] { return frames_from(relay, a, 0x07).size() == 1; }));
  EXPECT_EQ(frames_from(relay, a, 0x07)[0].at("hex").as_string(), "01");
  // By now b has connected and been handed a packet, so its missing note is not merely a late one.
  EXPECT_TRUE(frames_from(relay, b, 0x07).empty());
  a.handle->note_preferred(false);
  // Two in total: the note from the handshake at index 0 and this one at index 1.
  EXPECT_TRUE(f.until([&] { return frames_from(relay, a, 0x07).size() == 2; }));
  EXPECT_EQ(frames_from(relay, a, 0x07)[1].at("hex").as_string(), "00");

  // Pings of 8 bytes are answered with the same bytes; 7 and 9 are not.
  relay.send(a.hex(), {boost::json::object{{"type", 0x12}, {"hex", "01020304050607"}},
                       boost::json::object{{"type", 0x12}, {"hex", "010203040506070809"}},
                       boost::json::object{{"type", 0x12}, {"hex", "1122334455667788"}}});
  // The 8-byte ping went last, so its pong shows that the client had already passed the other two.
  // The settle after it gives a stray pong time to be recorded before they are counted.
  ASSERT_TRUE(f.until([&] { return !frames_from(relay, a, 0x13).empty(); }));
  f.polled.settle(50ms);
  const auto pongs = frames_from(relay, a, 0x13);
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0].at("hex").as_string(), "1122334455667788");
}

TEST(DerpRelay, SilenceEndsTheConnectionAfter130Seconds) {
  Fixture f;
  DerpRelay relay;
  ASSERT_TRUE(relay.started());
  Client a;
  f.connect(a, relay.region());
  ASSERT_TRUE(f.connected(relay, a));
  // One second short of the bound, in virtual time.
  f.polled.advance(129s);
  EXPECT_FALSE(a.handle->is_closed());
  // A frame starts the bound afresh.
  relay.send(a.hex(), {boost::json::object{{"type", 0x05}, {"hex", std::string(64, 'b')}}});
  // Waiting for the packet proves the client has read the frame before time moves on. The 64 hex
  // digits are a 32-byte source key with no payload, which still counts as a packet.
  const auto read = f.next_event(a);
  ASSERT_TRUE(read && std::holds_alternative<derp::DerpPacket>(*read));
  // That makes 258 seconds since connecting but 129 since the frame, so an open connection shows
  // the bound restarted. The 2 seconds below bring it to 131.
  f.polled.advance(129s);
  EXPECT_FALSE(a.handle->is_closed());
  f.polled.advance(2s);
  EXPECT_TRUE(f.closed(a));
}

TEST(DerpRelay, ARelaySilentAfterTlsIsLeftAfterTenSeconds) {
  Fixture f;
  DerpRelay relay(boost::json::object{{"silent", true}});
  ASSERT_TRUE(relay.started());
  Client a;
  f.connect(a, relay.region());
  // The relay's record of falling silent is the cue to start moving time; advancing sooner could
  // run the clock before the client has got that far.
  ASSERT_TRUE(f.until([&] { return !relay.records("silent").empty(); }));
  f.polled.advance(9s);
  EXPECT_FALSE(a.handle->is_closed());
  f.polled.advance(1s);
  EXPECT_TRUE(f.closed(a));
}

// The script goes to the relay's constructor and sets what it does differently. connects tells
// whether the client must end up connected or closed.
struct FaultCase {
  const char* name;
  boost::json::object script;
  bool connects;
};

TEST(DerpRelay, WhatTheHandshakeAcceptsAndRefuses) {
  // Lengths here are minimums, not exact sizes: a ServerKey of 41 bytes passes and one of 39 does
  // not. A missing Upgrade header passes, but one that is present must name DERP in some letter
  // case. A ServerInfo too short to hold a box is skipped, while a longer one has to open.
  const FaultCase cases[] = {
      {"a 101 without an Upgrade header", {{"upgrade_header", nullptr}}, true},
      {"an Upgrade of derp in lower case", {{"upgrade_header", "derp"}}, true},
      {"an Upgrade of websocket", {{"upgrade_header", "websocket"}}, false},
      {"status 200", {{"upgrade_status", 200}, {"upgrade_body", "go away"}}, false},
      {"a ServerKey of 39 bytes", {{"server_key_len", 39}}, false},
      {"a ServerKey of 41 bytes", {{"server_key_len", 41}}, true},
      {"a greeting of another type", {{"server_key_type", 2}}, false},
      {"a ServerInfo under 40 bytes, not opened", {{"server_info", "short"}}, true},
      {"a ServerInfo box that does not open", {{"server_info", "garbage"}}, false},
      {"a ServerInfo of another type", {{"server_info_type", 4}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture and relay for each row, so no record or event of one case can satisfy the
    // next.
    Fixture f;
    DerpRelay relay(c.script);
    ASSERT_TRUE(relay.started());
    Client a;
    f.connect(a, relay.region());
    if (c.connects) {
      EXPECT_TRUE(f.connected(relay, a));
      EXPECT_FALSE(a.handle->is_closed());
    } else {
      EXPECT_TRUE(f.closed(a));
    }
  }
}

TEST(DerpRelay, NodesAreTriedInOrder) {
  Fixture f;
  DerpRelay relay;
  ASSERT_TRUE(relay.started());
  // No address at all, then a pin of the wrong length, then the relay.
  derp::DerpRegion region = relay.region();
  // Left as constructed, with neither host nor address, so there is nothing to dial.
  derp::DerpNode nowhere;
  derp::DerpNode short_pin = relay.node();
  // Four digits after the prefix, where the full pin in the dial table below has 64.
  short_pin.cert_name = "sha256-raw:abcd";
  derp::DerpNode stun = relay.node();
  stun.stun_only = true;
  stun.derp_port = 9;
  // The usable node comes last, so connecting shows that the failures before it did not end the
  // search.
  region.nodes = {nowhere, short_pin, stun, relay.node()};
  Client a;
  f.connect(a, region);
  EXPECT_TRUE(f.connected(relay, a));
  // short_pin carries the relay's own address, so a single request head shows it was given up
  // before any HTTP was sent.
  EXPECT_EQ(relay.records("head").size(), 1u);

  // A region of STUN-only nodes ends at once without trying any.
  derp::DerpRegion only_stun = relay.region(9);
  only_stun.nodes = {stun};
  Client b;
  f.connect(b, only_stun);
  EXPECT_TRUE(f.closed(b, 1s));
  // The count has not moved, so b sent the relay no request.
  EXPECT_EQ(relay.records("head").size(), 1u);
}

struct FrameCase {
  const char* name;
  boost::json::array frames;
  // When false, the next event must be DerpClosed and packet is not looked at.
  bool stays;
  std::optional<std::size_t> packet;  // the packet size delivered after them
};

TEST(DerpRelay, WhatTheReadLoopTakes) {
  // 64 hex digits are the 32-byte source key that opens a RecvPacket: peer + "0102" has a 2-byte
  // payload, and peer.substr(2) drops one byte to leave 31.
  const std::string peer(64, 'a');
  // An ignored frame gives no event, so those rows end with a good packet whose size proves the
  // loop read on: 31 bytes and then one with "09" must yield 1. The largest frame taken is 0x40000
  // bytes. The row above that sends just 16 bytes of body, so the announced length alone must end
  // the connection.
  const FrameCase cases[] = {
      {"a frame of 0x40000 bytes is read whole",
       {boost::json::object{{"type", 0x06}, {"len", 0x40000}},
        boost::json::object{{"type", 0x05}, {"hex", peer + "0102"}}},
       true,
       2},
      {"a frame announcing 0x40001 bytes ends the connection",
       {boost::json::object{{"type", 0x06}, {"announce", 0x40001}, {"len", 16}}},
       false,
       std::nullopt},
      {"a RecvPacket of exactly 32 bytes delivers an empty packet",
       {boost::json::object{{"type", 0x05}, {"hex", peer}}},
       true,
       0},
      {"a RecvPacket of 31 bytes is ignored",
       {boost::json::object{{"type", 0x05}, {"hex", peer.substr(2)}},
        boost::json::object{{"type", 0x05}, {"hex", peer + "09"}}},
       true,
       1},
      {"frames of other types are ignored",
       {boost::json::object{{"type", 0x08}, {"len", 33}}, boost::json::object{{"type", 0x14}, {"len", 4}},
        boost::json::object{{"type", 0x05}, {"hex", peer + "0909"}}},
       true,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    DerpRelay relay;
    ASSERT_TRUE(relay.started());
    Client a;
    f.connect(a, relay.region());
    ASSERT_TRUE(f.connected(relay, a));
    relay.send(a.hex(), c.frames);
    auto event = f.next_event(a);
    ASSERT_TRUE(event);
    if (!c.stays) {
      EXPECT_TRUE(std::holds_alternative<derp::DerpClosed>(*event));
      EXPECT_TRUE(a.handle->is_closed());
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<derp::DerpPacket>(*event));
    EXPECT_EQ(std::get<derp::DerpPacket>(*event).payload.size(), *c.packet);
    EXPECT_FALSE(a.handle->is_closed());
  }
}

TEST(DerpRelay, ReleasingTheLastHandleEndsTheConnection) {
  Fixture f;
  DerpRelay relay;
  ASSERT_TRUE(relay.started());
  Client a;
  f.connect(a, relay.region());
  ASSERT_TRUE(f.connected(relay, a));
  // The test holds no other copy of the handle. Its event queue stays open, so the end of the
  // connection is watched from the relay's side.
  a.handle.reset();
  EXPECT_TRUE(f.until([&] { return !relay.records("error").empty(); }));
}

// edit changes a copy of the base node, and an empty want means dial_target() must fail.
struct TargetCase {
  const char* name;
  std::function<void(derp::DerpNode&)> edit;
  std::optional<derp::DialTarget> want;
};

TEST(DerpDialTarget, AddressPortAndTlsName) {
  auto base = [] {
    derp::DerpNode n;
    n.host_name = "derp1.example.com";
    n.ipv4 = "192.0.2.1";
    n.ipv6 = "2001:db8::1";
    return n;
  };
  // A DialTarget reads as address, port, TLS name and Host name; no TLS name means plain TCP.
  const TargetCase cases[] = {
      {"IPv4 first, port 443, the host name as TLS name", [](auto&) {},
       derp::DialTarget{"192.0.2.1", 443, "derp1.example.com", "derp1.example.com"}},
      {"IPv4 none: IPv6", [](auto& n) { n.ipv4 = "none"; },
       derp::DialTarget{"2001:db8::1", 443, "derp1.example.com", "derp1.example.com"}},
      {"both absent: the host name",
       [](auto& n) {
         // An empty string and "none" both count as having no address.
         n.ipv4 = "";
         n.ipv6 = "none";
       },
       derp::DialTarget{"derp1.example.com", 443, "derp1.example.com", "derp1.example.com"}},
      {"nothing at all", [](auto& n) { n = derp::DerpNode{}; }, std::nullopt},
      {"no host name: the address names TLS and Host", [](auto& n) { n.host_name.clear(); },
       derp::DialTarget{"192.0.2.1", 443, "192.0.2.1", "192.0.2.1"}},
      {"a certificate name is the TLS name", [](auto& n) { n.cert_name = "relay.example.net"; },
       derp::DialTarget{"192.0.2.1", 443, "relay.example.net", "derp1.example.com"}},
      {"a short certificate name too", [](auto& n) { n.cert_name = "sha256-ra"; },
       derp::DialTarget{"192.0.2.1", 443, "sha256-ra", "derp1.example.com"}},
      {"a pin is no name", [](auto& n) { n.cert_name = "sha256-raw:" + std::string(64, '0'); },
       derp::DialTarget{"192.0.2.1", 443, "derp1.example.com", "derp1.example.com"}},
      {"port 80 with the test flag: plain TCP",
       [](auto& n) {
         // Plain TCP takes both the port and the flag; the two rows that follow have one without
         // the other and keep TLS.
         n.derp_port = 80;
         n.insecure_for_tests = true;
       },
       derp::DialTarget{"192.0.2.1", 80, std::nullopt, "derp1.example.com"}},
      {"port 80 without it: TLS", [](auto& n) { n.derp_port = 80; },
       derp::DialTarget{"192.0.2.1", 80, "derp1.example.com", "derp1.example.com"}},
      {"the test flag elsewhere: TLS",
       [](auto& n) {
         n.derp_port = 8443;
         n.insecure_for_tests = true;
       },
       derp::DialTarget{"192.0.2.1", 8443, "derp1.example.com", "derp1.example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = base();
    c.edit(node);
    const auto got = derp::dial_target(node);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "DERP node has no host or IP");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
}

}  // namespace
