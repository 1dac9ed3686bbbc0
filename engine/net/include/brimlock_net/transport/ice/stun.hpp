#pragma once
// The STUN messages the ICE side speaks (RFC 5389, the Binding method only),
// without any I/O: decoding with every length checked, the attributes ICE
// uses (RFC 8445), and encoding with MESSAGE-INTEGRITY (HMAC-SHA1 under a
// short-term key) and FINGERPRINT (CRC-32).
//
// Checks and QUIC share one socket; `is_stun` tells their datagrams apart.

#include "brimlock_net/quic/udp_socket.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::transport::ice {

inline constexpr std::uint32_t stun_magic_cookie = 0x2112A442;
inline constexpr std::size_t stun_header_size = 20;
inline constexpr std::uint16_t stun_binding = 0x0001;

using TransactionId = std::array<std::uint8_t, 12>;

enum class StunClass : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

// Attribute types this side reads or writes.
enum class StunAttr : std::uint16_t {
  Username = 0x0006,
  MessageIntegrity = 0x0008,
  ErrorCode = 0x0009,
  XorMappedAddress = 0x0020,
  Priority = 0x0024,
  UseCandidate = 0x0025,
  Software = 0x8022,
  Fingerprint = 0x8028,
  IceControlled = 0x8029,
  IceControlling = 0x802A,
};

struct StunErrorCode {
  std::uint16_t code = 0;  // 300..699
  std::string reason;
};

// True when `datagram` is STUN rather than QUIC: its first byte is 0 to 3
// (QUIC always sets the fixed bit) and bytes 4..7 are the magic cookie.
bool is_stun(std::span<const std::uint8_t> datagram) noexcept;

// A fresh random transaction ID.
TransactionId random_transaction_id();

// One decoded message. It keeps the bytes it came from so that
// MESSAGE-INTEGRITY can be checked once the caller knows which key applies.
class StunMessage {
 public:
  struct Attribute {
    std::uint16_t type;
    std::uint32_t offset;  // of the value within the message's bytes
    std::uint16_t length;
  };

  // Nothing unless `bytes` is one whole well-formed message: a header with
  // the top two bits clear, the magic cookie, a length that is a multiple
  // of 4 and matches the datagram, attributes (with their padding) that
  // fill it exactly, FINGERPRINT (when present) last and correct. Attributes
  // after MESSAGE-INTEGRITY other than FINGERPRINT are not kept (RFC 5389 15.4).
  static std::optional<StunMessage> decode(std::span<const std::uint8_t> bytes);

  StunClass message_class() const noexcept { return class_; }
  std::uint16_t method() const noexcept { return method_; }
  const TransactionId& transaction_id() const noexcept { return id_; }
  const std::vector<Attribute>& attributes() const noexcept { return attributes_; }

  // The first attribute of `type`'s value, if present.
  std::optional<std::span<const std::uint8_t>> find(StunAttr type) const noexcept;
  bool has(StunAttr type) const noexcept { return find(type).has_value(); }

  std::optional<quic::SocketAddr> xor_mapped_address() const;
  std::optional<std::string> username() const;
  std::optional<std::uint32_t> priority() const;
  std::optional<std::uint64_t> ice_controlling() const;
  std::optional<std::uint64_t> ice_controlled() const;
  std::optional<StunErrorCode> error_code() const;
  bool has_fingerprint() const noexcept { return has_fingerprint_; }

  // True when MESSAGE-INTEGRITY is present and its HMAC-SHA1 under `key`
  // matches; false when it is absent, malformed or wrong.
  bool integrity_ok(std::span<const std::uint8_t> key) const;

 private:
  std::vector<std::uint8_t> bytes_;
  StunClass class_ = StunClass::Request;
  std::uint16_t method_ = 0;
  TransactionId id_{};
  std::vector<Attribute> attributes_;
  std::optional<std::uint32_t> integrity_at_;  // offset of the MESSAGE-INTEGRITY header
  bool has_fingerprint_ = false;
};

// Builds one message, attribute by attribute in the order added.
class StunBuilder {
 public:
  StunBuilder(StunClass message_class, std::uint16_t method, const TransactionId& id);

  StunBuilder& add(StunAttr type, std::span<const std::uint8_t> value);
  StunBuilder& username(std::string_view text);
  StunBuilder& xor_mapped_address(const quic::SocketAddr& address);
  StunBuilder& priority(std::uint32_t value);
  StunBuilder& use_candidate();
  StunBuilder& ice_controlling(std::uint64_t tie_breaker);
  StunBuilder& ice_controlled(std::uint64_t tie_breaker);
  StunBuilder& error_code(std::uint16_t code, std::string_view reason);

  // Appends MESSAGE-INTEGRITY under `key` (when given), then FINGERPRINT
  // (when asked), and returns the bytes; an error only when the HMAC cannot
  // be computed or an attribute was too long to encode. Leaves the builder
  // empty.
  std::expected<std::vector<std::uint8_t>, std::string> finish(
      std::optional<std::span<const std::uint8_t>> integrity_key, bool fingerprint);

 private:
  std::vector<std::uint8_t> bytes_;
  bool too_long_ = false;
};

}  // namespace brimlock_net::transport::ice
