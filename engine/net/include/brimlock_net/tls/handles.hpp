#pragma once
// Owning handles for the OpenSSL objects the transport passes around. Each
// frees its object with OpenSSL's own free function; an SSL keeps its SSL_CTX
// alive by reference count, so a session may outlive the handle of the
// configuration it was made from.

#include "brimlock/openssl.hpp"

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace brimlock_net::tls {

using brimlock::openssl::UniqueEvpPkey;
using brimlock::openssl::UniqueX509;
using UniqueSsl = brimlock::openssl::Handle<SSL, SSL_free>;
using UniqueSslCtx = brimlock::openssl::Handle<SSL_CTX, SSL_CTX_free>;

// The DER bytes of an OpenSSL object through its i2d function (called once
// for the size, once to write); empty when encoding fails.
template <class Out = std::vector<std::uint8_t>, class T, class Encode>
Out der_of(T* object, Encode encode) {
  const int size = encode(object, nullptr);
  if (size <= 0) return {};
  Out out(static_cast<std::size_t>(size));
  unsigned char* write = out.data();
  if (encode(object, &write) != size) return {};
  return out;
}

}  // namespace brimlock_net::tls
