/*
 * Checks the X25519_MLKEM768 key exchange against a peer built from OpenSSL primitives, against
 * itself, and with malformed shares. A client share is a 1184-byte ML-KEM-768 key followed by a
 * 32-byte X25519 key; the answer is a 1088-byte ciphertext followed by a 32-byte X25519 key; the
 * secret is the ML-KEM half and then the X25519 half. The client side takes two steps, start() and
 * then one completing call that uses the exchange up, while start_and_complete() does the server
 * side at once. Rejection tests also check the error kind, which tells a malformed share
 * (InvalidKeyShare) from a failed X25519 agreement (KeyExchange).
 */
#include "brimlock_net/tls/hybrid_group.hpp"

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"
#include "support.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <sstream>

namespace brimlock_net::tls {
namespace {

using brimlock::Bytes;

using UniqueCtx = brimlock::openssl::UniqueEvpPkeyCtx;

// `size` must be the exact raw length, 32 for X25519 or 1184 for ML-KEM-768. OpenSSL takes
// `length` as the buffer's capacity and rewrites it to the bytes written, so the second check
// catches a key shorter than expected.
Bytes raw_public(EVP_PKEY* key, std::size_t size) {
  Bytes out(size);
  std::size_t length = size;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, out.data(), &length), 1);
  EXPECT_EQ(length, size);
  return out;
}

// Reads 32 bytes from `peer_public` whatever the span's length, so a caller must cut out the
// X25519 part first and pass at least that many.
Bytes x25519(EVP_PKEY* own, std::span<const std::uint8_t> peer_public) {
  UniqueEvpPkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_public.data(), 32));
  UniqueCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  Bytes secret(32);
  std::size_t length = 32;
  EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), secret.data(), &length), 1);
  return secret;
}

// The other end of the exchange built from OpenSSL's ML-KEM-768 and X25519,
// so our layouts, order and join are checked against an independent one.
struct OpensslServer {
  Bytes share;
  Bytes secret;
};

// Plays the server: encapsulates to the first 1184 bytes of the client share and runs X25519 with
// the 32 bytes after them.
OpensslServer answer_with_openssl(std::span<const std::uint8_t> client_share) {
  UniqueEvpPkey mlkem(EVP_PKEY_new_raw_public_key_ex(nullptr, "ML-KEM-768", nullptr, client_share.data(), 1184));
  EXPECT_TRUE(mlkem);
  UniqueCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mlkem.get(), nullptr));
  Bytes ciphertext(1088);
  Bytes kem_secret(32);
  std::size_t ct_length = ciphertext.size();
  std::size_t ss_length = kem_secret.size();
  EXPECT_EQ(EVP_PKEY_encapsulate_init(ctx.get(), nullptr), 1);
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx.get(), ciphertext.data(), &ct_length, kem_secret.data(), &ss_length), 1);
  UniqueEvpPkey own = testing::make_key("X25519");
  Bytes x_secret = x25519(own.get(), client_share.subspan(1184, 32));

  OpensslServer out;
  // The order matters on both joins. The share is ciphertext then X25519 key, 1088 + 32 = 1120
  // bytes; the secret is ML-KEM then X25519, 32 + 32 = 64 bytes.
  out.share = ciphertext;
  Bytes own_public = raw_public(own.get(), 32);
  out.share.insert(out.share.end(), own_public.begin(), own_public.end());
  out.secret = kem_secret;
  out.secret.insert(out.secret.end(), x_secret.begin(), x_secret.end());
  return out;
}

// Copies a view into an owning buffer, because std::span has no operator== for EXPECT_EQ to use.
Bytes bytes_of(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

TEST(HybridGroup, ClientShareLayoutAndAgreementWithOpenssl) {
  auto active = X25519_MLKEM768.start();
  ASSERT_TRUE(active) << active.error().text();
  const Bytes share = bytes_of((*active)->public_key());
  ASSERT_EQ(share.size(), 1216u);
  EXPECT_EQ((*active)->group(), 0x11EC);
  // The last 32 bytes of the hybrid share double as a standalone X25519 share with its own group
  // id.
  const auto component = (*active)->hybrid_component();
  EXPECT_EQ(component.group, 0x001D);
  EXPECT_EQ(bytes_of(component.public_key), Bytes(share.end() - 32, share.end()));

  const OpensslServer server = answer_with_openssl(share);
  // The first dereference opens the result, the second the pointer it holds. The move only selects
  // the consuming call; the exchange object stays alive, so pending() can still be asked below.
  auto secret = std::move(**active).complete(server.share);
  ASSERT_TRUE(secret) << secret.error().text();
  EXPECT_EQ(bytes_of(secret->view()), server.secret) << "ML-KEM secret, then X25519 secret";
  EXPECT_FALSE((*active)->pending());
  EXPECT_FALSE(std::move(**active).complete(server.share)) << "an exchange completes once";
}

TEST(HybridGroup, ServerAnswerAgreesWithOpensslClient) {
  UniqueEvpPkey mlkem = testing::make_key("ML-KEM-768");
  UniqueEvpPkey x = testing::make_key("X25519");
  // Builds by hand the 1184 + 32 byte share a client would send, keeping both private keys so the
  // answer can be opened with OpenSSL alone.
  Bytes client_share = raw_public(mlkem.get(), 1184);
  Bytes x_public = raw_public(x.get(), 32);
  client_share.insert(client_share.end(), x_public.begin(), x_public.end());

  auto done = X25519_MLKEM768.start_and_complete(client_share);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->group, 0x11EC);
  ASSERT_EQ(done->share.size(), 1120u);

  UniqueCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mlkem.get(), nullptr));
  Bytes kem_secret(32);
  std::size_t length = 32;
  ASSERT_EQ(EVP_PKEY_decapsulate_init(ctx.get(), nullptr), 1);
  // Only the first 1088 bytes of the 1120-byte answer are ciphertext; the X25519 key starts at
  // offset 1088.
  ASSERT_EQ(EVP_PKEY_decapsulate(ctx.get(), kem_secret.data(), &length, done->share.data(), 1088), 1);
  Bytes expected = kem_secret;
  Bytes x_secret = x25519(x.get(), std::span(done->share).subspan(1088, 32));
  expected.insert(expected.end(), x_secret.begin(), x_secret.end());
  EXPECT_EQ(bytes_of(done->secret.view()), expected);
}

// Shows only that the two roles agree with each other. A layout mistake made in both would pass
// here, which is why the OpenSSL comparisons above are needed too.
TEST(HybridGroup, BothSidesOfOursDeriveTheSameSecret) {
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  auto server = X25519_MLKEM768.start_and_complete((*client)->public_key());
  ASSERT_TRUE(server);
  auto secret = std::move(**client).complete(server->share);
  ASSERT_TRUE(secret);
  EXPECT_EQ(bytes_of(secret->view()), bytes_of(server->secret.view()));
}

TEST(HybridGroup, ShareSizesAreExact) {
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  const Bytes share = bytes_of((*client)->public_key());
  // One byte short, one byte long, and empty. resize() cuts the X25519 tail for 1215 and appends a
  // single 0x11 for 1217, leaving the other bytes valid so that the length alone is at fault.
  for (std::size_t size : {std::size_t{1215}, std::size_t{1217}, std::size_t{0}}) {
    Bytes wrong = share;
    wrong.resize(size, 0x11);
    auto result = X25519_MLKEM768.start_and_complete(wrong);
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error().kind, Error::Kind::InvalidKeyShare) << size;
  }
  auto server = X25519_MLKEM768.start_and_complete(share);
  ASSERT_TRUE(server);
  for (std::size_t size : {std::size_t{1119}, std::size_t{1121}}) {
    // Each round needs a new exchange, since even a failed completion uses one up. The answer was
    // made for a different client, which does not matter because the size is already wrong.
    auto fresh = X25519_MLKEM768.start();
    ASSERT_TRUE(fresh);
    Bytes wrong = server->share;
    wrong.resize(size, 0x22);
    auto result = std::move(**fresh).complete(wrong);
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error().kind, Error::Kind::InvalidKeyShare) << size;
    EXPECT_FALSE((*fresh)->pending()) << "a failed completion still ends the exchange";
  }
}

// Sets the 12-bit value at `index` of the encoded key (two values per three
// bytes, low bits first).
void set_coefficient(Bytes& share, std::size_t index, unsigned value) {
  // Index 400 starts at byte 400 / 2 * 3 = 600 and index 767 at 383 * 3 = 1149. Index 767 is odd,
  // so it fills the high half of byte 1150 and all of byte 1151.
  const std::size_t at = index / 2 * 3;
  if (index % 2 == 0) {
    share[at] = static_cast<std::uint8_t>(value & 0xff);
    // The middle byte is shared by two values, so the mask keeps the neighbour's four bits. For
    // 3329 (0xD01) at an even index, the first byte becomes 0x01 and the low half of the second
    // 0xD.
    share[at + 1] = static_cast<std::uint8_t>((share[at + 1] & 0xf0) | (value >> 8));
  } else {
    share[at + 1] = static_cast<std::uint8_t>((share[at + 1] & 0x0f) | ((value & 0x0f) << 4));
    share[at + 2] = static_cast<std::uint8_t>(value >> 4);
  }
}

TEST(HybridGroup, EncapsulationKeyModulusCheck) {
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  const Bytes share = bytes_of((*client)->public_key());
  struct Row {
    std::size_t index;
    unsigned value;
    bool accepted;
  };
  // ML-KEM works modulo 3329, so 3328 is the largest valid value and 4095 the largest that fits 12
  // bits. The rows reach the first and last of the 768 values and both packing positions, so a
  // check that stops early or skips odd indexes would show. Accepted rows no longer match the
  // client's private key, but encapsulation needs only a well-formed key.
  for (const Row& row : {Row{0, 3328, true}, Row{0, 3329, false}, Row{1, 4095, false}, Row{400, 3329, false},
                         Row{767, 3330, false}, Row{767, 3328, true}}) {
    Bytes changed = share;
    set_coefficient(changed, row.index, row.value);
    auto result = X25519_MLKEM768.start_and_complete(changed);
    EXPECT_EQ(result.has_value(), row.accepted) << row.index << " = " << row.value;
    if (!result) {
      EXPECT_EQ(result.error().kind, Error::Kind::InvalidKeyShare);
    }
  }
}

TEST(HybridGroup, AlteredCiphertextGivesAnUnrelatedMlkemHalf) {
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  auto server = X25519_MLKEM768.start_and_complete((*client)->public_key());
  ASSERT_TRUE(server);
  Bytes altered = server->share;
  // Byte 17 lies within the 1088-byte ciphertext, so the X25519 key behind it is untouched. ML-KEM
  // decapsulation answers an altered ciphertext with a pseudorandom secret instead of an error, so
  // the mismatch shows only when the secrets are compared.
  altered[17] ^= 0x04;
  auto secret = std::move(**client).complete(altered);
  ASSERT_TRUE(secret) << "implicit rejection: no error here";
  const Bytes ours = bytes_of(secret->view());
  const Bytes theirs = bytes_of(server->secret.view());
  EXPECT_NE(Bytes(ours.begin(), ours.begin() + 32), Bytes(theirs.begin(), theirs.begin() + 32));
  EXPECT_EQ(Bytes(ours.begin() + 32, ours.end()), Bytes(theirs.begin() + 32, theirs.end()));
}

TEST(HybridGroup, X25519HalfRefusesASmallOrderKey) {
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  auto server = X25519_MLKEM768.start_and_complete((*client)->public_key());
  ASSERT_TRUE(server);
  Bytes zero_point = server->share;
  // Only the X25519 tail is overwritten. The size and the ciphertext stay valid, so the failure
  // comes from the X25519 agreement and is reported as KeyExchange, not InvalidKeyShare.
  std::fill(zero_point.end() - 32, zero_point.end(), 0);
  auto secret = std::move(**client).complete(zero_point);
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().kind, Error::Kind::KeyExchange);

  Bytes client_share = bytes_of((*X25519_MLKEM768.start())->public_key());
  // The same tail on the server side, where the client's ML-KEM key is still good.
  std::fill(client_share.end() - 32, client_share.end(), 0);
  auto answered = X25519_MLKEM768.start_and_complete(client_share);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().kind, Error::Kind::KeyExchange);
}

TEST(HybridGroup, HybridComponentAloneIsPlainX25519) {
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  const Bytes client_public = bytes_of((*client)->hybrid_component().public_key);
  UniqueEvpPkey peer = testing::make_key("X25519");
  const Bytes expected = x25519(peer.get(), client_public);
  // Completing with the component takes a bare 32-byte X25519 key, and the result is the X25519
  // secret alone, with no ML-KEM half in front. It consumes the whole hybrid exchange, as
  // complete() does.
  auto secret = std::move(**client).complete_hybrid_component(raw_public(peer.get(), 32));
  ASSERT_TRUE(secret) << secret.error().text();
  EXPECT_EQ(bytes_of(secret->view()), expected);
  EXPECT_FALSE((*client)->pending()) << "nothing of the exchange is left behind";
}

TEST(HybridGroup, OnlyTls13) {
  EXPECT_TRUE(X25519_MLKEM768.usable_for_version(0x0304));
  // TLS 1.2, TLS 1.1, SSL 3.0 and DTLS 1.2.
  for (std::uint16_t version : {0x0303, 0x0302, 0x0300, 0xfefd}) {
    EXPECT_FALSE(X25519_MLKEM768.usable_for_version(version)) << version;
  }
  EXPECT_FALSE(X25519_MLKEM768.fips());
  auto client = X25519_MLKEM768.start();
  ASSERT_TRUE(client);
  auto server = X25519_MLKEM768.start_and_complete((*client)->public_key());
  ASSERT_TRUE(server);
  // The share is a valid answer to this very client, so the version is the only reason for the
  // refusal.
  auto refused = std::move(**client).complete_for_version(0x0303, server->share);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::InvalidKeyShare);
  std::ostringstream debug;
  debug << X25519_MLKEM768;
  EXPECT_EQ(debug.str(), "X25519MlKem768");
}

TEST(HybridGroup, CombineWipesTheMlkemSecret) {
  std::array<std::uint8_t, 32> mlkem;
  std::array<std::uint8_t, 32> x;
  mlkem.fill(0xaa);
  x.fill(0x55);
  // The first argument is modified: after the join its 32 bytes read as zero, so a caller must not
  // use it again. The distinct fills, 0xaa and 0x55, make a swapped order visible.
  HybridSecret joined = combine_secrets(mlkem, x);
  Bytes expected(32, 0xaa);
  expected.insert(expected.end(), 32, 0x55);
  EXPECT_EQ(bytes_of(joined.view()), expected);
  EXPECT_EQ(mlkem, (std::array<std::uint8_t, 32>{})) << "the caller's ML-KEM secret is overwritten";
}

}  // namespace
}  // namespace brimlock_net::tls
