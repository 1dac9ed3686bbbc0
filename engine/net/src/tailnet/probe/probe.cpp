// Probe packets and the Geneve header.
#include "brimlock_net/tailnet/probe.hpp"

#include "brimlock_net/tailnet/keys_crypto.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace brimlock_net::tailnet::probe {
namespace {

constexpr keys::Key32 kZero{};

std::unexpected<Error> protocol(std::string text) {
  return std::unexpected(Error::protocol(std::move(text)));
}

// Copies a whole key with no bounds check; callers must have checked the length first.
keys::Key32 key_at(const std::uint8_t* p) {
  keys::Key32 out;
  std::memcpy(out.data(), p, out.size());
  return out;
}

void put_key(brimlock::Bytes& out, const keys::Key32& key) {
  out.insert(out.end(), key.begin(), key.end());
}
void put32(brimlock::Bytes& out, std::uint32_t v) {
  // The offset is taken before resize, because growth may move the buffer and a pointer taken
  // earlier would dangle.
  const std::size_t at = out.size();
  out.resize(at + 4);
  brimlock::store_be32(out.data() + at, v);
}
void put64(brimlock::Bytes& out, std::uint64_t v) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  brimlock::store_be64(out.data() + at, v);
}

// Takes 72 bytes, 4 + 4 + 32 + 32, which is the length decode checks beforehand. write_bind must
// keep the same order.
BindFields read_bind(const std::uint8_t* p) {
  BindFields f;
  f.vni = brimlock::load_be32(p);
  f.generation = brimlock::load_be32(p + 4);
  f.remote_key = key_at(p + 8);
  f.challenge = key_at(p + 40);
  return f;
}

void write_bind(brimlock::Bytes& out, const BindFields& f) {
  put32(out, f.vni);
  put32(out, f.generation);
  put_key(out, f.remote_key);
  put_key(out, f.challenge);
}

// The three keys fill bytes 0 to 95, lamport starts at 96, vni at 104 and the lifetimes at 108 and
// 116, so the fixed part ends at 124. The caller must have checked that length. Whatever follows
// is read as addresses.
RelayEndpoint read_endpoint(std::span<const std::uint8_t> p) {
  RelayEndpoint e;
  e.server_disco = key_at(p.data());
  e.client_disco[0] = key_at(p.data() + 32);
  e.client_disco[1] = key_at(p.data() + 64);
  e.lamport = brimlock::load_be64(p.data() + 96);
  e.vni = brimlock::load_be32(p.data() + 104);
  // The wire value is taken as signed nanoseconds. One with the top bit set becomes negative, and
  // a binding with such a lifetime counts as expired at once.
  e.bind_lifetime = std::chrono::nanoseconds(static_cast<std::int64_t>(brimlock::load_be64(p.data() + 108)));
  e.steady_lifetime = std::chrono::nanoseconds(static_cast<std::int64_t>(brimlock::load_be64(p.data() + 116)));
  e.addresses = read_addrs(p.subspan(kRelayEndpointFixed));
  return e;
}

// Field order and widths mirror read_endpoint; a change to one needs the same change in the other.
void write_endpoint(brimlock::Bytes& out, const RelayEndpoint& e) {
  put_key(out, e.server_disco);
  put_key(out, e.client_disco[0]);
  put_key(out, e.client_disco[1]);
  put64(out, e.lamport);
  put32(out, e.vni);
  put64(out, static_cast<std::uint64_t>(e.bind_lifetime.count()));
  put64(out, static_cast<std::uint64_t>(e.steady_lifetime.count()));
  for (const auto& a : e.addresses) write_addr(out, a);
}

// Byte 0 is the type, byte 1 the version, and the rest the payload. Each case checks its length
// before any fixed-offset read, since the helpers do not. Ping and Pong accept any version, so
// longer or newer forms still decode from their leading fields.
std::expected<Message, Error> decode(std::span<const std::uint8_t> plain) {
  if (plain.size() < 2) return protocol("short probe payload");
  const std::uint8_t type = plain[0];
  const std::uint8_t version = plain[1];
  const auto payload = plain.subspan(2);
  const auto* p = payload.data();
  switch (type) {
    case 1: {
      if (payload.size() < 12) return protocol("short probe Ping");
      Ping ping;
      std::memcpy(ping.tx.data(), p, 12);
      // The node key is optional: 12 bytes of tx plus 32 of key make 44. A shorter payload is
      // still a valid ping, and any bytes after the key are ignored.
      if (payload.size() >= 44) ping.node_key = key_at(p + 12);
      return ping;
    }
    case 2: {
      // 12 bytes of tx and one 18-byte address make 30.
      if (payload.size() < 30) return protocol("short probe Pong");
      Pong pong;
      std::memcpy(pong.tx.data(), p, 12);
      pong.source = parse_addr(payload.subspan<12, kAddressSize>());
      return pong;
    }
    case 3: {
      Endpoints e;
      // A payload that is not a whole number of addresses, or another version, gives an empty list
      // and not an error.
      if (payload.size() % kAddressSize == 0 && version == 0) e.addresses = read_addrs(payload);
      return e;
    }
    case 4:
    case 5:
    case 6: {
      if (version != 0 || payload.size() < 72) return protocol("short or unsupported relay bind message");
      // The three bind messages share one layout; only the type byte decides which wrapper is
      // returned.
      const BindFields f = read_bind(p);
      if (type == 4) return RelayBind{f};
      if (type == 5) return RelayBindChallenge{f};
      return RelayBindAnswer{f};
    }
    case 7:
      if (version != 0 || payload.size() < kRelayEndpointFixed) return protocol("short or unsupported relay endpoint");
      return RelayEndpointOffer{read_endpoint(payload)};
    case 8: {
      // Two 32-byte keys and a 4-byte generation make 68.
      if (version != 0 || payload.size() < 68) return protocol("short relay alloc request");
      RelayAllocRequest r;
      r.client_disco[0] = key_at(p);
      r.client_disco[1] = key_at(p + 32);
      r.generation = brimlock::load_be32(p + 64);
      return r;
    }
    case 9: {
      // The 4-byte generation comes before the endpoint, whose fixed part is 124 bytes, hence 128.
      // The endpoint is therefore read from offset 4.
      if (version != 0 || payload.size() < 128) return protocol("short relay alloc response");
      RelayAllocResponse r;
      r.generation = brimlock::load_be32(p);
      r.endpoint = read_endpoint(payload.subspan(4));
      return r;
    }
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "unsupported probe message type 0x%02x", type);
      return protocol(text);
    }
  }
}

}  // namespace

// The length is tested first, so the comparison with the magic cannot run past a short datagram.
bool is_probe(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= kMinPacket && std::equal(kMagic.begin(), kMagic.end(), datagram.begin());
}

// The key stands in the clear part of the header, so it can be read before decryption and used to
// find the peer. It is only a claim until parse opens the box with it.
std::optional<keys::Key32> sender_key(std::span<const std::uint8_t> datagram) {
  if (!is_probe(datagram)) return std::nullopt;
  return key_at(datagram.data() + 6);
}

std::expected<Message, Error> parse(const keys::PrivateKey& own, const keys::Key32& sender,
                                    std::span<const std::uint8_t> packet) {
  if (!is_probe(packet)) return protocol("not a probe packet");
  // The header is 6 bytes of magic, the sender's key from 6 and the 24-byte nonce from 38; the box
  // follows at kHeader. The is_probe check above must come first, as these fixed subspans do not
  // check the length.
  const auto nonce = packet.subspan<38, 24>();
  auto plain = keys::nacl_box_open(own, sender, nonce, packet.subspan(kHeader));
  if (!plain) return std::unexpected(plain.error());
  return decode(*plain);
}

brimlock::Bytes encode(const Message& message) {
  brimlock::Bytes out;
  // Room for every fixed-size message at once: the optimiser then sees no
  // growth inside the appends (GCC 14 warns falsely about the growth path).
  out.reserve(128);
  // The wire type is the variant index plus one, so the order of Message's alternatives is part of
  // the protocol. Ping at index 0 is sent as type 1. Moving an alternative would renumber the
  // messages and no longer match decode.
  out.push_back(static_cast<std::uint8_t>(message.index() + 1));
  out.push_back(0);
  std::visit(
      [&out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Ping>) {
          out.insert(out.end(), m.tx.begin(), m.tx.end());
          // A zero key is left out, which gives the 12-byte form of the ping that decode also
          // takes.
          if (m.node_key != kZero) put_key(out, m.node_key);
        } else if constexpr (std::is_same_v<M, Pong>) {
          out.insert(out.end(), m.tx.begin(), m.tx.end());
          write_addr(out, m.source);
        } else if constexpr (std::is_same_v<M, Endpoints>) {
          for (const auto& a : m.addresses) write_addr(out, a);
        } else if constexpr (std::is_base_of_v<BindFields, M>) {
          // Covers the bind, challenge and answer messages at once, as all three derive from
          // BindFields.
          write_bind(out, m);
        } else if constexpr (std::is_same_v<M, RelayEndpointOffer>) {
          write_endpoint(out, m.endpoint);
        } else if constexpr (std::is_same_v<M, RelayAllocRequest>) {
          put_key(out, m.client_disco[0]);
          put_key(out, m.client_disco[1]);
          put32(out, m.generation);
        } else {
          // What remains is RelayAllocResponse. A new message type needs its own branch above, or
          // it would land here.
          put32(out, m.generation);
          write_endpoint(out, m.endpoint);
        }
      },
      message);
  return out;
}

std::expected<brimlock::Bytes, Error> build(const keys::PrivateKey& own, const keys::Key32& receiver,
                                            const Message& message) {
  const brimlock::Bytes plain = encode(message);
  keys::Nonce24 nonce;
  // Each packet needs a fresh nonce, because reusing one under the same key pair breaks the box's
  // encryption. Without random bytes there is no sound way to go on, so the process stops.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) std::abort();
  auto box = keys::nacl_box_seal(own, receiver, nonce, plain);
  if (!box) return std::unexpected(box.error());
  brimlock::Bytes packet;
  packet.reserve(kHeader + box->size());
  packet.insert(packet.end(), kMagic.begin(), kMagic.end());
  put_key(packet, own.public_key());
  packet.insert(packet.end(), nonce.begin(), nonce.end());
  packet.insert(packet.end(), box->begin(), box->end());
  return packet;
}

// The vni has 24 bits on the wire, so bits above that are dropped: 0x123456 becomes the bytes 12
// 34 56. The control flag is the top bit of byte 1, where geneve_parse looks for it.
brimlock::Bytes geneve_wrap(bool control, std::uint16_t protocol_type, std::uint32_t vni,
                            std::span<const std::uint8_t> payload) {
  brimlock::Bytes out(kGeneveHeader);
  out[1] = control ? 0x80 : 0x00;
  brimlock::store_be16(out.data() + 2, protocol_type);
  out[4] = static_cast<std::uint8_t>(vni >> 16);
  out[5] = static_cast<std::uint8_t>(vni >> 8);
  out[6] = static_cast<std::uint8_t>(vni);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Geneve> geneve_parse(std::span<const std::uint8_t> datagram) {
  // Byte 0 holds the Geneve version and the option length. Requiring 0 means version 0 without
  // options, so the payload starts right after the fixed header.
  if (datagram.size() < kGeneveHeader || datagram[0] != 0) return std::nullopt;
  const std::uint16_t type = brimlock::load_be16(datagram.data() + 2);
  if (type != kGeneveProbe && type != kGeneveWireGuard) return std::nullopt;
  const std::uint32_t vni = (std::uint32_t{datagram[4]} << 16) | (std::uint32_t{datagram[5]} << 8) | datagram[6];
  // A vni of 0 is refused, as is any payload type other than the two above.
  if (vni == 0) return std::nullopt;
  return Geneve{datagram.subspan(kGeneveHeader), vni, type, (datagram[1] & 0x80) != 0};
}

// IPv4 travels in its IPv6-mapped form: ten zero bytes, two of FF, then the four address bytes. It
// is turned back into plain IPv4 here, so that it compares equal to an address learned from an
// IPv4 socket. The port is in bytes 16 and 17.
Address parse_addr(std::span<const std::uint8_t, kAddressSize> bytes) {
  const std::uint16_t port = brimlock::load_be16(bytes.data() + 16);
  const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      bytes[10] == 0xFF && bytes[11] == 0xFF;
  if (mapped) {
    boost::asio::ip::address_v4::bytes_type v4;
    std::memcpy(v4.data(), bytes.data() + 12, 4);
    return {boost::asio::ip::address_v4(v4), port};
  }
  boost::asio::ip::address_v6::bytes_type v6;
  std::memcpy(v6.data(), bytes.data(), 16);
  return {boost::asio::ip::address_v6(v6), port};
}

// Bytes left over after the last whole address are ignored: 40 bytes give two addresses of 18 and
// leave 4 unread. An empty span gives an empty list.
std::vector<Address> read_addrs(std::span<const std::uint8_t> bytes) {
  std::vector<Address> out;
  out.reserve(bytes.size() / kAddressSize);
  for (std::size_t at = 0; at + kAddressSize <= bytes.size(); at += kAddressSize)
    out.push_back(parse_addr(bytes.subspan(at).first<kAddressSize>()));
  return out;
}

// The inverse of parse_addr, always 18 bytes. An IPv6 scope id or flow info has no place in this
// form and is lost.
void write_addr(brimlock::Bytes& out, const Address& address) {
  std::array<std::uint8_t, kAddressSize> bytes{};
  const auto ip = address.address();
  if (ip.is_v4()) {
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    const auto v4 = ip.to_v4().to_bytes();
    std::memcpy(bytes.data() + 12, v4.data(), 4);
  } else {
    const auto v6 = ip.to_v6().to_bytes();
    std::memcpy(bytes.data(), v6.data(), 16);
  }
  brimlock::store_be16(bytes.data() + 16, address.port());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace brimlock_net::tailnet::probe
