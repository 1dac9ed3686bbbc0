/*
 * Checks the byte helpers and the digest against fixed values: hex text, big-endian loads and
 * stores, and SHA-256 over one part or several.
 */
#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using brimlock::Bytes;

// Views the text's bytes without copying them, so the text must outlive the span; the string
// literals used here do.
std::span<const std::uint8_t> view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Helpers, HexIsLowerCaseTwoDigitsPerByte) {
  // 0x0f and 0xf0 show that a zero digit is kept on either side of a byte.
  const struct {
    Bytes bytes;
    std::string_view hex;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xf0}, "0ff0"},
      {{0xab, 0xcd, 0xef, 0x01}, "abcdef01"},
  };
  for (const auto& c : cases) EXPECT_EQ(brimlock::to_hex(c.bytes), c.hex);
}

TEST(Helpers, BigEndianNumbersReadAndWriteMostSignificantByteFirst) {
  // Offset by one so an aligned-only load would show.
  std::uint8_t buffer[9] = {0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // A load starting one byte early would take in the 0xff and give 0xff01.
  EXPECT_EQ(brimlock::load_be16(buffer + 1), 0x0102u);
  EXPECT_EQ(brimlock::load_be32(buffer + 1), 0x01020304u);
  EXPECT_EQ(brimlock::load_be64(buffer + 1), 0x0102030405060708u);

  std::uint8_t out[9] = {};
  brimlock::store_be64(out + 1, 0x0102030405060708u);
  EXPECT_EQ(Bytes(out + 1, out + 9), Bytes(buffer + 1, buffer + 9));
  // The stores shrink from eight bytes to two over the same place, so each check compares just the
  // bytes its own store wrote.
  brimlock::store_be32(out + 1, 0xa1b2c3d4u);
  EXPECT_EQ(Bytes(out + 1, out + 5), (Bytes{0xa1, 0xb2, 0xc3, 0xd4}));
  brimlock::store_be16(out + 1, 0xbeefu);
  EXPECT_EQ(Bytes(out + 1, out + 3), (Bytes{0xbe, 0xef}));
  EXPECT_EQ(out[0], 0);  // nothing written before the number
}

TEST(Helpers, Sha256OfPartsIsTheDigestOfTheirConcatenation) {
  // FIPS 180-2 examples.
  const auto empty = brimlock::openssl::sha256(view(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(brimlock::to_hex(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The empty part in the middle must leave the digest as it is for "abc".
  const auto parts = brimlock::openssl::sha256({view("a"), view(""), view("bc")});
  ASSERT_TRUE(parts);
  EXPECT_EQ(brimlock::to_hex(*parts), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
