// The STUN codec against the RFC 5769 sample messages, tampered copies of
// them, and messages of our own encoding read back.

#include "brimlock_net/transport/ice/stun.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brimlock_net::transport::ice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns pairs of hex digits into bytes: "2a" gives 2 * 16 + 10 = 42. Letters must be lowercase, as
// the digit formula counts from 'a'. Spaces may stand between pairs but not inside one, and a
// single digit left at the end is ignored.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    i += 2;
  }
  return out;
}

// The password's bytes are used as the HMAC key as they are, without hashing or a terminating
// zero.
Bytes key_of(std::string_view password) {
  return Bytes(password.begin(), password.end());
}

// RFC 5769 2.1: a request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME
// (padded with spaces), MESSAGE-INTEGRITY and FINGERPRINT.
const Bytes sample_request = from_hex(
    "000100582112a442b7e7a701bc34d686fa87dfae"
    "802200105354554e207465737420636c69656e74"
    "002400046e0001ff"
    "80290008932ff9b151263b36"
    "000600096576746a3a68367659202020"
    "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2"
    "80280004e57a3bcf");

// RFC 5769 2.2: a success response with an IPv4 XOR-MAPPED-ADDRESS.
const Bytes sample_response_v4 = from_hex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae"
    "8022000b7465737420766563746f7220"
    "002000080001a147e112a643"
    "000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
    "80280004c07d4c96");

// RFC 5769 2.3: the same with an IPv6 XOR-MAPPED-ADDRESS.
const Bytes sample_response_v6 = from_hex(
    "010100482112a442b7e7a701bc34d686fa87dfae"
    "8022000b7465737420766563746f7220"
    "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d9"
    "00080014a382954e4be67bf11784c97c8292c275bfe3ed41"
    "80280004c8fb0b4c");

const std::string sample_password = "VOgYmcXo6WrTqBz/QlBxDz";

// Works on its own copy, so the shared samples stay unchanged. An offset past the end throws
// instead of writing outside the message.
Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// Takes n bytes off the end; n must not exceed the size, or the subtraction wraps around.
Bytes cut(Bytes bytes, std::size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}

TEST(Stun, SampleMessagesAndTamperedCopies) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool decodes;
    // Looked at only where the message decodes, so the false in the refused rows is never
    // compared.
    bool integrity;  // with the sample password
  };
  // The offsets follow the STUN header of 20 bytes: type at 0, length at 2, cookie at 4,
  // transaction ID at 8. Byte 3 is thus the low byte of the length, and byte 23 the low byte of
  // the first attribute's length. Cutting 8 bytes removes the whole fingerprint attribute, 4 of
  // header and 4 of value, while the message length still counts it. A copy of 19 bytes is one
  // short of a header.
  const Case cases[] = {
      {"request", sample_request, true, true},
      {"IPv4 response", sample_response_v4, true, true},
      {"IPv6 response", sample_response_v6, true, true},
      // A changed USERNAME byte breaks the fingerprint: dropped whole.
      {"request, username changed", with(sample_request, 60, 'X'), false, false},
      // A changed fingerprint byte.
      {"request, fingerprint changed", with(sample_request, sample_request.size() - 1, 0xd0), false, false},
      {"response, length one word short", with(sample_response_v4, 3, 0x38), false, false},
      {"response, length not a multiple of 4", with(sample_response_v4, 3, 0x3d), false, false},
      {"response, last byte missing", cut(sample_response_v4, 1), false, false},
      {"response, fingerprint missing", cut(sample_response_v4, 8), false, false},
      {"response, wrong cookie", with(sample_response_v4, 4, 0x22), false, false},
      {"response, top bits set", with(sample_response_v4, 0, 0x41), false, false},
      {"response, attribute longer than the message", with(sample_response_v4, 23, 0xff), false, false},
      {"header only, cut short", Bytes(sample_request.begin(), sample_request.begin() + 19), false, false},
  };
  const Bytes key = key_of(sample_password);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = StunMessage::decode(c.bytes);
    ASSERT_EQ(m.has_value(), c.decodes);
    if (m) {
      EXPECT_EQ(m->integrity_ok(key), c.integrity);
      // This password differs from the right one only in the case of its last letter.
      EXPECT_FALSE(m->integrity_ok(key_of("VOkJxbRl1RmTxUk/WvJxBT")));
      EXPECT_TRUE(m->has_fingerprint());
    }
  }
}

TEST(Stun, SampleAttributes) {
  const auto request = StunMessage::decode(sample_request);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->message_class(), StunClass::Request);
  EXPECT_EQ(request->method(), stun_binding);
  // The name has 9 bytes and is padded to 12 in the message; the padding must not come back as
  // part of it.
  EXPECT_EQ(request->username(), "evtj:h6vY");
  EXPECT_EQ(request->priority(), 0x6e0001ffu);
  EXPECT_EQ(request->ice_controlled(), 0x932ff9b151263b36u);
  // An attribute that is absent reads as an empty optional, not as zero.
  EXPECT_FALSE(request->ice_controlling());
  EXPECT_FALSE(request->has(StunAttr::UseCandidate));

  const auto v4 = StunMessage::decode(sample_response_v4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->message_class(), StunClass::Success);
  // The address is stored XORed with the magic cookie, and for IPv6 with the transaction ID as
  // well, so each family needs a sample of its own.
  EXPECT_EQ(v4->xor_mapped_address(), quic::SocketAddr(boost::asio::ip::make_address("192.0.2.1"), 32853));

  const auto v6 = StunMessage::decode(sample_response_v6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->xor_mapped_address(),
            quic::SocketAddr(boost::asio::ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853));
}

TEST(Stun, EncodesWhatDecodes) {
  // The ID differs on every run, so the checks below compare with this variable and not with fixed
  // bytes.
  const TransactionId id = random_transaction_id();
  const Bytes key = key_of("remote-password");
  const quic::SocketAddr mapped(boost::asio::ip::make_address("203.0.113.9"), 4242);
  // No real message carries all of these together. The builder does not mind, and one round trip
  // covers every attribute. finish() signs with the key and puts the fingerprint last.
  auto bytes = StunBuilder(StunClass::Error, stun_binding, id)
                   .username("abcd:ef")
                   .ice_controlling(0x0102030405060708)
                   .priority(1862270975)
                   .use_candidate()
                   .xor_mapped_address(mapped)
                   .error_code(487, "Role Conflict")
                   .finish(key, true);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(is_stun(*bytes));
  const auto m = StunMessage::decode(*bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message_class(), StunClass::Error);
  EXPECT_EQ(m->transaction_id(), id);
  EXPECT_EQ(m->username(), "abcd:ef");
  EXPECT_EQ(m->ice_controlling(), 0x0102030405060708u);
  EXPECT_EQ(m->priority(), 1862270975u);
  EXPECT_TRUE(m->has(StunAttr::UseCandidate));
  EXPECT_EQ(m->xor_mapped_address(), mapped);
  ASSERT_TRUE(m->error_code());
  EXPECT_EQ(m->error_code()->code, 487);
  EXPECT_EQ(m->error_code()->reason, "Role Conflict");
  EXPECT_TRUE(m->integrity_ok(key));

  // A changed HMAC byte is under the fingerprint: the message is dropped whole.
  auto tampered = *bytes;
  // Counted from the end: the fingerprint attribute takes 8 bytes and the HMAC before it 20, so
  // this is the first byte of the HMAC.
  tampered[tampered.size() - 8 - 20] ^= 1;
  EXPECT_FALSE(StunMessage::decode(tampered));
  // Signed with another key under a right fingerprint: it decodes, and only
  // the integrity check refuses it.
  const auto other =
      StunBuilder(StunClass::Request, stun_binding, id).username("abcd:ef").finish(key_of("other"), true);
  ASSERT_TRUE(other);
  const auto forged = StunMessage::decode(*other);
  ASSERT_TRUE(forged);
  // The fingerprint is a checksum without a key, which any sender can compute. A message that
  // decodes is therefore not yet authenticated, and integrity_ok() has to be asked separately.
  EXPECT_FALSE(forged->integrity_ok(key));

  // Without integrity or fingerprint the message is the bare attributes.
  const auto plain = StunBuilder(StunClass::Request, stun_binding, id).finish(std::nullopt, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), stun_header_size);
  const auto bare = StunMessage::decode(*plain);
  ASSERT_TRUE(bare);
  // A message without an integrity attribute fails the check; absence does not count as a pass.
  EXPECT_FALSE(bare->integrity_ok(key));
  EXPECT_FALSE(bare->has_fingerprint());
}

TEST(Stun, TellsStunFromQuic) {
  struct Case {
    Bytes datagram;
    bool stun;
  };
  Bytes stun = sample_response_v4;
  // Only the start of the datagram decides. The copy with 0x03 no longer matches its fingerprint
  // and still counts as STUN, so is_stun() merely sorts datagrams and decode() does the
  // validation. Byte 7 is the last of the cookie. The two short inputs end before a full header
  // and must be refused without reading past their end.
  const Case cases[] = {
      {stun, true},
      {with(stun, 0, 0x03), true},
      {with(stun, 0, 0x04), false},  // a byte above 3: QUIC's fixed bit or more
      {with(stun, 0, 0xc0), false},  // a QUIC long header
      {with(stun, 7, 0x43), false},  // no magic cookie
      {Bytes(stun.begin(), stun.begin() + 19), false},
      {Bytes{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stun(c.datagram), c.stun);
}

}  // namespace
}  // namespace brimlock_net::transport::ice
