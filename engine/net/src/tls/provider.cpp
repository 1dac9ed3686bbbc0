#include "brimlock_net/tls/provider.hpp"

#include "brimlock_net/tls/hybrid_provider.hpp"
#include "tls/openssl_errors.hpp"

#include <openssl/provider.h>

namespace brimlock_net::tls {
namespace {

using detail::config_error;

constexpr char kCipherSuiteList[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr char kSignatureSchemeList[] =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";
// OpenSSL's default list without its own X25519MLKEM768, behind ours; key
// shares for ours and X25519 as OpenSSL's default sends them.
constexpr char kDefaultGroupsAfterHybrid[] =
    " / ?*X25519:?secp256r1 / ?X448:?secp384r1:?secp521r1 / ?ffdhe2048:?ffdhe3072";

// Our provider first, then "default" (loading any provider turns off the
// automatic default), both before any SSL_CTX exists: OpenSSL captures the
// groups when a context is made.
std::expected<OSSL_LIB_CTX*, Error> build_library() {
  OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
  if (library == nullptr) return config_error("no library context");
  if (!register_hybrid_provider(library) || OSSL_PROVIDER_load(library, kHybridProviderName) == nullptr ||
      OSSL_PROVIDER_load(library, "default") == nullptr) {
    auto error = config_error("providers refused");
    OSSL_LIB_CTX_free(library);
    return error;
  }
  if (auto guard = check_hybrid_group(library); !guard) {
    OSSL_LIB_CTX_free(library);
    return std::unexpected(guard.error());
  }
  return library;
}

const std::expected<OSSL_LIB_CTX*, Error>& transport_library() {
  static const std::expected<OSSL_LIB_CTX*, Error> library = build_library();
  return library;
}

std::expected<std::shared_ptr<const Provider>, Error> make(Provider::Groups groups) {
  const auto& library = transport_library();
  if (!library) return std::unexpected(library.error());
  return std::make_shared<const Provider>(*library, groups);
}

}  // namespace

Provider::Provider(OSSL_LIB_CTX* library, Groups groups)
    : library_(library),
      groups_(groups == Groups::HybridOnly ? std::string(kHybridGroupName)
                                           : std::string("*") + kHybridGroupName + kDefaultGroupsAfterHybrid) {}

std::expected<UniqueSslCtx, Error> Provider::new_context(const SSL_METHOD* method) const {
  UniqueSslCtx ctx(SSL_CTX_new_ex(library_, nullptr, method));
  if (!ctx) return config_error("no TLS context");
  if (SSL_CTX_set1_groups_list(ctx.get(), groups_.c_str()) != 1) return config_error("groups refused");
  if (SSL_CTX_set_ciphersuites(ctx.get(), kCipherSuiteList) != 1) return config_error("cipher suites refused");
  if (SSL_CTX_set1_sigalgs_list(ctx.get(), kSignatureSchemeList) != 1) {
    return config_error("signature schemes refused");
  }
  return ctx;
}

std::expected<std::shared_ptr<const Provider>, Error> hybrid_only_provider() {
  return make(Provider::Groups::HybridOnly);
}

std::expected<std::shared_ptr<const Provider>, Error> provider() {
  static const auto shared = hybrid_only_provider();
  return shared;
}

std::expected<std::shared_ptr<const Provider>, Error> webpki_provider() {
  static const auto shared = make(Provider::Groups::HybridThenDefaults);
  return shared;
}

}  // namespace brimlock_net::tls
