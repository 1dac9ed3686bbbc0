/*
 * Builds the TLS 1.3 contexts for both ends of a pipe whose sides know each other by pinned
 * certificate. An identity carries a side's own certificate and key as DER, and a verifier carries
 * the peer's certificate, parsed once as the trust anchor. Both go through base_context, which
 * gives null at the first step that fails. A client session also needs prepare_pipe_client before
 * its handshake; after it, peer_certificate and peer_matches allow an exact byte comparison.
 */
#include "brimlock_core/transport/pipe_identity.hpp"

#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/self_signed.hpp"

#include <algorithm>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace brimlock_core::transport {
namespace {

using PkeyPtr = brimlock_net::tls::UniqueEvpPkey;

constexpr const char* kSubjectName = "brimlock control pipe";

// d2i_X509 moves p past what it parsed, so a p short of the end means the input was more than one
// certificate.
X509Ptr read_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != der.data() + der.size()) cert.reset();  // trailing bytes
  return cert;
}

PkeyPtr read_key(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void*) {
  // The offer is a run of names, each behind one length byte: 02 68 33 is "h3", and the walk goes
  // from i = 0 to i = 3.
  for (unsigned int i = 0; i < inlen;) {
    const unsigned int n = in[i];
    if (i + 1 + n > inlen) break;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), n) == kPipeAlpn) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(n);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

SslCtxPtr base_context(const PipeIdentity& own, const PinnedVerifier& peer, bool server) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
  if (!ctx) return nullptr;
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
    return nullptr;
  const auto cert = read_certificate(own.certificate);
  const auto key = read_key(own.key);
  // The context takes its own references, so the local certificate and key may be freed on return.
  if (!cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
    return nullptr;

  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  // Adding takes a reference too and leaves the verifier's anchor alone; until the context owns
  // the store, a failure has to free it here.
  if (X509_STORE_add_cert(store, peer.anchor()) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  SSL_CTX_set_cert_store(ctx.get(), store);  // takes ownership
  // Without the second flag a server would accept a client that sends no certificate.
  SSL_CTX_set_verify(ctx.get(), server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER, nullptr);
  if (server) {
    SSL_CTX_set_alpn_select_cb(ctx.get(), select_alpn, nullptr);
  } else {
    std::string protos(1, static_cast<char>(kPipeAlpn.size()));
    protos += kPipeAlpn;
    // Unlike most OpenSSL setters, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(protos.data()),
                                static_cast<unsigned int>(protos.size())) != 0)
      return nullptr;
  }
  return ctx;
}

}  // namespace

PipeIdentity::~PipeIdentity() {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

std::optional<PipeIdentity> PipeIdentity::generate() {
  auto made = brimlock_net::tls::self_signed({"P-384", EVP_sha384(), kSubjectName, kPipeHost});
  if (!made) return std::nullopt;
  PipeIdentity out;
  out.certificate = std::move(made->cert);
  out.key.assign(made->pkcs8.begin(), made->pkcs8.end());  // the pipe wipes its own copy
  return out;
}

std::optional<PinnedVerifier> PinnedVerifier::make(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > kMaxCertificate) return std::nullopt;
  auto cert = read_certificate(der);
  if (!cert) return std::nullopt;
  PinnedVerifier out;
  out.der_.assign(der.begin(), der.end());
  out.anchor_ = std::shared_ptr<X509>(cert.release(), X509_free);
  return out;
}

SslCtxPtr pipe_server_context(const PipeIdentity& own, const PinnedVerifier& peer) {
  return base_context(own, peer, true);
}

SslCtxPtr pipe_client_context(const PipeIdentity& own, const PinnedVerifier& peer) {
  return base_context(own, peer, false);
}

bool prepare_pipe_client(SSL* ssl) {
  const std::string host(kPipeHost);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

std::vector<std::uint8_t> peer_certificate(SSL* ssl) {
  // A borrowed pointer, which must not be freed here.
  X509* cert = SSL_get0_peer_certificate(ssl);
  return cert ? brimlock_net::tls::der_of(cert, i2d_X509) : std::vector<std::uint8_t>{};
}

bool peer_matches(std::span<const std::uint8_t> presented, std::span<const std::uint8_t> pinned) {
  // Two empty ranges compare equal, so a missing peer certificate is ruled out first.
  return !presented.empty() && std::ranges::equal(presented, pinned);
}

}  // namespace brimlock_core::transport
