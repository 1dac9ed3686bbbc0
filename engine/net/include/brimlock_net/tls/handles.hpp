#pragma once
// Owning handles for the OpenSSL objects the transport passes around. Each
// frees its object with OpenSSL's own free function; an SSL keeps its SSL_CTX
// alive by reference count, so a session may outlive the handle of the
// configuration it was made from.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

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

// The DER bytes of an OpenSSL object through its i2d function (called once
// for the size, once to write); empty when encoding fails.
template <class T, class Encode>
std::vector<std::uint8_t> der_of(T* object, Encode encode) {
  const int size = encode(object, nullptr);
  if (size <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* write = out.data();
  if (encode(object, &write) != size) return {};
  return out;
}

}  // namespace brimlock_net::tls
