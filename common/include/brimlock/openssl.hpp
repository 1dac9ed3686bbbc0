#pragma once
// Owning handles for OpenSSL's objects, each freed with OpenSSL's own free
// function, and SHA-256 over one or more byte strings.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>

namespace brimlock::openssl {

template <auto free_fn>
struct Free {
  template <class T>
  void operator()(T* object) const noexcept {
    free_fn(object);
  }
};

template <class T, auto free_fn>
using Handle = std::unique_ptr<T, Free<free_fn>>;

using UniqueEvpPkey = Handle<EVP_PKEY, EVP_PKEY_free>;
using UniqueEvpPkeyCtx = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using UniqueEvpMdCtx = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using UniqueEvpKdf = Handle<EVP_KDF, EVP_KDF_free>;
using UniqueEvpKdfCtx = Handle<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using UniqueX509 = Handle<X509, X509_free>;
using UniqueX509Extension = Handle<X509_EXTENSION, X509_EXTENSION_free>;
using UniquePkcs8 = Handle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using UniqueBignum = Handle<BIGNUM, BN_free>;
using UniqueAsn1Integer = Handle<ASN1_INTEGER, ASN1_INTEGER_free>;
using UniqueGeneralNames = Handle<GENERAL_NAMES, GENERAL_NAMES_free>;

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of the concatenation of `parts`; nothing only when OpenSSL itself
// fails (out of memory or broken), never because of the input.
std::optional<Sha256> sha256(std::initializer_list<std::span<const std::uint8_t>> parts);

inline std::optional<Sha256> sha256(std::span<const std::uint8_t> bytes) {
  return sha256({bytes});
}

}  // namespace brimlock::openssl
