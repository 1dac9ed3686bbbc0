/*
 * Checks the pin, which is the lowercase hex SHA-256 of a P-256 key's uncompressed point, and the
 * self-signed identities that carry it. A pin can be taken from a raw point, from a DER
 * certificate or from an Identity's own field, and the tests hold the certificate and identity
 * routes to the same value. Identities are generated or restored from DER, and failures are told
 * apart by error kind.
 */
#include "brimlock_net/tls/identity.hpp"
#include "brimlock/bytes.hpp"

#include "support.hpp"

#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <numeric>

namespace brimlock_net {
namespace {

using Error = tls::IdentityError;
using tls::testing::make_key;
using tls::testing::self_signed;

// Fills the buffer with a counter and then replaces byte 0, so point(65, 0x04) is 04 01 02 up to
// 40 in hex. The guard keeps size 0 from writing to an empty vector.
std::vector<std::uint8_t> point(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> p(size);
  std::iota(p.begin(), p.end(), std::uint8_t{0});
  if (!p.empty()) p[0] = first;
  return p;
}

TEST(IdentityPin, PointTable) {
  // 04 then the bytes 01..40: its SHA-256, computed independently.
  EXPECT_EQ(tls::key_for_point(point(65, 0x04)), "0ed3a6ab957ff6f59a9630a473d31a7d04fcb46548b89016196980c7e96584f6");
  struct Row {
    const char* what;
    std::size_t size;
    std::uint8_t first;
  };
  // Each row breaks one rule, the length or the leading byte. The compressed prefixes are given 65
  // bytes on purpose, so that a length check alone would let them through.
  for (const Row& row : {Row{"64 bytes", 64, 0x04}, Row{"66 bytes", 66, 0x04}, Row{"compressed 02", 65, 0x02},
                         Row{"compressed 03", 65, 0x03}, Row{"infinity 00", 65, 0x00}, Row{"empty", 0, 0}}) {
    auto pin = tls::key_for_point(point(row.size, row.first));
    ASSERT_FALSE(pin) << row.what;
    EXPECT_EQ(pin.error().kind, Error::Kind::InvalidPoint) << row.what;
  }
}

TEST(IdentityPin, HexIsLowercaseTwoDigitsPerByte) {
  // 0x00 and 0x0f lose a digit if leading zeros are dropped, and 0xa0 shows the high digit comes
  // first and the letters are lowercase.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0};
  EXPECT_EQ(brimlock::to_hex(bytes), "000fa0");
  EXPECT_EQ(brimlock::to_hex({}), "");
}

TEST(IdentityPin, CertificateTable) {
  auto p256 = make_key("P-256");
  const auto cert = self_signed(p256.get());
  auto pin = tls::key_for_certificate(cert);
  ASSERT_TRUE(pin) << pin.error().text();
  // A SHA-256 digest is 32 bytes, so 64 hex digits.
  EXPECT_EQ(pin->size(), 64u);
  EXPECT_EQ(pin->find_first_not_of("0123456789abcdef"), std::string::npos);

  auto trailing = cert;
  // A DER certificate states its own length, so the parser knows where it ends and the four added
  // bytes do not change the pin.
  trailing.insert(trailing.end(), {0xde, 0xad, 0xbe, 0xef});
  EXPECT_EQ(tls::key_for_certificate(trailing), pin) << "bytes after the certificate are ignored";

  // An expired certificate still has its pin: validity is not examined.
  EXPECT_TRUE(tls::key_for_certificate(self_signed(p256.get(), "19700101000000Z", "19710101000000Z")));

  // P-384 is also an elliptic curve key, so testing for the EC key type would not be enough; the
  // curve itself has to match. ED25519 covers a different key type.
  for (const char* type : {"P-384", "ED25519"}) {
    auto key = make_key(type);
    auto other = tls::key_for_certificate(self_signed(key.get()));
    ASSERT_FALSE(other) << type;
    EXPECT_EQ(other.error().kind, Error::Kind::NotP256) << type;
  }

  // The same P-256 key with its point written compressed.
  EVP_PKEY_set_utf8_string_param(p256.get(), "point-format", "compressed");
  // The curve is still P-256, so the result is InvalidPoint and not NotP256: a compressed point is
  // 33 bytes starting with 02 or 03. The certificate must be built after the format is changed, as
  // it carries the encoding in force when it is made.
  auto compressed = tls::key_for_certificate(self_signed(p256.get()));
  ASSERT_FALSE(compressed);
  EXPECT_EQ(compressed.error().kind, Error::Kind::InvalidPoint);

  const std::vector<std::uint8_t> noise = {0x30, 0x82, 0x01, 0x00, 0x17, 0x42, 0x99};
  auto garbage = tls::key_for_certificate(noise);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, Error::Kind::Parse);
  // Only the prefix is compared, because the rest is detail about the particular parse failure.
  EXPECT_TRUE(garbage.error().text().starts_with("certificate does not parse: ")) << garbage.error().text();
}

TEST(IdentityPin, ErrorTexts) {
  // The detail string appears only in the Parse and Generate texts; the other two kinds are fixed
  // sentences.
  EXPECT_EQ((Error{Error::Kind::InvalidPoint, {}}.text()),
            "a P-256 public key is a 65-byte uncompressed point starting with 04");
  EXPECT_EQ((Error{Error::Kind::Parse, "too short"}.text()), "certificate does not parse: too short");
  EXPECT_EQ((Error{Error::Kind::NotP256, {}}.text()), "certificate key is not P-256");
  EXPECT_EQ((Error{Error::Kind::Generate, "no entropy"}.text()), "could not make a certificate: no entropy");
}

// The certificate a peer receives: what the fields are and that OpenSSL's own
// parser and signature check accept it.
TEST(IdentityGenerate, CertificateHasTheFixedFields) {
  auto made = tls::Identity::generate();
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(tls::key_for_certificate(made->cert), made->pin);

  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate variable.
  const unsigned char* read = made->cert.data();
  tls::UniqueX509 cert(d2i_X509(nullptr, &read, static_cast<long>(made->cert.size())));
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  // Checks the signature alone against the certificate's own key; dates and names are not part of
  // this call.
  EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1) << "signed with its own key";

  const X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  const ASN1_STRING* common_name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0));
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))), NID_commonName);
  EXPECT_EQ(ASN1_STRING_length(common_name), 22);

  // Returns a decoded copy that the caller owns. `name` points into it, so everything is read
  // before GENERAL_NAMES_free.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                        static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName))),
            "brimlock");
  GENERAL_NAMES_free(names);

  struct tm not_before{};
  struct tm not_after{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &not_before), 1);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &not_after), 1);
  // tm_year counts from 1900 and tm_mon from 0, so {1975, 0, 1, 0} is 1 January 1975 at hour 0.
  EXPECT_EQ((std::array{not_before.tm_year + 1900, not_before.tm_mon, not_before.tm_mday, not_before.tm_hour}),
            (std::array{1975, 0, 1, 0}));
  EXPECT_EQ((std::array{not_after.tm_year + 1900, not_after.tm_mon, not_after.tm_mday, not_after.tm_hour}),
            (std::array{4096, 0, 1, 0}));

  // The key is PKCS#8 and belongs to the certificate.
  const unsigned char* key_read = made->key.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_read, static_cast<long>(made->key.size()));
  ASSERT_NE(info, nullptr);
  // EVP_PKCS82PKEY builds an independent key and does not take over `info`, which is therefore
  // freed separately.
  tls::UniqueEvpPkey key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  ASSERT_TRUE(key);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  auto second = tls::Identity::generate();
  ASSERT_TRUE(second);
  EXPECT_NE(second->pin, made->pin) << "every identity is a fresh key";
}

TEST(IdentityRestore, FromDerKeepsBytesAndTakesThePinFromTheCertificate) {
  auto made = tls::Identity::generate();
  ASSERT_TRUE(made);
  // The pin is not an input; it is worked out again from the certificate, so a stored identity
  // needs only its two DER blobs.
  auto restored = tls::Identity::from_der(made->cert, made->key);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->pin, made->pin);
  EXPECT_EQ(restored->cert, made->cert);
  EXPECT_EQ(restored->key, made->key);

  // The key is not looked at here.
  EXPECT_TRUE(tls::Identity::from_der(made->cert, {1, 2, 3}));
  // Here the certificate does matter: without one that parses there is no pin, and restoring fails
  // even though the key is good.
  auto broken = tls::Identity::from_der({1, 2, 3}, made->key);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Error::Kind::Parse);
}

}  // namespace
}  // namespace brimlock_net
