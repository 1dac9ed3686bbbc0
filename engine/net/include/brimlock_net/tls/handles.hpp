#pragma once
// Owning handles for the OpenSSL objects the transport passes around. Each
// frees its object with OpenSSL's own free function; an SSL keeps its SSL_CTX
// alive by reference count, so a session may outlive the handle of the
// configuration it was made from.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace brimlock_net::tls {

struct SslFree {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};

using UniqueSsl = std::unique_ptr<SSL, SslFree>;
using UniqueSslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;
using UniqueEvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using UniqueX509 = std::unique_ptr<X509, X509Free>;

}  // namespace brimlock_net::tls
