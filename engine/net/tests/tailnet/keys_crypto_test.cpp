/*
 * Checks the AEAD, BLAKE2s, key derivation and NaCl box functions against fixed vectors, then
 * against altered input. Each seal is compared with known bytes before it is opened again, since a
 * round trip alone would also pass if both directions shared a mistake. The refusal tests start
 * from a valid message and change one input at a time, and most also pin the error text. The
 * vectors sit in structs that each test constructs afresh, so no state passes between tests.
 */
#include "brimlock_net/tailnet/keys_crypto.hpp"

#include "brimlock_net/tailnet/keys.hpp"

#include "brimlock/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brimlock_net::tailnet;
using brimlock::Bytes;

// Reads pairs of digits and drops an unpaired last one; the callers here pass whole bytes.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}
// A text of the wrong length fails the test but does not stop it, as gtest's ASSERT macros cannot
// be used in a function that returns a value. The copy is therefore bounded by both sizes, and
// bytes not given stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  const Bytes bytes = from_hex(hex);
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// Bytes 0 to 31, the same key as bytes(range(32)) in the Python expressions below.
keys::Key32 counting_key() {
  keys::Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// RFC 8439, section 2.8.2.
struct Rfc8439 {
  keys::Key32 key = array_from_hex<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  keys::Nonce12 nonce = array_from_hex<12>("070000004041424344454647");
  Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  Bytes plaintext = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  // Ciphertext with the 16-byte tag behind it; the last row of digits is the tag.
  std::string sealed =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
      "86cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(TailnetCrypto, AeadFollowsRfc8439) {
  const Rfc8439 v;
  const auto sealed = keys::aead_seal(v.key, v.nonce, v.ad, v.plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(brimlock::to_hex(*sealed), v.sealed);
  const auto opened = keys::aead_open(v.key, v.nonce, v.ad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, v.plaintext);

  // The same with a prepared key, sealed in place behind a header.
  const keys::AeadKey prepared(v.key);
  // The 3 given to the seal is where the plaintext starts. The bytes before it must stay as they
  // are, and since the rest equals the published result, they are not authenticated either. A
  // header that needs protection has to go in as additional data.
  Bytes buffer = text("HDR");
  buffer.insert(buffer.end(), v.plaintext.begin(), v.plaintext.end());
  ASSERT_TRUE(keys::aead_seal_with_key(prepared, v.nonce, v.ad, buffer, 3));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "HDR");
  EXPECT_EQ(brimlock::to_hex(std::span(buffer).subspan(3)), v.sealed);
  const auto again = keys::aead_open_with_key(prepared, v.nonce, v.ad, std::span(buffer).subspan(3));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, v.plaintext);
}

// Each row differs from the valid call in one input, so a refusal can be put down to that input
// alone.
TEST(TailnetCrypto, AeadOpensOnlyWithWhatSealed) {
  const Rfc8439 v;
  const Bytes sealed = *keys::aead_seal(v.key, v.nonce, v.ad, v.plaintext);
  auto other_key = v.key;
  other_key[31] ^= 1;
  auto other_nonce = v.nonce;
  other_nonce[0] ^= 1;
  Bytes other_ad = v.ad;
  other_ad.pop_back();
  // Byte 10 lies in the ciphertext, while back() below is the last byte of the tag.
  Bytes flipped = sealed;
  flipped[10] ^= 0x80;
  Bytes flipped_tag = sealed;
  flipped_tag.back() ^= 1;
  const struct {
    const char* name;
    keys::Key32 key;
    keys::Nonce12 nonce;
    Bytes ad;
    Bytes message;
  } cases[] = {
      {"another key", other_key, v.nonce, v.ad, sealed},           {"another nonce", v.key, other_nonce, v.ad, sealed},
      {"other additional data", v.key, v.nonce, other_ad, sealed}, {"no additional data", v.key, v.nonce, {}, sealed},
      {"a ciphertext bit", v.key, v.nonce, v.ad, flipped},         {"a tag bit", v.key, v.nonce, v.ad, flipped_tag},
  };
  for (const auto& c : cases) {
    const auto opened = keys::aead_open(c.key, c.nonce, c.ad, c.message);
    ASSERT_FALSE(opened) << c.name;
    // Every row gives the same text: a failed open does not tell which input was wrong.
    EXPECT_EQ(opened.error().message(), "Tailscale crypto error: AEAD authentication failed") << c.name;
  }
}

TEST(TailnetCrypto, AeadShortAndEmptyMessages) {
  const auto key = counting_key();
  const keys::Nonce12 nonce{};
  // One byte short of a tag. The length is reported as a fault of its own, not as failed
  // authentication, and the prepared-key call below must agree.
  const auto short_open = keys::aead_open(key, nonce, {}, Bytes(15));
  ASSERT_FALSE(short_open);
  EXPECT_EQ(short_open.error().text(), "ciphertext shorter than Poly1305 tag");
  EXPECT_EQ(keys::aead_open_with_key(keys::AeadKey(key), nonce, {}, Bytes(15)).error().text(),
            "ciphertext shorter than Poly1305 tag");

  const auto empty = keys::aead_seal(key, nonce, {}, {});
  ASSERT_TRUE(empty);
  // No ciphertext, only the tag.
  EXPECT_EQ(empty->size(), 16u);
  const auto opened = keys::aead_open(key, nonce, {}, *empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  // A header alone: the header stays, the tag of the empty payload follows.
  Bytes buffer(16, 0xab);
  // The offset equals the buffer's size, which is valid and means an empty payload: 16 bytes grow
  // to 32.
  ASSERT_TRUE(keys::aead_seal_with_key(keys::AeadKey(key), nonce, {}, buffer, 16));
  ASSERT_EQ(buffer.size(), 32u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), Bytes(16, 0xab));
  EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), *empty);
}

TEST(TailnetCrypto, Blake2sHashes) {
  // RFC 7693, appendix B.
  EXPECT_EQ(brimlock::to_hex(keys::blake2s_hash(text("abc"))),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // Two parts hash as their concatenation, so where the split falls makes no difference and an
  // empty part adds nothing.
  EXPECT_EQ(keys::blake2s_hash(text("ab"), text("c")), keys::blake2s_hash(text("abc")));
  EXPECT_EQ(keys::blake2s_hash({}, text("abc")), keys::blake2s_hash(text("abc")));

  // hashlib.blake2s(data, key=bytes(range(32)), digest_size=16)
  EXPECT_EQ(brimlock::to_hex(keys::blake2s_mac16(counting_key(), text("The quick brown fox"))),
            "620aec2189126dfadcb054f2c489ea77");
  // hmac.new(bytes(range(32)), data, hashlib.blake2s)
  EXPECT_EQ(brimlock::to_hex(keys::hmac_blake2s(counting_key(), text("The quick brown fox"))),
            "22bcaf49c813868721c17ffc23f598e97283f564a578996cb149fad35ed8d00c");
}

// Chains the derivations from one starting key. Besides the fixed outputs it checks how kdf1, kdf2
// and kdf3 relate, so a change to one of them that leaves the others behind is noticed.
TEST(TailnetCrypto, KeyDerivations) {
  // The chaining key is BLAKE2s of the Noise protocol name; the expected
  // outputs come from Python's hmac over hashlib.blake2s.
  const keys::Key32 ck = keys::blake2s_hash(text("Noise_IK_25519_ChaChaPoly_BLAKE2s"));
  ASSERT_EQ(brimlock::to_hex(ck), "bbea022b948cf3bc5857d70804229179e1116bc40cb8cc074835349c464bca36");

  const auto empty = keys::kdf2(ck, {});
  EXPECT_EQ(brimlock::to_hex(empty[0]), "26937cb281910d8b8fd9937e44450633ee3c908791cc8d50b45a7f4126a3c054");
  EXPECT_EQ(brimlock::to_hex(empty[1]), "c7ff3af72c3e5fc94f8c3f84fd52f9e5568a8ef4dd46e2ca0d7e99969decd81f");

  keys::Key32 input;
  // Bytes 100 to 131, all different, so that a swapped or shortened input would change the result.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(100 + i);
  const auto two = keys::kdf2(ck, input);
  EXPECT_EQ(brimlock::to_hex(two[0]), "e37575ea361010ddc2d97f7b3e5bb04556146eb4256eadedd0fac0a1a1283d4a");
  EXPECT_EQ(brimlock::to_hex(two[1]), "f81a84ac139710f011b7e193d6facde341a04707b259cad4a279f748bebbccba");
  // The first output does not depend on how many are asked for.
  EXPECT_EQ(keys::kdf1(ck, input), two[0]);

  // kdf3 is called without an input. Its first two outputs have to equal those of kdf2 over a
  // value-initialised Key32, which is not the same as kdf2 over no input at all.
  const auto three = keys::kdf3(ck);
  EXPECT_EQ(brimlock::to_hex(three[0]), "e18e8b636b47b217590f8e4024282106a197650f7c1b8b02da1034547dc2899c");
  EXPECT_EQ(brimlock::to_hex(three[1]), "da919b2fb203223faf14f8dbfdfd46e628e58b218fe3e1f05974ffacf9d96b85");
  EXPECT_EQ(brimlock::to_hex(three[2]), "bf5913a9a1315537f5f6abd217cc82ed1baac84c21b723a290e256e97f21e812");
  const auto zero_input = keys::kdf2(ck, keys::Key32{});
  EXPECT_EQ(three[0], zero_input[0]);
  EXPECT_EQ(three[1], zero_input[1]);
}

// NaCl's published crypto_box example (the keys are RFC 7748's, section 6.1).
struct NaclExample {
  keys::PrivateKey alice = keys::PrivateKey::from_bytes(
      array_from_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  keys::PrivateKey bob = keys::PrivateKey::from_bytes(
      array_from_hex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  keys::Nonce24 nonce = array_from_hex<24>("69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37");
  Bytes message = from_hex(
      "be075fc53c81f2d5cf141316ebeb0c7b5228c52a4c62cbd44b66849b64244ffce5ecbaaf33bd751a1ac728d45e6c61296cdc3c01233561"
      "f41db66cce314adb310e3be8250c46f06dceea3a7fa1348057e2f6556ad6b1318a024a838f21af1fde048977eb48f59ffd4924ca1c6090"
      "2e52f0a089bc76897040e082f937763848645e0705");
  // Tag first, then the ciphertext.
  std::string box =
      "f3ffc7703f9400e52a7dfb4b3d3305d98e993b9f48681273c29650ba32fc76ce48332ea7164d96a4476fb8c531a1186ac0dfc17c98dce87b"
      "4da7f011ec48c97271d2c20f9b928fe2270d6fb863d51738b48eeee314a7cc8ab932164548e526ae90224368517acfeabd6bb3732bc0e9da"
      "99832b61ca01b6de56244a9e88d5f9b37973f622a43d14a6599b1f654cb45a74e355a5";
};

TEST(TailnetCrypto, NaclBoxMatchesThePublishedExample) {
  const NaclExample v;
  // Checked first, since a wrong public key would make every later comparison fail without showing
  // why.
  ASSERT_EQ(brimlock::to_hex(v.alice.public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const auto sealed = keys::nacl_box_seal(v.alice, v.bob.public_key(), v.nonce, v.message);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(brimlock::to_hex(*sealed), v.box);
  // Opened by the other side, with the keys the other way round.
  const auto opened = keys::nacl_box_open(v.bob, v.alice.public_key(), v.nonce, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, v.message);

  // And back, including the empty message: a bare tag.
  for (const Bytes& m : {text("pong"), Bytes{}}) {
    const auto back = keys::nacl_box_seal(v.bob, v.alice.public_key(), v.nonce, m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), m.size() + 16);
    const auto again = keys::nacl_box_open(v.alice, v.bob.public_key(), v.nonce, *back);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, m);
  }
}

TEST(TailnetCrypto, NaclBoxRefusesAnyChangedBit) {
  const NaclExample v;
  const Bytes box = *keys::nacl_box_seal(v.alice, v.bob.public_key(), v.nonce, v.message);
  // Counts bits from the lowest of byte 0 and returns a changed copy. Bit 205 (8 * 16 + 77), for
  // example, is bit 5 of byte 25, which lies beyond the 16 tag bytes that lead the box.
  const auto flip = [](auto bytes, std::size_t at) {
    bytes[at / 8] ^= static_cast<std::uint8_t>(1u << (at % 8));
    return bytes;
  };
  // Bit 100 is in byte 12. X25519 ignores the three lowest bits of a private key and fixes the two
  // highest, so a flip there would give the same secret and the box would still open. The peer
  // key's top bit is ignored too, and bit 9 keeps clear of it.
  const keys::PrivateKey other_own = keys::PrivateKey::from_bytes(flip(v.bob.secret(), 100));
  const struct {
    const char* name;
    // A reference, so the keys named in the rows must outlive the table; v and other_own are
    // declared before it.
    const keys::PrivateKey& own;
    keys::Key32 peer;
    keys::Nonce24 nonce;
    Bytes box;
  } cases[] = {
      {"a tag bit", v.bob, v.alice.public_key(), v.nonce, flip(box, 3)},
      {"a ciphertext bit", v.bob, v.alice.public_key(), v.nonce, flip(box, 8 * 16 + 77)},
      {"the last bit", v.bob, v.alice.public_key(), v.nonce, flip(box, 8 * box.size() - 1)},
      {"a nonce bit", v.bob, v.alice.public_key(), flip(v.nonce, 150), box},
      {"the peer key", v.bob, flip(v.alice.public_key(), 9), v.nonce, box},
      {"the own key", other_own, v.alice.public_key(), v.nonce, box},
  };
  for (const auto& c : cases) {
    const auto opened = keys::nacl_box_open(c.own, c.peer, c.nonce, c.box);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind(), Error::Kind::Crypto) << c.name;
    EXPECT_EQ(opened.error().text(), "NaCl box Poly1305 authentication failed") << c.name;
  }
}

TEST(TailnetCrypto, NaclBoxShortAndSmallOrder) {
  const NaclExample v;
  const keys::Key32 small_order{};
  // Too short is refused before any key work, so even with a bad key.
  for (const auto& peer : {v.alice.public_key(), small_order}) {
    const auto shorter = keys::nacl_box_open(v.bob, peer, v.nonce, Bytes(15));
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().text(), "NaCl box shorter than 16-byte tag");
  }
  // With a small-order point the X25519 result does not depend on the private key, so sealing and
  // opening both refuse it.
  const auto sealed = keys::nacl_box_seal(v.alice, small_order, v.nonce, v.message);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().text(), "non-contributory X25519 shared secret");
  // Sixteen bytes just pass the length check, so this reaches the key agreement, and the refusal
  // comes before any word about the tag.
  const auto opened = keys::nacl_box_open(v.bob, small_order, v.nonce, Bytes(16));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "non-contributory X25519 shared secret");
}

}  // namespace
