// Probe messages against python3-nacl: packets it seals are parsed here
// (the edge cases of each message type as one table), packets built here
// open there to the same plaintext; and the 18-byte addresses and the
// Geneve header.
#include "brimlock_net/tailnet/probe.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace brimlock_net;
using namespace brimlock_net::tailnet;
namespace ip = boost::asio::ip;

brimlock::Bytes from_hex(std::string_view hex) {
  brimlock::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// One round with the Python peer.
boost::json::object ask_peer(const keys::PrivateKey& peer, const keys::PrivateKey& node,
                             const std::vector<brimlock::Bytes>& seal, const std::vector<brimlock::Bytes>& open) {
  boost::json::array seal_hex, open_hex;
  for (const auto& s : seal) seal_hex.push_back(boost::json::string(brimlock::to_hex(s)));
  for (const auto& o : open) open_hex.push_back(boost::json::string(brimlock::to_hex(o)));
  const std::string path = "/tmp/brimlock-probe-" + std::to_string(::getpid()) + ".json";
  std::ofstream(path) << boost::json::serialize(
      boost::json::object{{"secret", brimlock::to_hex(peer.secret())},
                          {"node_public", brimlock::to_hex(node.public_key())},
                          {"seal", seal_hex},
                          {"open", open_hex}});
  const std::string command = std::string("python3 ") + PROBE_PEER_SCRIPT + " " + path;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) ::pclose(pipe);
  std::remove(path.c_str());
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  return ec || !value.is_object() ? boost::json::object{} : value.as_object();
}

brimlock::Bytes message(std::uint8_t type, std::uint8_t version, std::size_t payload, std::uint8_t fill = 0x11) {
  brimlock::Bytes m{type, version};
  m.resize(2 + payload, fill);
  return m;
}

struct ParseCase {
  const char* name;
  brimlock::Bytes plaintext;
  std::function<void(const std::expected<probe::Message, Error>&)> check;
};

void fails_with(const std::expected<probe::Message, Error>& got, const std::string& text) {
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), text);
}

TEST(ProbePeer, PacketsSealedThereParseHere) {
  const auto node = keys::PrivateKey::generate();
  const auto peer = keys::PrivateKey::generate();
  const ParseCase cases[] = {
      {"an empty box: short probe payload", {}, [](auto& got) { fails_with(got, "short probe payload"); }},
      {"a Ping of 12 payload bytes has no node key", message(1, 0, 12),
       [](auto& got) { EXPECT_EQ(std::get<probe::Ping>(*got).node_key, keys::Key32{}); }},
      {"a Ping of 43 bytes neither", message(1, 0, 43),
       [](auto& got) { EXPECT_EQ(std::get<probe::Ping>(*got).node_key, keys::Key32{}); }},
      {"a Ping of 44 bytes carries it, whatever its version", message(1, 7, 44),
       [](auto& got) {
         keys::Key32 want;
         want.fill(0x11);
         EXPECT_EQ(std::get<probe::Ping>(*got).node_key, want);
       }},
      {"a Ping of 11 bytes", message(1, 0, 11), [](auto& got) { fails_with(got, "short probe Ping"); }},
      {"a Pong of 29 bytes", message(2, 0, 29), [](auto& got) { fails_with(got, "short probe Pong"); }},
      {"Endpoints of 37 bytes are an empty list", message(3, 0, 37),
       [](auto& got) { EXPECT_TRUE(std::get<probe::Endpoints>(*got).addresses.empty()); }},
      {"Endpoints of version 1 too", message(3, 1, 36),
       [](auto& got) { EXPECT_TRUE(std::get<probe::Endpoints>(*got).addresses.empty()); }},
      {"Endpoints of 36 bytes are two addresses", message(3, 0, 36),
       [](auto& got) { EXPECT_EQ(std::get<probe::Endpoints>(*got).addresses.size(), 2u); }},
      {"a bind message of 71 bytes", message(5, 0, 71),
       [](auto& got) { fails_with(got, "short or unsupported relay bind message"); }},
      {"a bind answer of version 1", message(6, 1, 72),
       [](auto& got) { fails_with(got, "short or unsupported relay bind message"); }},
      {"a bind challenge of 72 bytes", message(5, 0, 72),
       [](auto& got) { EXPECT_EQ(std::get<probe::RelayBindChallenge>(*got).vni, 0x11111111u); }},
      {"a relay endpoint of 123 bytes", message(7, 0, 123),
       [](auto& got) { fails_with(got, "short or unsupported relay endpoint"); }},
      {"a relay endpoint with 17 bytes after its fixed part has no address", message(7, 0, 141),
       [](auto& got) { EXPECT_TRUE(std::get<probe::RelayEndpointOffer>(*got).endpoint.addresses.empty()); }},
      {"an allocation request of 67 bytes", message(8, 0, 67),
       [](auto& got) { fails_with(got, "short relay alloc request"); }},
      {"an allocation response of 127 bytes", message(9, 0, 127),
       [](auto& got) { fails_with(got, "short relay alloc response"); }},
      {"type 10", message(10, 0, 4), [](auto& got) { fails_with(got, "unsupported probe message type 0x0a"); }},
      {"type 0", message(0, 0, 4), [](auto& got) { fails_with(got, "unsupported probe message type 0x00"); }},
  };
  std::vector<brimlock::Bytes> plaintexts;
  for (const auto& c : cases) plaintexts.push_back(c.plaintext);
  const auto answer = ask_peer(peer, node, plaintexts, {});
  ASSERT_TRUE(answer.contains("sealed")) << "python3-nacl peer did not answer";
  const auto& sealed = answer.at("sealed").as_array();
  ASSERT_EQ(sealed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto packet = from_hex(sealed[i].as_string());
    const auto sender = probe::sender_key(packet);
    ASSERT_TRUE(sender);
    EXPECT_EQ(*sender, peer.public_key());
    const auto got = probe::parse(node, *sender, packet);
    if (cases[i].check) cases[i].check(got);
  }

  // One byte short of an empty box, magic or not, is no probe packet.
  const auto empty = from_hex(sealed[0].as_string());
  ASSERT_EQ(empty.size(), probe::kMinPacket);
  const brimlock::Bytes short_one(empty.begin(), empty.end() - 1);
  EXPECT_FALSE(probe::sender_key(short_one));
  fails_with(probe::parse(node, peer.public_key(), short_one), "not a probe packet");
  // A box from another key does not open.
  EXPECT_EQ(probe::parse(node, keys::PrivateKey::generate().public_key(), empty).error().kind(), Error::Kind::Crypto);
}

TEST(ProbePeer, PacketsBuiltHereOpenThere) {
  const auto node = keys::PrivateKey::generate();
  const auto peer = keys::PrivateKey::generate();
  probe::TxId tx;
  tx.fill(3);
  probe::RelayEndpoint endpoint;
  endpoint.server_disco.fill(1);
  endpoint.client_disco = {node.public_key(), peer.public_key()};
  endpoint.lamport = 9;
  endpoint.vni = 0x00ABCDEF;
  endpoint.bind_lifetime = std::chrono::seconds(30);
  endpoint.steady_lifetime = std::chrono::minutes(5);
  endpoint.addresses = {{ip::make_address("203.0.113.5"), 7000}, {ip::make_address("2001:db8::5"), 7000}};
  const std::vector<probe::Message> messages = {
      probe::Ping{tx, node.public_key()},
      probe::Ping{tx, {}},
      probe::Pong{tx, {ip::make_address("198.51.100.7"), 41641}},
      probe::Endpoints{{{ip::make_address("10.1.2.3"), 41641}, {ip::make_address("::1"), 1}}},
      probe::RelayBind{{7, 8, peer.public_key(), {}}},
      probe::RelayEndpointOffer{endpoint},
      probe::RelayAllocRequest{{node.public_key(), peer.public_key()}, 0xFFFFFFFFu},
      probe::RelayAllocResponse{4, endpoint},
  };
  std::vector<brimlock::Bytes> packets;
  for (const auto& m : messages) {
    auto built = probe::build(node, peer.public_key(), m);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->size(), probe::kMinPacket + probe::encode(m).size());
    packets.push_back(*built);
  }
  const auto answer = ask_peer(peer, node, {}, packets);
  ASSERT_TRUE(answer.contains("opened")) << "python3-nacl peer did not answer";
  const auto& opened = answer.at("opened").as_array();
  ASSERT_EQ(opened.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(opened[i].is_string());
    EXPECT_EQ(from_hex(opened[i].as_string()), probe::encode(messages[i]));
    // And back: what was built parses to the same message.
    const auto back = probe::parse(peer, node.public_key(), packets[i]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, messages[i]);
  }
  // A Ping without a node key leaves it out (14 bytes, not 46).
  EXPECT_EQ(probe::encode(messages[1]).size(), 14u);
}

TEST(ProbeAddresses, MappedIpv4AndIpv6) {
  const brimlock::Bytes mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3, 0xA2, 0xA9};
  const auto a = probe::parse_addr(std::span<const std::uint8_t, 18>(mapped.data(), 18));
  EXPECT_TRUE(a.address().is_v4());
  EXPECT_EQ(a, probe::Address(ip::make_address("10.1.2.3"), 41641));
  brimlock::Bytes written;
  probe::write_addr(written, a);
  EXPECT_EQ(written, mapped);
  brimlock::Bytes loopback(18);
  loopback[15] = 1;
  EXPECT_TRUE(probe::parse_addr(std::span<const std::uint8_t, 18>(loopback.data(), 18)).address().is_v6());
}

TEST(ProbeGeneve, WhatIsTakenAsRelayed) {
  const brimlock::Bytes inner = {1, 2, 3};
  const auto wrapped = probe::geneve_wrap(true, probe::kGeneveProbe, 0x123456, inner);
  EXPECT_EQ(wrapped, (brimlock::Bytes{0, 0x80, 0x7A, 0x11, 0x12, 0x34, 0x56, 0, 1, 2, 3}));
  const auto parsed = probe::geneve_parse(wrapped);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->control);
  EXPECT_EQ(parsed->vni, 0x123456u);
  EXPECT_EQ(parsed->protocol, probe::kGeneveProbe);
  EXPECT_EQ(brimlock::Bytes(parsed->payload.begin(), parsed->payload.end()), inner);
  auto with_options = wrapped;
  with_options[0] = 0x01;
  EXPECT_FALSE(probe::geneve_parse(with_options));
  EXPECT_FALSE(probe::geneve_parse(probe::geneve_wrap(false, probe::kGeneveWireGuard, 0, inner)));
  EXPECT_FALSE(probe::geneve_parse(probe::geneve_wrap(false, 0x6558, 5, inner)));
  EXPECT_FALSE(probe::geneve_parse(brimlock::Bytes{0, 0, 0x7A, 0x12, 0, 0, 1}));
  // Other bits of the flags byte are not looked at.
  auto flagged = probe::geneve_wrap(false, probe::kGeneveWireGuard, 5, inner);
  flagged[1] = 0x40;
  ASSERT_TRUE(probe::geneve_parse(flagged));
  EXPECT_FALSE(probe::geneve_parse(flagged)->control);
}

}  // namespace
