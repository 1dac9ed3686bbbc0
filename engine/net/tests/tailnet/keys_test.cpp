/*
 * Pins the exact behaviour of the tailnet key functions: X25519 results, error kinds and texts,
 * and what a private key reveals or leaves behind. A private key goes in as raw bytes or is
 * generated, and is then seen through its public key, its shared secrets and its debug text. Key
 * texts come in two forms, prefixed and bare hex, whose parsers differ in error kind and in how
 * they treat empty text. The tests share no state, and the random keys in them are checked by
 * properties rather than by fixed values.
 */
#include "brimlock_net/tailnet/keys.hpp"

#include "brimlock/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace brimlock_net::tailnet;
using keys::Key32;

// Goes on with the zero key after a bad hex text. The helper returns a value, so it can only use
// EXPECT, and the failure is recorded while the test runs on.
Key32 key_from_hex(std::string_view hex) {
  auto key = keys::decode_key_hex(hex, "test");
  EXPECT_TRUE(key) << hex;
  return key.value_or(Key32{});
}

TEST(TailnetKeys, X25519FollowsRfc7748) {
  // Section 6.1: Alice and Bob.
  const auto alice =
      keys::PrivateKey::from_bytes(key_from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  const auto bob =
      keys::PrivateKey::from_bytes(key_from_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(brimlock::to_hex(alice.public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(brimlock::to_hex(bob.public_key()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own secret with the other's public key, so the two results must agree
  // with each other as well as with the expected value.
  const auto ab = alice.diffie_hellman(bob.public_key());
  const auto ba = bob.diffie_hellman(alice.public_key());
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(brimlock::to_hex(*ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(*ab, *ba);

  // Section 5.2, first vector: the secret is clamped inside X25519 only.
  const Key32 scalar = key_from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const auto key = keys::PrivateKey::from_bytes(scalar);
  // Clamping before storing would show here: the first byte a5 would become a0 and the last byte
  // c4 would become 44.
  EXPECT_EQ(key.secret(), scalar);
  const auto out = key.diffie_hellman(key_from_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(brimlock::to_hex(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

TEST(TailnetKeys, SmallOrderPeerKeysAreRefused) {
  // A random key will do, because the clamped scalar is a multiple of 8 and takes each of these
  // points to the all-zero result.
  const auto key = keys::PrivateKey::generate();
  for (const char* point : {
           "0000000000000000000000000000000000000000000000000000000000000000",  // zero
           "0100000000000000000000000000000000000000000000000000000000000000",  // order 4
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
       }) {
    const auto shared = key.diffie_hellman(key_from_hex(point));
    ASSERT_FALSE(shared) << point;
    EXPECT_EQ(shared.error().kind(), Error::Kind::Crypto);
    // message() includes the lead-in for the error kind. The table tests below compare text(),
    // which comes without it.
    EXPECT_EQ(shared.error().message(), "Tailscale crypto error: non-contributory X25519 shared secret");
  }
}

TEST(TailnetKeys, DebugTextHoldsNoSecret) {
  const auto key = keys::PrivateKey::generate();
  const std::string text = key.debug();
  EXPECT_EQ(text, "PrivateKey(pub=" + brimlock::to_hex(std::span(key.public_key()).first(4)) + "..)");
  // Four bytes are eight hex digits, as many as the text shows of the public key, so printing the
  // secret in its place would be found.
  EXPECT_EQ(text.find(brimlock::to_hex(std::span(key.secret()).first(4))), std::string::npos);
}

TEST(TailnetKeys, MovedFromKeyHoldsZeros) {
  auto key = keys::PrivateKey::generate();
  // Copied before the move, since the move wipes the source.
  const Key32 secret = key.secret();
  const auto taken = std::move(key);
  EXPECT_EQ(taken.secret(), secret);
  EXPECT_EQ(key.secret(), Key32{});  // NOLINT: the moved-from value is what is checked
}

TEST(TailnetKeys, PrefixedKeyTexts) {
  // Digit n of the first sixteen has the value n, so the row with "01234g" replaces position 5 and
  // keeps 64 digits. Dropping one digit leaves an odd count; dropping two leaves 31 whole bytes,
  // which decode but fail the length check.
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"valid", "nodekey:" + digits, nullptr},
      {"capital digits", "nodekey:0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", nullptr},
      {"another prefix", "discokey:" + digits, "expected nodekey: prefix"},
      {"bare word", "nodekey", "expected nodekey: prefix"},
      {"prefix in capitals", "NODEKEY:" + digits, "expected nodekey: prefix"},
      {"leading blank", " nodekey:" + digits, "expected nodekey: prefix"},
      {"63 digits", "nodekey:" + digits.substr(1), "invalid key hex: Odd number of digits"},
      {"62 digits", "nodekey:" + digits.substr(2), "expected 32-byte key for nodekey"},
      {"bad digit, counted within the digits", "nodekey:01234g" + digits.substr(6),
       "invalid key hex: Invalid character 'g' at position 5"},
  };
  for (const auto& c : cases) {
    const auto key = keys::parse_prefixed_key(c.text, "nodekey");
    if (!c.error) {
      ASSERT_TRUE(key) << c.name << ": " << key.error().message();
      // Formatting writes lower case, so the row with capital digits also comes back as the
      // lower-case text.
      EXPECT_EQ(keys::format_prefixed_key("nodekey", *key), "nodekey:" + digits) << c.name;
    } else {
      ASSERT_FALSE(key) << c.name;
      EXPECT_EQ(key.error().kind(), Error::Kind::Protocol) << c.name;
      EXPECT_EQ(key.error().text(), c.error) << c.name;
    }
  }
}

TEST(TailnetKeys, EmptyTextIsTheZeroKey) {
  // Empty text and the zero key stand for each other: parsing "" succeeds, and formatting a zero
  // key gives "" without even the prefix.
  const auto zero = keys::parse_prefixed_key("", "nodekey");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, Key32{});
  EXPECT_EQ(keys::format_prefixed_key("discokey", Key32{}), "");
  // An all-zero key written out in full is a key like any other.
  const auto spelled = keys::parse_prefixed_key("mkey:" + std::string(64, '0'), "mkey");
  ASSERT_TRUE(spelled);
  EXPECT_EQ(*spelled, Key32{});
}

TEST(TailnetKeys, KeyHexMessages) {
  // All rows but the odd, short and empty ones keep 64 characters, so the bad character is their
  // only defect. In "abcdeg" it is the second digit of its pair, in "abcdgf" the first, and the
  // position reported is that of the character, not of the pair.
  const std::string digits(64, 'a');
  const struct {
    const char* name;
    std::string hex;
    const char* field;
    const char* error;
  } cases[] = {
      {"odd", digits.substr(1), "machine_key", "machine_key: Odd number of digits"},
      {"bad character", "abcdeg" + digits.substr(6), "machine_key", "machine_key: Invalid character 'g' at position 5"},
      {"bad first digit of a pair", "abcdgf" + digits.substr(6), "node_key",
       "node_key: Invalid character 'g' at position 4"},
      {"a quote", "'" + digits.substr(1), "node_key", "node_key: Invalid character '\\'' at position 0"},
      {"a blank is not trimmed", " " + digits.substr(1), "node_key", "node_key: Invalid character ' ' at position 0"},
      {"short", digits.substr(2), "nl_pub", "nl_pub: expected 32 bytes"},
      {"empty", "", "nl_pub", "nl_pub: expected 32 bytes"},
  };
  for (const auto& c : cases) {
    const auto key = keys::decode_key_hex(c.hex, c.field);
    ASSERT_FALSE(key) << c.name;
    // Bare hex fails with State where the prefixed form fails with Protocol. Empty text is an
    // error here too, not the zero key.
    EXPECT_EQ(key.error().kind(), Error::Kind::State) << c.name;
    EXPECT_EQ(key.error().text(), c.error) << c.name;
  }
}

TEST(TailnetKeys, MachineKeyTextRoundTrips) {
  const std::string text = keys::generate_machine_key();
  ASSERT_EQ(text.size(), 64u);
  const auto bytes = keys::decode_key_hex(text, "machine_key");
  ASSERT_TRUE(bytes);
  // Equality with the original text also shows that the generated digits are lower case.
  EXPECT_EQ(brimlock::to_hex(*bytes), text);
  EXPECT_NE(keys::generate_machine_key(), text);
}

}  // namespace
