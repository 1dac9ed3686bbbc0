// Passkey arithmetic and the commit-and-reveal exchange. The digests, MACs,
// X25519 and HKDF are recomputed with libsodium, independently of OpenSSL.

#include <sodium.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "session/DomainLabels.hpp"
#include "session/PairingStep.hpp"
#include "session/Passkey.hpp"
#include "session/PasskeyExchange.hpp"

namespace brimlock::session {
namespace {

using Role = Passkey::Role;

// libsodium must be initialised before the helpers below use it; the global object sees to that
// before the tests run.
struct Sodium {
  Sodium() { EXPECT_GE(sodium_init(), 0); }
} sodium;

Bytes cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes ascii(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// A length as four bytes, most significant first: 258 becomes 0, 0, 1, 2. It stands in front of
// each framed field, so that bytes cannot move from one field into the next without changing the
// input.
Bytes be32(std::size_t n) {
  return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}
Bytes sha256(const Bytes& m) {
  Bytes d(32);
  crypto_hash_sha256(d.data(), m.data(), m.size());
  return d;
}
Bytes hmac(const Bytes& key, const Bytes& m) {
  Bytes out(32);
  crypto_auth_hmacsha256_state s;
  // The data pointer of an empty vector may be null. An empty key is therefore passed as a pointer
  // to this byte with length zero, which the test with an empty code secret relies on.
  static const std::uint8_t empty = 0;
  crypto_auth_hmacsha256_init(&s, key.empty() ? &empty : key.data(), key.size());
  crypto_auth_hmacsha256_update(&s, m.data(), m.size());
  crypto_auth_hmacsha256_final(&s, out.data());
  return out;
}
// RFC 5869 for one 32-byte block.
Bytes hkdf32(const Bytes& ikm, const Bytes& salt, const Bytes& info) {
  // The extract step uses the salt as the HMAC key and the shared secret as the message. The
  // expand step then needs only its first block, whose counter byte is 1, because one block
  // already gives 32 bytes.
  const Bytes prk = hmac(salt, ikm);
  return hmac(prk, cat({info, Bytes{1}}));
}

// The code as the phone would compute it.
std::string phoneCode(const Bytes& secret, std::uint64_t index) {
  Bytes counter(8);
  // Writes the index as eight bytes, most significant first: the first pass shifts by 56, the last
  // by 0.
  for (int i = 0; i < 8; ++i) counter[i] = std::uint8_t(index >> (56 - 8 * i));
  const Bytes mac = hmac(secret, cat({ascii(labels::code), be32(8), counter}));
  std::uint64_t v = 0;
  // Reads the first eight MAC bytes as one big-endian number. Its remainder modulo 1000000 is
  // padded to six digits, so 42917 is written "042917".
  for (int i = 0; i < 8; ++i) v = (v << 8) | mac[i];
  char text[8];
  std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(v % 1000000));
  return text;
}

TEST(Passkey, CodesMatchAnIndependentComputationAndKeepLeadingZeros) {
  const Bytes secret = ascii("a code secret of any length");
  bool sawSmall = false;
  // About one code in a hundred starts with two zeros, so 2000 indices give some twenty chances to
  // catch lost padding. The secret is fixed, so each run sees the same codes.
  for (std::uint64_t index = 0; index < 2000; ++index) {
    const std::string code = Passkey::code(secret, index);
    ASSERT_EQ(code, phoneCode(secret, index)) << index;
    ASSERT_EQ(code.size(), 6u);
    if (code.starts_with("00")) sawSmall = true;
  }
  EXPECT_TRUE(sawSmall);  // values below 10000 are written with their zeros
  EXPECT_EQ(Passkey::code(secret, 7), Passkey::code(secret, 7));
  EXPECT_EQ(Passkey::code({}, 0), phoneCode({}, 0));
  // The largest index has all 64 bits set and would show any narrowing of the counter.
  EXPECT_EQ(Passkey::code(secret, ~0ull), phoneCode(secret, ~0ull));
}

TEST(Passkey, CheckDigitsDependOnTheOrderOfTheKeys) {
  const Bytes host(32, 0xa1);
  bool sawSmall = false;
  for (int i = 0; i < 3000; ++i) {
    Bytes phone(32, 0x5c);
    // Spreads the loop counter over two bytes, so all 3000 phone keys differ.
    phone[0] = std::uint8_t(i), phone[1] = std::uint8_t(i >> 8);
    // The host's key goes first and neither key has a length in front. Swapping them changes the
    // digest, which is what the last check of this test looks for.
    const Bytes d = sha256(cat({ascii(labels::approval), host, phone}));
    // The first four digest bytes form a big-endian number, and its remainder modulo 10000 is
    // padded to four digits: 57 would read "0057".
    const unsigned v = ((unsigned(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3]) % 10000;
    char text[8];
    std::snprintf(text, sizeof text, "%04u", v);
    ASSERT_EQ(Passkey::checkDigits(host, phone), text);
    if (v < 1000) sawSmall = true;
  }
  EXPECT_TRUE(sawSmall);
  const Bytes phone(32, 0x5c);
  EXPECT_NE(Passkey::checkDigits(host, phone), Passkey::checkDigits(phone, host));
}

TEST(Passkey, BitsOfACode) {
  std::vector<std::uint8_t> one(20, 0);
  one[0] = 1;
  EXPECT_EQ(Passkey::bits("000001"), one);
  std::vector<std::uint8_t> high(20);
  // The bits run from the lowest to the highest, so index 0 is the units bit. Twenty are enough
  // because 999999 is below 2^20 = 1048576.
  for (int i = 0; i < 20; ++i) high[i] = (999999 >> i) & 1;
  EXPECT_EQ(Passkey::bits("999999"), high);
  EXPECT_EQ(Passkey::bits("000000"), std::vector<std::uint8_t>(20, 0));
  // Only six ASCII digits are a code. Signs and blanks, which many number parsers let through, are
  // refused, and so are full-width digits.
  for (const char* text : {"12345", "1234567", "12a456", "+12345", " 12345", "12345 ", "", "１２３４５６", "-00001"}) {
    EXPECT_EQ(Passkey::bits(text), std::nullopt) << text;
  }
}

TEST(Passkey, NoncesAreFreshAndRolesAreNumbered) {
  const Bytes a = Passkey::nonce();
  const Bytes b = Passkey::nonce();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(b.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Passkey::role(1), Role::phone);
  EXPECT_EQ(Passkey::role(2), Role::mac);
  EXPECT_EQ(Passkey::role(0), std::nullopt);
  EXPECT_EQ(Passkey::role(3), std::nullopt);
  EXPECT_EQ(Passkey::framed("L", {}), ascii("L"));
}

TEST(Passkey, CommitmentsBindEveryInputInItsPlace) {
  const Bytes own(32, 1), peer(32, 2), ownE(32, 3), peerE(32, 4), nonce(16, 5);
  // The role is one unframed byte, 2 for the Mac. The round and the code bit share a two-byte
  // field, here 7 and 1; the other inputs each have their length in front.
  const Bytes expected = sha256(cat({ascii(labels::commitment), be32(1), Bytes{2}, be32(32), own, be32(32), peer,
                                     be32(32), ownE, be32(32), peerE, be32(2), Bytes{7, 1}, be32(16), nonce}));
  EXPECT_EQ(Passkey::commitment(Role::mac, own, peer, ownE, peerE, 7, 1, nonce), expected);

  std::set<Bytes> seen{expected};
  const Bytes variants[] = {
      *Passkey::commitment(Role::phone, own, peer, ownE, peerE, 7, 1, nonce),
      *Passkey::commitment(Role::mac, peer, own, ownE, peerE, 7, 1, nonce),
      *Passkey::commitment(Role::mac, own, peer, peerE, ownE, 7, 1, nonce),
      *Passkey::commitment(Role::mac, Bytes(32, 9), peer, ownE, peerE, 7, 1, nonce),
      *Passkey::commitment(Role::mac, own, peer, ownE, Bytes(32, 9), 7, 1, nonce),
      *Passkey::commitment(Role::mac, own, peer, ownE, peerE, 8, 1, nonce),
      *Passkey::commitment(Role::mac, own, peer, ownE, peerE, 7, 0, nonce),
      *Passkey::commitment(Role::mac, own, peer, ownE, peerE, 7, 1, Bytes(16, 6)),
  };
  // Inserting fails if a digest is already in the set, so the variants must differ from each other
  // as well as from the expected one.
  for (const auto& v : variants) EXPECT_TRUE(seen.insert(v).second);
  // The round is stored in one byte. Cut down to a byte, 256 would look like round 0 and -1 like
  // round 255, so both are refused.
  EXPECT_EQ(Passkey::commitment(Role::mac, own, peer, ownE, peerE, 256, 1, nonce), std::nullopt);
  EXPECT_EQ(Passkey::commitment(Role::mac, own, peer, ownE, peerE, -1, 1, nonce), std::nullopt);
}

// Two ends of one exchange.
struct Ends {
  Bytes macKey = Bytes(32, 0x11);
  Bytes phoneKey = Bytes(32, 0x22);
  AgreementKey macEphemeral = AgreementKey::generate();
  AgreementKey phoneEphemeral = AgreementKey::generate();
  std::optional<PasskeyExchange> mac;
  std::optional<PasskeyExchange> phone;

  // Each end gets its own identity key first and the peer's second, and the public halves of the
  // ephemeral keys are crossed over. A code that does not parse leaves that end empty.
  Ends(std::string_view macCode, std::string_view phoneCode) {
    mac = PasskeyExchange::make(Role::mac, macKey, phoneKey, macEphemeral, phoneEphemeral.publicKey(), macCode);
    phone = PasskeyExchange::make(Role::phone, phoneKey, macKey, phoneEphemeral, macEphemeral.publicKey(), phoneCode);
  }

  // One round as the host runs it, the messages going through their JSON.
  bool round(int r) {
    auto relay = [](const PairingStep& step) { return json::decode<PairingStep>(json::encode(step).value()).value(); };
    // The phone commits first, and both commitments are in place before either nonce is shown. The
    // Mac reveals its own nonce only after the phone's has passed the check, so a phone with a
    // wrong bit ends the round without getting it.
    auto phoneCommit = phone->commit(r);
    if (!phoneCommit) return false;
    auto step = relay(PairingStep::Commit{r, *phoneCommit});
    const auto& c = std::get<PairingStep::Commit>(step);
    if (!mac->receive(c.commitment, c.round)) return false;
    auto macCommit = mac->commit(r);
    if (!macCommit || !phone->receive(*macCommit, r)) return false;
    auto phoneNonce = phone->reveal(r);
    auto revealStep = relay(PairingStep::Reveal{r, *phoneNonce});
    if (!mac->check(std::get<PairingStep::Reveal>(revealStep).nonce, r)) return false;
    auto macNonce = mac->reveal(r);
    return macNonce && phone->check(*macNonce, r);
  }
};

TEST(PasskeyExchange, TwoEndsWithTheSameCodeDeriveTheSameKeys) {
  Ends ends("042917", "042917");
  ASSERT_TRUE(ends.mac && ends.phone);
  for (int r = 0; r < PairingStep::rounds; ++r) {
    // Keys must stay unavailable until the last round has passed, so this is asked before each
    // one.
    EXPECT_FALSE(ends.mac->keys().has_value()) << r;
    ASSERT_TRUE(ends.round(r)) << r;
  }
  EXPECT_TRUE(ends.mac->complete());
  EXPECT_TRUE(ends.phone->complete());
  auto macKeys = ends.mac->keys();
  auto phoneKeys = ends.phone->keys();
  ASSERT_TRUE(macKeys && phoneKeys);
  EXPECT_TRUE(macKeys->seal == phoneKeys->seal);  // compared, never printed
  EXPECT_TRUE(macKeys->invitation == phoneKeys->invitation);
  EXPECT_EQ(macKeys->seal.size(), 32u);
  EXPECT_NE(macKeys->seal.copy(), macKeys->invitation);
  // Keys come again, the same, any number of times.
  EXPECT_TRUE(ends.mac->keys()->invitation == macKeys->invitation);

  // The same derivation with libsodium's X25519 and an HMAC-built HKDF.
  Bytes shared(32);
  ASSERT_EQ(crypto_scalarmult(shared.data(), ends.macEphemeral.rawRepresentation().bytes().data(),
                              ends.phoneEphemeral.publicKey().data()),
            0);
  // The salt names the phone's keys before the Mac's, whichever end computes it. An order of own
  // key before peer key would give the two ends different salts and so different keys.
  const Bytes salt = cat({ascii(labels::pairingKey), be32(32), ends.phoneKey, be32(32), ends.macKey, be32(32),
                          ends.phoneEphemeral.publicKey(), be32(32), ends.macEphemeral.publicKey()});
  // Both outputs come from the same secret and salt; only the info label keeps the sealing key and
  // the invitation secret apart.
  EXPECT_TRUE(macKeys->seal.copy() == hkdf32(shared, salt, ascii(labels::sealInfo)));
  EXPECT_TRUE(macKeys->invitation == hkdf32(shared, salt, ascii(labels::invitationInfo)));

  // After completion nothing more is taken.
  EXPECT_EQ(ends.mac->commit(20), std::nullopt);
  // The rounds run from 0 to 19, so 20 is the first one past the end.
  EXPECT_FALSE(ends.mac->receive(Bytes(32, 0), 20));
  EXPECT_FALSE(ends.mac->check(Bytes(16, 0), 20));
  EXPECT_EQ(ends.mac->reveal(20), std::nullopt);
}

// Each round settles one bit of the code, lowest first, so codes fail in the round of the lowest
// bit in which they differ. 4 is 2^2 and fails in round 2; 524288 is 2^19 and passes 19 rounds
// before it fails in the last.
TEST(PasskeyExchange, AWrongCodeFailsAtTheFirstDifferingBit) {
  const struct {
    const char* mac;
    const char* phone;
    int failingRound;
  } rows[] = {
      {"000000", "000001", 0},                                                     // only the lowest bit differs
      {"000000", "000004", 2}, {"123456", "123457", 0}, {"524288", "000000", 19},  // only the highest bit differs
      {"999999", "999998", 0},
  };
  for (const auto& row : rows) {
    Ends ends(row.mac, row.phone);
    for (int r = 0; r < row.failingRound; ++r) ASSERT_TRUE(ends.round(r)) << row.phone << " round " << r;
    EXPECT_FALSE(ends.round(row.failingRound)) << row.phone;
    // The failed round is not counted, so the number of passed rounds equals the index of the
    // failing one.
    EXPECT_EQ(ends.mac->passed(), row.failingRound) << row.phone;
    // It cannot move past that round.
    EXPECT_EQ(ends.mac->commit(row.failingRound + 1), std::nullopt);
    EXPECT_FALSE(ends.mac->keys().has_value());
  }
}

TEST(PasskeyExchange, RefusesBadInputsWithoutChangingState) {
  const Bytes a(32, 1), b(32, 2);
  const AgreementKey e = AgreementKey::generate();
  EXPECT_FALSE(PasskeyExchange::make(Role::mac, a, b, e, b, "12345"));
  EXPECT_FALSE(PasskeyExchange::make(Role::mac, Bytes(31, 1), b, e, b, "123456"));
  EXPECT_FALSE(PasskeyExchange::make(Role::mac, a, Bytes(33, 2), e, b, "123456"));
  EXPECT_FALSE(PasskeyExchange::make(Role::mac, a, b, e, Bytes(31, 3), "123456"));
  // The two identity keys must differ; an exchange of a device with itself is refused.
  EXPECT_FALSE(PasskeyExchange::make(Role::mac, a, a, e, b, "123456"));
  ASSERT_TRUE(PasskeyExchange::make(Role::mac, a, b, e, b, "123456"));

  PasskeyExchange x = *PasskeyExchange::make(Role::mac, a, b, e, b, "123456");
  EXPECT_EQ(x.reveal(0), std::nullopt);  // nothing committed yet
  EXPECT_EQ(x.commit(1), std::nullopt);  // not the open round
  EXPECT_EQ(x.commit(-1), std::nullopt);
  auto first = x.commit(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(x.commit(0), std::nullopt);  // once per round
  EXPECT_EQ(x.reveal(0), std::nullopt);  // the peer's commitment is missing
  EXPECT_FALSE(x.check(Bytes(16, 0), 0));
  EXPECT_FALSE(x.receive(Bytes(31, 0), 0));
  EXPECT_FALSE(x.receive(Bytes(32, 0), 1));
  // The low 32 bits of 2^40 are all zero, so a round number cut to 32 bits would pass for the open
  // round 0.
  EXPECT_FALSE(x.receive(Bytes(32, 0), std::int64_t{1} << 40));
  EXPECT_TRUE(x.receive(Bytes(32, 7), 0));
  EXPECT_FALSE(x.receive(Bytes(32, 8), 0));  // the first one stays
  // The Mac's own commitment and the peer's are both in now, so the reveal that failed above
  // succeeds.
  EXPECT_EQ(x.reveal(0)->size(), 16u);
  EXPECT_FALSE(x.check(Bytes(15, 0), 0));
  EXPECT_FALSE(x.check(Bytes(16, 0), 0));  // does not open Bytes(32, 7)
  EXPECT_EQ(x.passed(), 0);

  // A copy goes its own way.
  PasskeyExchange copy = x;
  // The copy carries the same nonce, so both reveal the same bytes. Revealing a round again is
  // allowed, even after a failed check.
  EXPECT_EQ(copy.reveal(0), x.reveal(0));
}

TEST(PasskeyExchange, ALowOrderPeerKeyGivesNoKeys) {
  // The peer claims an ephemeral key of small order, so the agreement is all
  // zero: the rounds can pass (the peer knows the code) but no keys come out.
  for (const Bytes& lowOrder : {Bytes(32, 0), [] {
                                  Bytes one(32, 0);
                                  one[0] = 1;
                                  return one;
                                }()}) {
    const Bytes macKey(32, 0x11), phoneKey(32, 0x22);
    PasskeyExchange mac =
        *PasskeyExchange::make(Role::mac, macKey, phoneKey, AgreementKey::generate(), lowOrder, "314159");
    // The phone's side is played by hand, because no private key belongs to the claimed ephemeral
    // key and a real exchange could not be built on it.
    const auto bits = *Passkey::bits("314159");
    for (int r = 0; r < 20; ++r) {
      const Bytes nonce = Passkey::nonce();
      // The commitment is made from the phone's point of view, so its own keys come before the
      // Mac's.
      const auto theirs =
          Passkey::commitment(Role::phone, phoneKey, macKey, lowOrder, mac.ownEphemeral(), r, bits[r], nonce);
      ASSERT_TRUE(mac.receive(*theirs, r));
      ASSERT_TRUE(mac.commit(r));
      ASSERT_TRUE(mac.check(nonce, r)) << r;
    }
    // Passing all the rounds does not guarantee keys, so a caller has to test the result of keys()
    // and not rely on complete() alone.
    EXPECT_TRUE(mac.complete());
    EXPECT_FALSE(mac.keys().has_value());
  }
}

}  // namespace
}  // namespace brimlock::session
