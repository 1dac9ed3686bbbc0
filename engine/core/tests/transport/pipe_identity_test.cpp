#include "brimlock_core/transport/pipe_identity.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509v3.h>

namespace {

using namespace brimlock_core::transport;

X509Ptr parse(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

TEST(PipeIdentity, CertificateShape) {
  const auto id = PipeIdentity::generate();
  ASSERT_TRUE(id);
  const auto cert = parse(id->certificate);
  ASSERT_TRUE(cert);

  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  char group[32] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "secp384r1");
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA384);
  EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK) << "self-signed";
  EXPECT_EQ(X509_verify(cert.get(), key), 1);

  // The host name is the only subject alternative name; no CA, key-usage or
  // extended-key-usage extension.
  EXPECT_EQ(X509_get_ext_count(cert.get()), 1);
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                             static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName))),
            kPipeHost);
  GENERAL_NAMES_free(names);
  EXPECT_TRUE(kPipeHost.ends_with(".local"));

  tm from{}, until{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &from), 1);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &until), 1);
  EXPECT_EQ(from.tm_year + 1900, 1975);
  EXPECT_EQ(from.tm_mon, 0);
  EXPECT_EQ(from.tm_mday, 1);
  EXPECT_EQ(from.tm_hour, 0);
  EXPECT_EQ(until.tm_year + 1900, 4096);
  EXPECT_EQ(until.tm_mon, 0);
  EXPECT_EQ(until.tm_mday, 1);

  // The key is PKCS#8 and belongs to the certificate.
  const unsigned char* p = id->key.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(id->key.size()));
  ASSERT_NE(info, nullptr);
  EVP_PKEY* priv = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(priv, key), 1);
  EVP_PKEY_free(priv);
}

TEST(PipeIdentity, EveryPipeHasItsOwn) {
  const auto a = PipeIdentity::generate(), b = PipeIdentity::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->certificate, b->certificate);
  EXPECT_NE(a->key, b->key);
}

TEST(PipeIdentity, PinnedVerifierTakesOnlyACertificate) {
  const auto id = PipeIdentity::generate();
  ASSERT_TRUE(id);
  EXPECT_TRUE(PinnedVerifier::make(id->certificate));
  EXPECT_FALSE(PinnedVerifier::make({}));
  EXPECT_FALSE(PinnedVerifier::make(std::vector<std::uint8_t>(4097, 0x30)));
  EXPECT_FALSE(PinnedVerifier::make(std::vector<std::uint8_t>(100, 0x30))) << "not a certificate";
  auto trailing = id->certificate;
  trailing.push_back(0);
  EXPECT_FALSE(PinnedVerifier::make(trailing));

  EXPECT_TRUE(peer_matches(id->certificate, id->certificate));
  EXPECT_FALSE(peer_matches({}, id->certificate));
  auto changed = id->certificate;
  changed.back() ^= 1;
  EXPECT_FALSE(peer_matches(changed, id->certificate));

  const auto verifier = PinnedVerifier::make(id->certificate);
  EXPECT_TRUE(pipe_server_context(*id, *verifier));
  EXPECT_TRUE(pipe_client_context(*id, *verifier));
}

}  // namespace

namespace {

using SslPtr = brimlock_net::tls::UniqueSsl;

// A TLS handshake over memory; true when both ends finish it.
bool handshake(SSL_CTX* client_ctx, SSL_CTX* server_ctx, std::vector<std::uint8_t>* server_saw = nullptr) {
  SslPtr client(SSL_new(client_ctx)), server(SSL_new(server_ctx));
  if (!prepare_pipe_client(client.get())) return false;
  BIO *c_in = BIO_new(BIO_s_mem()), *c_out = BIO_new(BIO_s_mem());
  BIO *s_in = BIO_new(BIO_s_mem()), *s_out = BIO_new(BIO_s_mem());
  SSL_set_bio(client.get(), c_in, c_out);
  SSL_set_bio(server.get(), s_in, s_out);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  auto move = [](BIO* from, BIO* to) {
    char buf[4096];
    int n;
    while ((n = BIO_read(from, buf, sizeof buf)) > 0) BIO_write(to, buf, n);
  };
  bool c_done = false, s_done = false;
  for (int i = 0; i < 20 && !(c_done && s_done); ++i) {
    if (!c_done) {
      const int r = SSL_do_handshake(client.get());
      if (r == 1)
        c_done = true;
      else if (SSL_get_error(client.get(), r) != SSL_ERROR_WANT_READ)
        return false;
    }
    move(c_out, s_in);
    if (!s_done) {
      const int r = SSL_do_handshake(server.get());
      if (r == 1)
        s_done = true;
      else if (SSL_get_error(server.get(), r) != SSL_ERROR_WANT_READ)
        return false;
    }
    move(s_out, c_in);
  }
  if (!(c_done && s_done)) return false;
  // TLS 1.3 servers learn of a refused client certificate from the client's
  // last flight: read once more to see it.
  char b;
  move(c_out, s_in);
  if (SSL_read(server.get(), &b, 1) <= 0 && SSL_get_error(server.get(), 0) == SSL_ERROR_SSL) return false;
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(client.get(), &alpn, &alpn_len);
  if (std::string_view(reinterpret_cast<const char*>(alpn), alpn_len) != kPipeAlpn) return false;
  if (server_saw) *server_saw = peer_certificate(server.get());
  return SSL_version(client.get()) == TLS1_3_VERSION;
}

TEST(PipeIdentity, MutualPinnedHandshake) {
  const auto a = PipeIdentity::generate(), b = PipeIdentity::generate(), c = PipeIdentity::generate();
  ASSERT_TRUE(a && b && c);
  const auto pin_a = *PinnedVerifier::make(a->certificate), pin_b = *PinnedVerifier::make(b->certificate),
             pin_c = *PinnedVerifier::make(c->certificate);

  std::vector<std::uint8_t> saw;
  // a connects to b; each pins the other.
  ASSERT_TRUE(handshake(pipe_client_context(*a, pin_b).get(), pipe_server_context(*b, pin_a).get(), &saw));
  EXPECT_EQ(saw, a->certificate);

  EXPECT_FALSE(handshake(pipe_client_context(*a, pin_c).get(), pipe_server_context(*b, pin_a).get()))
      << "client pinned to another certificate";
  EXPECT_FALSE(handshake(pipe_client_context(*a, pin_b).get(), pipe_server_context(*b, pin_c).get()))
      << "server pinned to another certificate";
}

}  // namespace
