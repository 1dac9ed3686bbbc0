// The device identity: made once and kept in the keychain; signing checked
// by libsodium; verification of offers (one table of what is refused);
// the server-clock correction; invitation proofs; check messages.

#include <sodium.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "platform/keychain/MemoryKeychain.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/DomainLabels.hpp"

namespace brimlock::session {
namespace {

namespace status = platform::keychain::status;
using platform::keychain::MemoryKeychain;
using protocol::Date;
using protocol::Uuid;
using Kind = Description::Kind;

// The global object runs sodium_init during static initialisation, ahead of the test bodies that
// call libsodium. The call returns 0 the first time, 1 when the library is already set up and -1
// on failure, so a repeated call passes too.
struct Sodium {
  Sodium() { EXPECT_GE(sodium_init(), 0); }
} sodium;

DeviceIdentity makeIdentity() {
  return DeviceIdentity(SigningKey::generate());
}

// Derives the public key a second time from the raw private key, which libsodium takes as the
// 32-byte Ed25519 seed, so the tests can compare it with the key the identity reports. libsodium
// insists on writing its own 64-byte secret key as well; that is dropped here.
Bytes libsodiumPublicKey(const SigningKey& key) {
  Bytes pk(crypto_sign_PUBLICKEYBYTES);
  std::vector<std::uint8_t> sk(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(pk.data(), sk.data(), key.rawRepresentation().bytes().data());
  return pk;
}

// The size test has to come first: crypto_sign_verify_detached takes no signature length and reads
// 64 bytes, so a shorter signature would be read past its end. The key's length is not checked, so
// callers must pass 32 bytes.
bool libsodiumVerifies(const Envelope& e, const Bytes& key) {
  return e.signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(e.signature.data(), e.body.data(), e.body.size(), key.data()) == 0;
}

TEST(DeviceIdentity, LoadMakesTheKeyOnceAndKeepsIt) {
  auto keychain = std::make_shared<MemoryKeychain>();
  HostKeychain guard(keychain);
  // The keychain is still empty, so this load has to generate a key and add it before it can
  // return an identity.
  auto first = DeviceIdentity::load(guard);
  ASSERT_TRUE(first.has_value());
  const auto query = DeviceIdentity::keychainQuery();
  EXPECT_EQ(query.service, keychainPrefix() + ".identity");
  EXPECT_EQ(query.account, "signing-v1");
  // With this accessibility the item can be read once the device has been unlocked after a start,
  // even while it is locked again, and it does not move to another device with a backup.
  EXPECT_EQ(keychain->accessibility(query), platform::keychain::Accessibility::afterFirstUnlockThisDeviceOnly);
  const auto stored = keychain->data(query);
  ASSERT_TRUE(stored.has_value());
  // EXPECT_EQ would print both operands on a mismatch and so put the private key in the test log;
  // EXPECT_TRUE prints only the expression.
  EXPECT_TRUE(SecretBytes(*stored) == first->key().rawRepresentation());  // never printed

  // The second load finds the item of the first. An equal public key together with an item count
  // of one shows that it was read back and not replaced or added twice.
  auto second = DeviceIdentity::load(guard);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->publicKey(), first->publicKey());
  EXPECT_EQ(keychain->itemCount(), 1u);
  // The public key is the Ed25519 key of the stored seed.
  EXPECT_EQ(first->publicKey(), libsodiumPublicKey(first->key()));
}

TEST(DeviceIdentity, LoadReportsKeychainAndKeyFailures) {
  const auto query = DeviceIdentity::keychainQuery();
  {  // a stored item that is no private key stays as it is
    auto keychain = std::make_shared<MemoryKeychain>();
    // An Ed25519 seed has 32 bytes, so 31 cannot become a key. The load must report this as a
    // KeyError and leave the item alone, since writing a new key over it would silently change the
    // device's identity.
    keychain->put({query, Bytes(31, 7)});
    HostKeychain guard(keychain);
    auto loaded = DeviceIdentity::load(guard);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(std::holds_alternative<KeyError>(loaded.error()));
    EXPECT_EQ(keychain->data(query), Bytes(31, 7));
  }
  {  // the add fails: no key is used
    auto keychain = std::make_shared<MemoryKeychain>();
    // The denial is switched on only when the add arrives. The read before it still finds an empty
    // keychain, so the load gets as far as storing its new key; a denial set from the start would
    // fail the read instead.
    keychain->onCall([&](MemoryKeychain::Operation op) {
      if (op == MemoryKeychain::Operation::add) keychain->deny(status::duplicateItem);
    });
    HostKeychain guard(keychain);
    auto loaded = DeviceIdentity::load(guard);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(*identityError(loaded.error()), IdentityError::storage(status::duplicateItem));
    // A duplicate item is an ordinary failure and leaves the guard open, unlike the cancelled read
    // in the next block.
    EXPECT_FALSE(guard.paused());
  }
  {  // a denied read pauses, and a paused keychain fails every load
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->deny(status::userCanceled);
    HostKeychain guard(keychain);
    EXPECT_EQ(*identityError(DeviceIdentity::load(guard).error()), IdentityError::storage(status::userCanceled));
    keychain->allow();
    // The keychain would allow the read by now, yet the guard repeats the status that paused it.
    // The call count of one on the next line shows that this second load never reached the
    // keychain.
    EXPECT_EQ(*identityError(DeviceIdentity::load(guard).error()), IdentityError::storage(status::userCanceled));
    EXPECT_EQ(keychain->calls(), 1u);
    // Only resumeAccess ends the pause; the load after it reaches the empty keychain and makes a
    // key as usual.
    guard.resumeAccess();
    EXPECT_TRUE(DeviceIdentity::load(guard).has_value());
  }
}

// The name is "Brimlock-" and the first 10 bytes of the key's SHA-256 in hex, so its length is 9 +
// 20 = 29 characters. It depends on nothing but the key: the same key gives the same name again,
// another key a different one.
TEST(DeviceIdentity, ServiceNameIsTheKeysDigestPrefix) {
  const Bytes key(32, 9);
  const std::string name = DeviceIdentity::service(key);
  Bytes digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), key.data(), key.size());
  // sodium_bin2hex ends its output with a zero byte and needs room for it, hence 21 characters for
  // 10 bytes. The pop_back below removes that zero, which would otherwise count as part of the
  // std::string and break the comparison.
  std::string hex(2 * 10 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), 10);
  hex.pop_back();
  EXPECT_EQ(name, "Brimlock-" + hex);
  EXPECT_EQ(name.size(), 29u);
  EXPECT_EQ(DeviceIdentity::service(key), name);
  EXPECT_NE(DeviceIdentity::service(Bytes(32, 8)), name);
}

// A phone and a Mac, each with its own identity.
struct Pair {
  // Both keys are generated anew for each Pair, so an envelope made with one Pair does not verify
  // against the identities of another.
  DeviceIdentity mac = makeIdentity();
  DeviceIdentity phone = makeIdentity();
  // A fixed instant in seconds since the reference date. Offers are issued at it and the tests
  // shift it by hand, so no result depends on the wall clock.
  Date now{800000000};
  Uuid request = Uuid::random();

  // Builds the offer from the members on every call, so repeated calls give equal descriptions and
  // tests can compare a verified one with a fresh one. The fingerprint line in the SDP is
  // required: the refusal table below has a row that drops it and is rejected.
  Description offer() const {
    return Description(Description::Init{.kind = Kind::offer,
                                         .request = request,
                                         .recipient = mac.publicKey(),
                                         .sender = phone.publicKey(),
                                         .name = "iPhone",
                                         .sdp = "v=0\r\na=fingerprint:sha-256 00:11\r\n",
                                         .control = true},
                       now);
  }
  // An envelope signed by `signer` over the exact bytes of `body`.
  static Envelope signedBytes(const DeviceIdentity& signer, std::string_view body) {
    // Signs with the bare key instead of DeviceIdentity::sign, so a test can give a valid
    // signature to a body that is malformed or altered.
    Envelope e;
    e.body.assign(body.begin(), body.end());
    e.signature = signer.key().sign(e.body);
    return e;
  }
  std::string json(const Description& d) const { return json::encode(d).value(); }
};

TEST(DeviceIdentity, SignedOffersVerifyWithLibsodium) {
  Pair p;
  // This estimate has observed no server date, so signing has no offset to apply and the body must
  // equal the plain encoding byte for byte.
  ServerClock::Estimate noOffset;
  auto envelope = p.phone.sign(p.offer(), std::nullopt, noOffset);
  ASSERT_TRUE(envelope.has_value());
  const std::string plain = p.json(p.offer());
  EXPECT_EQ(envelope->body, Bytes(plain.begin(), plain.end()));
  EXPECT_FALSE(envelope->invitationProof.has_value());
  EXPECT_TRUE(libsodiumVerifies(*envelope, p.phone.publicKey()));
  EXPECT_FALSE(libsodiumVerifies(*envelope, p.mac.publicKey()));

  // The two nullopt arguments mean that no particular sender or request is expected; the signature
  // is then checked against the sender named in the description itself.
  auto verified = p.mac.verify(*envelope, Kind::offer, std::nullopt, std::nullopt, p.now);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified, p.offer());

  // A signature libsodium made verifies too.
  Envelope theirs = *envelope;
  std::vector<std::uint8_t> sk(crypto_sign_SECRETKEYBYTES);
  Bytes pk(crypto_sign_PUBLICKEYBYTES);
  crypto_sign_seed_keypair(pk.data(), sk.data(), p.phone.key().rawRepresentation().bytes().data());
  // The signature is written over the 64 bytes the copied envelope already holds, so the buffer
  // needs no resizing. The null argument only declines the length output.
  crypto_sign_detached(theirs.signature.data(), nullptr, theirs.body.data(), theirs.body.size(), sk.data());
  EXPECT_TRUE(p.mac.verify(theirs, Kind::offer, std::nullopt, std::nullopt, p.now).has_value());
}

// The possible results of verify flattened to one value, so that a table row can name what it
// expects.
enum class Outcome { accepted, rejected, clockSkew, decodeError, keyError };

// Separates clock skew from the other identity errors, which all count as rejected. A failure that
// is neither an identity error nor a KeyError is taken to be a decoding error, so a new kind of
// failure would land there unless it gets a test of its own.
Outcome outcomeOf(const std::expected<Description, IdentityFailure>& result) {
  if (result) return Outcome::accepted;
  if (const auto* e = identityError(result.error())) {
    return e->kind() == IdentityError::Kind::clockSkew ? Outcome::clockSkew : Outcome::rejected;
  }
  if (std::holds_alternative<KeyError>(result.error())) return Outcome::keyError;
  return Outcome::decodeError;
}

TEST(DeviceIdentity, VerifyRefusesWhatItMust) {
  using Make = std::function<Envelope(Pair&)>;
  // Alters the description before it is signed. The signature therefore fits the body, and a
  // refusal has to come from a check of the contents. The change is captured by value because the
  // returned function runs long after this call has ended.
  auto signedOffer = [](std::function<void(Description&)> change) -> Make {
    return [change](Pair& p) {
      Description d = p.offer();
      change(d);
      return Pair::signedBytes(p.phone, p.json(d));
    };
  };
  // One outsider serves the whole table: as a foreign signer, as a wrong recipient and as a wrong
  // expected sender.
  const DeviceIdentity stranger = makeIdentity();
  const struct {
    const char* name;
    Make make;
    Kind kind;
    // Setting this also makes the loop expect the Pair's own request id, so a single row covers
    // both matching expectations.
    bool expectSender;       // verify with the phone's key as the expected sender
    bool expectOtherSender;  // verify with another key as the expected sender
    bool expectOtherRequest;
    // Seconds added to the receiver's time, not to the offer's. With 599 the offer is 599 s old
    // and still accepted; with -600 it lies 600 s in the future and is refused, so the limit
    // itself is already outside the window on both sides.
    double nowShift;
    Outcome outcome;
  } rows[] = {
      {"a good offer", signedOffer([](Description&) {}), Kind::offer, false, false, false, 0, Outcome::accepted},
      {"the expected sender and request", signedOffer([](Description&) {}), Kind::offer, true, false, false, 0,
       Outcome::accepted},
      {"the same description with its keys reordered",
       [](Pair& p) {
         // The signature is made over the original key order and the body is swapped afterwards.
         // The JSON means the same, so the refusal shows that the exact bytes are signed and not
         // their parsed value.
         Envelope e = Pair::signedBytes(p.phone, p.json(p.offer()));
         const std::string reordered = json::parse(p.json(p.offer()))->dump();  // sorted keys
         e.body.assign(reordered.begin(), reordered.end());
         return e;
       },
       Kind::offer, false, false, false, 0, Outcome::rejected},
      {"one byte of the body changed",
       [](Pair& p) {
         Envelope e = Pair::signedBytes(p.phone, p.json(p.offer()));
         const std::string body(e.body.begin(), e.body.end());
         const auto at = body.find("iPhone");
         // Turns the final "e" of "iPhone" into "f". The body keeps its length and remains a valid
         // description, so nothing but the signature can give the change away.
         e.body[at + 5] = 'f';
         return e;
       },
       Kind::offer, false, false, false, 0, Outcome::rejected},
      {"signed by another key than its sender",
       [stranger](Pair& p) { return Pair::signedBytes(stranger, p.json(p.offer())); }, Kind::offer, false, false, false,
       0, Outcome::rejected},
      {"a short signature",
       [](Pair& p) {
         // Drops one byte and leaves 63. A wrong length has to end as an ordinary rejection.
         Envelope e = Pair::signedBytes(p.phone, p.json(p.offer()));
         e.signature.pop_back();
         return e;
       },
       Kind::offer, false, false, false, 0, Outcome::rejected},
      {"addressed to another Mac", signedOffer([stranger](Description& d) { d.recipient = stranger.publicKey(); }),
       Kind::offer, false, false, false, 0, Outcome::rejected},
      {"an offer where an answer is expected", signedOffer([](Description&) {}), Kind::answer, false, false, false, 0,
       Outcome::rejected},
      {"from another sender than expected", signedOffer([](Description&) {}), Kind::offer, false, true, false, 0,
       Outcome::rejected},
      {"for another request than expected", signedOffer([](Description&) {}), Kind::offer, false, false, true, 0,
       Outcome::rejected},
      {"without the fingerprint line", signedOffer([](Description& d) { d.sdp = "v=0\r\n"; }), Kind::offer, false,
       false, false, 0, Outcome::rejected},
      {"with the fingerprint line and media",
       signedOffer([](Description& d) { d.media = NativeMedia{std::string(64, 'a'), std::nullopt, std::nullopt}; }),
       Kind::offer, false, false, false, 0, Outcome::rejected},
      {"issued 599 s before now", signedOffer([](Description&) {}), Kind::offer, false, false, false, 599,
       Outcome::accepted},
      {"issued 599 s after now", signedOffer([](Description&) {}), Kind::offer, false, false, false, -599,
       Outcome::accepted},
      {"issued 600 s before now", signedOffer([](Description&) {}), Kind::offer, false, false, false, 600,
       Outcome::clockSkew},
      {"issued 600 s after now", signedOffer([](Description&) {}), Kind::offer, false, false, false, -600,
       Outcome::clockSkew},
      {"skewed and badly signed: the signature decides first",
       [stranger](Pair& p) { return Pair::signedBytes(stranger, p.json(p.offer())); }, Kind::offer, false, false, false,
       3600, Outcome::rejected},
      {"a body that is no description", [](Pair& p) { return Pair::signedBytes(p.phone, R"({"hello":1})"); },
       Kind::offer, false, false, false, 0, Outcome::decodeError},
      {"a body that is no JSON", [](Pair& p) { return Pair::signedBytes(p.phone, "\x01\x02"); }, Kind::offer, false,
       false, false, 0, Outcome::decodeError},
      {"a sender that is no key", signedOffer([](Description& d) { d.sender = Bytes(31, 1); }), Kind::offer, false,
       false, false, 0, Outcome::keyError},
  };
  for (const auto& row : rows) {
    Pair p;
    const Envelope envelope = row.make(p);
    // An expectation stays empty unless the row asks for one, and an empty one is not checked.
    std::optional<Bytes> from;
    if (row.expectSender) from = p.phone.publicKey();
    if (row.expectOtherSender) from = stranger.publicKey();
    std::optional<Uuid> request;
    if (row.expectSender) request = p.request;
    if (row.expectOtherRequest) request = Uuid::random();
    const Date now{p.now.sinceReferenceDate + row.nowShift};
    EXPECT_EQ(outcomeOf(p.mac.verify(envelope, row.kind, from, request, now)), row.outcome) << row.name;
  }
}

TEST(DeviceIdentity, SigningShiftsIssuedByALargeServerClockOffset) {
  Pair p;
  auto signWithOffset = [&](double offset) {
    // The local clock stands still at 1000 and the second source is constantly 0, so no time
    // passes between the observation and the signing.
    double wall = 1000;
    ServerClock::Estimate clock(ServerClock::Sources{[&] { return Date{wall}; }, [] { return std::uint64_t{0}; }});
    // Both local dates are equal, so the offset is just the server's date less the local one: for
    // 3600 that is 4600 - 1000.
    clock.observe(Date{wall + offset}, Date{wall}, Date{wall});
    // A missing offset becomes NAN, which is near no number, so the check fails instead of passing
    // by accident.
    EXPECT_NEAR(clock.offset().value_or(NAN), offset, 1e-9);
    return p.phone.sign(p.offer(), std::nullopt, clock).value();
  };
  const std::string plain = p.json(p.offer());
  // Offsets under 5 s in either direction leave the issued date alone, and the body stays
  // identical to the plain encoding.
  for (double offset : {0.0, 4.9, -4.9}) {
    const Envelope e = signWithOffset(offset);
    EXPECT_EQ(std::string(e.body.begin(), e.body.end()), plain) << offset;
  }
  // From exactly 5 s on, the whole offset is added to the issued date: with 3600 the offer is
  // dated 800003600 and not 800000000.
  for (double offset : {5.0, -5.0, 3600.0}) {
    const Envelope e = signWithOffset(offset);
    const std::string body(e.body.begin(), e.body.end());
    ASSERT_NE(body, plain);
    auto shifted = json::decode<Description>(body);
    ASSERT_TRUE(shifted.has_value());
    EXPECT_NEAR(shifted->issued.sinceReferenceDate, p.now.sinceReferenceDate + offset, 1e-6);
    Description expected = p.offer();
    // The issued date is taken over before the comparison, so the equality below covers every
    // other field and shows that signing changed nothing else.
    expected.issued = shifted->issued;
    EXPECT_EQ(*shifted, expected);
    EXPECT_TRUE(libsodiumVerifies(e, p.phone.publicKey()));
    // The receiver, whose clock matches the server's, accepts it.
    EXPECT_TRUE(
        p.mac.verify(e, Kind::offer, std::nullopt, std::nullopt, Date{p.now.sinceReferenceDate + offset}).has_value());
  }
}

TEST(DeviceIdentity, InvitationProofs) {
  Pair p;
  const Invitation invitation = p.mac.invite(p.now);
  EXPECT_EQ(invitation.hostKey, p.mac.publicKey());
  EXPECT_EQ(invitation.secret.size(), 32u);
  // An invitation lives for 120 s from the moment it is made.
  EXPECT_EQ(invitation.expires, Date{p.now.sinceReferenceDate + 120});
  EXPECT_NE(p.mac.invite(p.now).secret, invitation.secret);

  const Envelope proven = p.phone.sign(p.offer(), invitation.secret).value();
  ASSERT_TRUE(proven.invitationProof.has_value());
  Bytes mac(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state state;
  // The proof is an HMAC-SHA-256 keyed with the invitation's secret over the exact body bytes, so
  // it holds for this one body and cannot be carried over to another.
  crypto_auth_hmacsha256_init(&state, invitation.secret.data(), invitation.secret.size());
  crypto_auth_hmacsha256_update(&state, proven.body.data(), proven.body.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  EXPECT_EQ(*proven.invitationProof, mac);

  const Envelope plain = p.phone.sign(p.offer()).value();
  Description other = p.offer();
  other.name = "other";
  // This envelope is signed properly by the phone and made with the right secret; only its proof
  // is then replaced by the one computed for the first offer's body.
  Envelope otherBody = p.phone.sign(other, invitation.secret).value();
  otherBody.invitationProof = proven.invitationProof;  // right secret, other body
  Invitation foreign = invitation;
  // The invitation now names the phone as its host. The Mac must refuse it even though secret,
  // proof and time all fit.
  foreign.hostKey = p.phone.publicKey();
  Invitation otherSecret = invitation;
  otherSecret.secret = Bytes(32, 0);
  // One millisecond before the end still counts as valid, while the row that expires exactly now
  // does not: the expiry instant is already too late.
  const Date justBefore{invitation.expires.sinceReferenceDate - 0.001};

  const struct {
    const char* name;
    const Envelope* envelope;
    std::optional<Invitation> invitation;
    Date now;
    bool passes;
  } rows[] = {
      {"the right proof", &proven, invitation, p.now, true},
      {"just before expiry", &proven, invitation, justBefore, true},
      {"expiring exactly now", &proven, invitation, invitation.expires, false},
      {"after expiry", &proven, invitation, Date{invitation.expires.sinceReferenceDate + 1}, false},
      {"no invitation", &proven, std::nullopt, p.now, false},
      {"another host's invitation", &proven, foreign, p.now, false},
      {"another secret", &proven, otherSecret, p.now, false},
      {"no proof", &plain, invitation, p.now, false},
      {"a proof over another body", &otherBody, invitation, p.now, false},
  };
  for (const auto& row : rows) {
    auto checked = p.mac.checkInvitation(*row.envelope, row.invitation, row.now);
    EXPECT_EQ(checked.has_value(), row.passes) << row.name;
    if (!checked) {
      // Each failed row gives the same error, so the caller does not learn whether the proof, the
      // host or the time was at fault.
      EXPECT_EQ(checked.error(), IdentityError::rejected()) << row.name;
    }
  }
  // Ordinary verification ignores a proof.
  EXPECT_TRUE(p.mac.verify(proven, Kind::offer, std::nullopt, std::nullopt, p.now).has_value());
}

TEST(DeviceIdentity, CheckMessages) {
  Pair p;
  // Parsed from lower case on purpose: the body carries the id in upper case, so the text that was
  // read in must not be what is signed.
  const Uuid id = *Uuid::parse("0b8e2f3a-1c4d-4e5f-8a9b-0c1d2e3f4a5b");
  const Envelope request = p.phone.checkMessage(id, p.mac.publicKey(), false);
  const Envelope response = p.mac.checkMessage(id, p.phone.publicKey(), true);
  // The body is the label, the 36-character id and two 32-byte keys without separators: 25 + 36 +
  // 32 + 32 = 125. The response label is one byte longer, which gives 126. The sizes are asserted
  // because the slices below would otherwise run past the end.
  ASSERT_EQ(request.body.size(), 125u);
  ASSERT_EQ(response.body.size(), 126u);
  EXPECT_EQ(std::string(request.body.begin(), request.body.begin() + 25), labels::checkRequest);
  EXPECT_EQ(std::string(request.body.begin() + 25, request.body.begin() + 61), "0B8E2F3A-1C4D-4E5F-8A9B-0C1D2E3F4A5B");
  // The sender's key comes before the recipient's. Swapping them would yield a message for the
  // opposite direction.
  EXPECT_EQ(Bytes(request.body.begin() + 61, request.body.begin() + 93), p.phone.publicKey());
  EXPECT_EQ(Bytes(request.body.begin() + 93, request.body.end()), p.mac.publicKey());
  EXPECT_EQ(std::string(response.body.begin(), response.body.begin() + 26), labels::checkResponse);
  EXPECT_FALSE(request.invitationProof.has_value());
  EXPECT_TRUE(libsodiumVerifies(request, p.phone.publicKey()));

  Envelope withProof = request;
  withProof.invitationProof = Bytes(32, 1);
  Envelope forged = request;
  // Flips a single bit, so the signature keeps its length and fails only in the arithmetic.
  forged.signature[0] ^= 1;
  // Each row hands the checker the id, the sender and the direction it expects. The recipient is
  // not a parameter: the checker itself is the one the message must be for, which is why the phone
  // refuses its own request to the Mac although the signature is genuine.
  const struct {
    const char* name;
    const DeviceIdentity* checker;
    const Envelope* envelope;
    Uuid id;
    Bytes from;
    bool reply;
    bool valid;
  } rows[] = {
      {"the Mac checks the phone's request", &p.mac, &request, id, p.phone.publicKey(), false, true},
      {"the phone checks the Mac's response", &p.phone, &response, id, p.mac.publicKey(), true, true},
      {"a request taken as a response", &p.mac, &request, id, p.phone.publicKey(), true, false},
      {"a response taken as a request", &p.phone, &response, id, p.mac.publicKey(), false, false},
      {"another id", &p.mac, &request, Uuid::random(), p.phone.publicKey(), false, false},
      {"another sender", &p.mac, &request, id, p.mac.publicKey(), false, false},
      {"checked by a party it is not for", &p.phone, &request, id, p.phone.publicKey(), false, false},
      {"a bad signature", &p.mac, &forged, id, p.phone.publicKey(), false, false},
      {"a sender that is no key", &p.mac, &request, id, Bytes(31, 0), false, false},
      {"a proof is ignored", &p.mac, &withProof, id, p.phone.publicKey(), false, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.checker->validatesCheck(*row.envelope, row.id, row.from, row.reply), row.valid) << row.name;
  }
}

}  // namespace
}  // namespace brimlock::session
