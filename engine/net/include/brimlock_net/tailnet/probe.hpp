#pragma once
// Probe (disco) packets: the magic, the sender's disco key, a nonce and a
// NaCl box from the sender's disco key to the receiver's holding one
// message (type, version 0, payload). And the 8-byte Geneve header in front
// of what travels through a peer relay.
//
//   auto packet = build(disco_key, peer_disco, Ping{tx, node_public});
//   auto sender = sender_key(datagram);               // bytes 6..38 of a probe packet
//   auto message = parse(disco_key, *sender, datagram);
//
// Addresses in payloads are 16 bytes (IPv4 as ::ffff:a.b.c.d) and a port.
// Parse failures are Protocol errors ("not a probe packet", "short probe
// payload", "short probe Ping", ...) or the box's Crypto error.

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/relay_binding.hpp"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace brimlock_net::tailnet::probe {

using Address = boost::asio::ip::udp::endpoint;
using TxId = std::array<std::uint8_t, 12>;

inline constexpr std::array<std::uint8_t, 6> kMagic{0x54, 0x53, 0xF0, 0x9F, 0x92, 0xAC};
inline constexpr std::size_t kHeader = 62;     // magic, sender key, nonce
inline constexpr std::size_t kMinPacket = 78;  // an empty box
inline constexpr std::size_t kAddressSize = 18;
inline constexpr std::size_t kGeneveHeader = 8;
inline constexpr std::uint16_t kGeneveProbe = 0x7A11;
inline constexpr std::uint16_t kGeneveWireGuard = 0x7A12;
inline constexpr std::size_t kRelayEndpointFixed = 124;

struct Ping {
  TxId tx{};
  keys::Key32 node_key{};  // all zero: not carried
  bool operator==(const Ping&) const = default;
};
struct Pong {
  TxId tx{};
  Address source;  // where the ping came from, as the answerer saw it
  bool operator==(const Pong&) const = default;
};
struct Endpoints {
  std::vector<Address> addresses;
  bool operator==(const Endpoints&) const = default;
};
struct BindFields {
  std::uint32_t vni = 0;
  std::uint32_t generation = 0;
  keys::Key32 remote_key{};
  keys::Key32 challenge{};
  bool operator==(const BindFields&) const = default;
};
struct RelayBind : BindFields {};
struct RelayBindChallenge : BindFields {};
struct RelayBindAnswer : BindFields {};
struct RelayEndpointOffer {
  RelayEndpoint endpoint;
  bool operator==(const RelayEndpointOffer&) const = default;
};
struct RelayAllocRequest {
  std::array<keys::Key32, 2> client_disco{};
  std::uint32_t generation = 0;
  bool operator==(const RelayAllocRequest&) const = default;
};
struct RelayAllocResponse {
  std::uint32_t generation = 0;
  RelayEndpoint endpoint;
  bool operator==(const RelayAllocResponse&) const = default;
};

// The type byte is the alternative's index + 1.
using Message = std::variant<Ping, Pong, Endpoints, RelayBind, RelayBindChallenge, RelayBindAnswer, RelayEndpointOffer,
                             RelayAllocRequest, RelayAllocResponse>;

// The message of a probe packet from `sender` (its disco key, bytes 6..38).
std::expected<Message, Error> parse(const keys::PrivateKey& own, const keys::Key32& sender,
                                    std::span<const std::uint8_t> packet);
// The sealed packet of `message` to `receiver`, with a fresh nonce.
std::expected<brimlock::Bytes, Error> build(const keys::PrivateKey& own, const keys::Key32& receiver,
                                            const Message& message);
// The message's plaintext (type, version 0, payload).
brimlock::Bytes encode(const Message& message);

// Bytes 6..38 of a datagram longer than 77 bytes that starts with the magic.
std::optional<keys::Key32> sender_key(std::span<const std::uint8_t> datagram);
bool is_probe(std::span<const std::uint8_t> datagram);

struct Geneve {
  std::span<const std::uint8_t> payload;
  std::uint32_t vni = 0;
  std::uint16_t protocol = 0;
  bool control = false;
};
brimlock::Bytes geneve_wrap(bool control, std::uint16_t protocol, std::uint32_t vni,
                            std::span<const std::uint8_t> payload);
// The header read from 8 or more bytes with byte 0 zero, a protocol of
// 0x7A11 or 0x7A12 and a VNI other than 0; nothing otherwise.
std::optional<Geneve> geneve_parse(std::span<const std::uint8_t> datagram);

Address parse_addr(std::span<const std::uint8_t, kAddressSize> bytes);
// Every whole 18 bytes, in order.
std::vector<Address> read_addrs(std::span<const std::uint8_t> bytes);
void write_addr(brimlock::Bytes& out, const Address& address);

}  // namespace brimlock_net::tailnet::probe
