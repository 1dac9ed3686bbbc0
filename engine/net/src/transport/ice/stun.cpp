#include "brimlock_net/transport/ice/stun.hpp"

#include "brimlock/bytes.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>

namespace brimlock_net::transport::ice {

namespace {

constexpr std::uint32_t fingerprint_xor = 0x5354554e;
constexpr std::size_t integrity_size = 20;
constexpr std::uint8_t family_v4 = 0x01;
constexpr std::uint8_t family_v6 = 0x02;

std::size_t padded(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// HMAC-SHA1 of `bytes` under `key`; nothing when OpenSSL fails.
std::optional<std::array<std::uint8_t, integrity_size>> hmac_sha1(std::span<const std::uint8_t> key,
                                                                  std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, integrity_size> out{};
  unsigned int length = 0;
  // OpenSSL takes a null key pointer as "no key"; an empty password is still a key.
  static constexpr std::uint8_t empty = 0;
  if (HMAC(EVP_sha1(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), bytes.data(), bytes.size(),
           out.data(), &length) == nullptr ||
      length != integrity_size)
    return std::nullopt;
  return out;
}

// The message type: method bits M0..M11 interleaved with class bits C0, C1.
std::uint16_t message_type(StunClass c, std::uint16_t method) {
  const auto cls = static_cast<std::uint16_t>(c);
  return static_cast<std::uint16_t>((method & 0x000f) | ((method & 0x0070) << 1) | ((method & 0x0f80) << 2) |
                                    ((cls & 1) << 4) | ((cls & 2) << 7));
}

}  // namespace

bool is_stun(std::span<const std::uint8_t> datagram) noexcept {
  return datagram.size() >= stun_header_size && datagram[0] <= 3 &&
         brimlock::load_be32(datagram.data() + 4) == stun_magic_cookie;
}

TransactionId random_transaction_id() {
  TransactionId id;
  randombytes_buf(id.data(), id.size());
  return id;
}

std::optional<StunMessage> StunMessage::decode(std::span<const std::uint8_t> bytes) {
  if (!is_stun(bytes)) return std::nullopt;
  const std::size_t length = brimlock::load_be16(bytes.data() + 2);
  if (length % 4 != 0 || length + stun_header_size != bytes.size()) return std::nullopt;

  StunMessage m;
  const std::uint16_t type = brimlock::load_be16(bytes.data());
  m.method_ = static_cast<std::uint16_t>((type & 0x000f) | ((type & 0x00e0) >> 1) | ((type & 0x3e00) >> 2));
  m.class_ = static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::copy_n(bytes.begin() + 8, m.id_.size(), m.id_.begin());

  std::size_t at = stun_header_size;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return std::nullopt;
    const std::uint16_t attr = brimlock::load_be16(bytes.data() + at);
    const std::uint16_t len = brimlock::load_be16(bytes.data() + at + 2);
    const std::size_t value = at + 4;
    if (padded(len) > bytes.size() - value) return std::nullopt;
    const std::size_t next = value + padded(len);
    if (attr == static_cast<std::uint16_t>(StunAttr::Fingerprint)) {
      // Last by rule; covers everything before it, with the length as sent.
      if (len != 4 || next != bytes.size()) return std::nullopt;
      const auto expected = crc32_of(bytes.first(at)) ^ fingerprint_xor;
      if (brimlock::load_be32(bytes.data() + value) != expected) return std::nullopt;
      m.has_fingerprint_ = true;
    } else if (!m.integrity_at_) {
      if (attr == static_cast<std::uint16_t>(StunAttr::MessageIntegrity)) {
        if (len != integrity_size) return std::nullopt;
        m.integrity_at_ = static_cast<std::uint32_t>(at);
      }
      m.attributes_.push_back({attr, static_cast<std::uint32_t>(value), len});
    }
    at = next;
  }
  m.bytes_.assign(bytes.begin(), bytes.end());
  return m;
}

std::optional<std::span<const std::uint8_t>> StunMessage::find(StunAttr type) const noexcept {
  for (const auto& a : attributes_)
    if (a.type == static_cast<std::uint16_t>(type)) return std::span(bytes_).subspan(a.offset, a.length);
  return std::nullopt;
}

std::optional<quic::SocketAddr> StunMessage::xor_mapped_address() const {
  const auto v = find(StunAttr::XorMappedAddress);
  if (!v || v->size() < 4) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(brimlock::load_be16(v->data() + 2) ^ (stun_magic_cookie >> 16));
  // The XOR pad: the magic cookie, then (for IPv6) the transaction ID.
  std::array<std::uint8_t, 16> pad{};
  brimlock::store_be32(pad.data(), stun_magic_cookie);
  std::copy(id_.begin(), id_.end(), pad.begin() + 4);
  if ((*v)[1] == family_v4 && v->size() == 8) {
    boost::asio::ip::address_v4::bytes_type ip;
    for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = (*v)[4 + i] ^ pad[i];
    return quic::SocketAddr(boost::asio::ip::address_v4(ip), port);
  }
  if ((*v)[1] == family_v6 && v->size() == 20) {
    boost::asio::ip::address_v6::bytes_type ip;
    for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = (*v)[4 + i] ^ pad[i];
    return quic::SocketAddr(boost::asio::ip::address_v6(ip), port);
  }
  return std::nullopt;
}

std::optional<std::string> StunMessage::username() const {
  const auto v = find(StunAttr::Username);
  if (!v) return std::nullopt;
  return std::string(v->begin(), v->end());
}

std::optional<std::uint32_t> StunMessage::priority() const {
  const auto v = find(StunAttr::Priority);
  if (!v || v->size() != 4) return std::nullopt;
  return brimlock::load_be32(v->data());
}

std::optional<std::uint64_t> StunMessage::ice_controlling() const {
  const auto v = find(StunAttr::IceControlling);
  if (!v || v->size() != 8) return std::nullopt;
  return brimlock::load_be64(v->data());
}

std::optional<std::uint64_t> StunMessage::ice_controlled() const {
  const auto v = find(StunAttr::IceControlled);
  if (!v || v->size() != 8) return std::nullopt;
  return brimlock::load_be64(v->data());
}

std::optional<StunErrorCode> StunMessage::error_code() const {
  const auto v = find(StunAttr::ErrorCode);
  if (!v || v->size() < 4) return std::nullopt;
  const int hundreds = (*v)[2] & 0x07;
  const int rest = (*v)[3];
  if (hundreds < 3 || hundreds > 6 || rest > 99) return std::nullopt;
  return StunErrorCode{static_cast<std::uint16_t>(hundreds * 100 + rest), std::string(v->begin() + 4, v->end())};
}

bool StunMessage::integrity_ok(std::span<const std::uint8_t> key) const {
  if (!integrity_at_) return false;
  // The HMAC covers the message up to the attribute, with the header's
  // length as if the message ended right after MESSAGE-INTEGRITY.
  std::vector<std::uint8_t> covered(bytes_.begin(), bytes_.begin() + *integrity_at_);
  brimlock::store_be16(covered.data() + 2,
                       static_cast<std::uint16_t>(*integrity_at_ + 4 + integrity_size - stun_header_size));
  const auto mac = hmac_sha1(key, covered);
  if (!mac) return false;
  return CRYPTO_memcmp(mac->data(), bytes_.data() + *integrity_at_ + 4, integrity_size) == 0;
}

StunBuilder::StunBuilder(StunClass message_class, std::uint16_t method, const TransactionId& id)
    : bytes_(stun_header_size, 0) {
  brimlock::store_be16(bytes_.data(), message_type(message_class, method));
  brimlock::store_be32(bytes_.data() + 4, stun_magic_cookie);
  std::copy(id.begin(), id.end(), bytes_.begin() + 8);
}

StunBuilder& StunBuilder::add(StunAttr type, std::span<const std::uint8_t> value) {
  if (value.size() > 0xffff || bytes_.size() + 4 + padded(value.size()) - stun_header_size > 0xffff) {
    too_long_ = true;
    return *this;
  }
  const std::size_t at = bytes_.size();
  bytes_.resize(at + 4 + padded(value.size()), 0);
  brimlock::store_be16(bytes_.data() + at, static_cast<std::uint16_t>(type));
  brimlock::store_be16(bytes_.data() + at + 2, static_cast<std::uint16_t>(value.size()));
  std::copy(value.begin(), value.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at + 4));
  return *this;
}

StunBuilder& StunBuilder::username(std::string_view text) {
  return add(StunAttr::Username, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

StunBuilder& StunBuilder::xor_mapped_address(const quic::SocketAddr& address) {
  std::array<std::uint8_t, 20> v{};
  std::array<std::uint8_t, 16> pad{};
  brimlock::store_be32(pad.data(), stun_magic_cookie);
  std::copy(bytes_.begin() + 8, bytes_.begin() + 20, pad.begin() + 4);
  brimlock::store_be16(v.data() + 2, static_cast<std::uint16_t>(address.port() ^ (stun_magic_cookie >> 16)));
  if (address.address().is_v4()) {
    v[1] = family_v4;
    const auto ip = address.address().to_v4().to_bytes();
    for (std::size_t i = 0; i < ip.size(); ++i) v[4 + i] = ip[i] ^ pad[i];
    return add(StunAttr::XorMappedAddress, std::span(v).first(8));
  }
  v[1] = family_v6;
  const auto ip = address.address().to_v6().to_bytes();
  for (std::size_t i = 0; i < ip.size(); ++i) v[4 + i] = ip[i] ^ pad[i];
  return add(StunAttr::XorMappedAddress, v);
}

StunBuilder& StunBuilder::priority(std::uint32_t value) {
  std::array<std::uint8_t, 4> v{};
  brimlock::store_be32(v.data(), value);
  return add(StunAttr::Priority, v);
}

StunBuilder& StunBuilder::use_candidate() {
  return add(StunAttr::UseCandidate, {});
}

StunBuilder& StunBuilder::ice_controlling(std::uint64_t tie_breaker) {
  std::array<std::uint8_t, 8> v{};
  brimlock::store_be64(v.data(), tie_breaker);
  return add(StunAttr::IceControlling, v);
}

StunBuilder& StunBuilder::ice_controlled(std::uint64_t tie_breaker) {
  std::array<std::uint8_t, 8> v{};
  brimlock::store_be64(v.data(), tie_breaker);
  return add(StunAttr::IceControlled, v);
}

StunBuilder& StunBuilder::error_code(std::uint16_t code, std::string_view reason) {
  std::vector<std::uint8_t> v(4, 0);
  v[2] = static_cast<std::uint8_t>(code / 100);
  v[3] = static_cast<std::uint8_t>(code % 100);
  v.insert(v.end(), reason.begin(), reason.end());
  return add(StunAttr::ErrorCode, v);
}

std::expected<std::vector<std::uint8_t>, std::string> StunBuilder::finish(
    std::optional<std::span<const std::uint8_t>> integrity_key, bool fingerprint) {
  const std::size_t extra = (integrity_key ? 4 + integrity_size : 0) + (fingerprint ? 8 : 0);
  if (too_long_ || bytes_.size() + extra - stun_header_size > 0xffff) return std::unexpected("STUN message too long");
  if (integrity_key) {
    brimlock::store_be16(bytes_.data() + 2,
                         static_cast<std::uint16_t>(bytes_.size() + 4 + integrity_size - stun_header_size));
    const auto mac = hmac_sha1(*integrity_key, bytes_);
    if (!mac) return std::unexpected("HMAC-SHA1 failed");
    add(StunAttr::MessageIntegrity, *mac);
  }
  if (fingerprint) {
    brimlock::store_be16(bytes_.data() + 2, static_cast<std::uint16_t>(bytes_.size() + 8 - stun_header_size));
    std::array<std::uint8_t, 4> v{};
    brimlock::store_be32(v.data(), crc32_of(bytes_) ^ fingerprint_xor);
    add(StunAttr::Fingerprint, v);
  }
  brimlock::store_be16(bytes_.data() + 2, static_cast<std::uint16_t>(bytes_.size() - stun_header_size));
  return std::move(bytes_);
}

}  // namespace brimlock_net::transport::ice
