#pragma once
// The transport's crypto providers: OpenSSL settings on the transport's own
// library context, in which the hybrid provider (tls/hybrid_provider.hpp) is
// loaded before OpenSSL's "default" one. Every SSL_CTX of the peer transport
// and of the overlay's web clients is made through one of them; nothing else
// in the process uses that library context.
//
//   tls::provider()         the group X25519MLKEM768 alone (the transport's)
//   tls::webpki_provider()  X25519MLKEM768 first, then OpenSSL's default
//                           groups (the overlay's web and relay clients)
//
// Both set the TLS 1.3 cipher suites TLS_AES_256_GCM_SHA384,
// TLS_AES_128_GCM_SHA256, TLS_CHACHA20_POLY1305_SHA256 in this order, and
// the signature schemes of kSignatureSchemes in their order (OpenSSL's own
// defaults differ in both). Protocol versions, verification and everything
// else are left to the caller. Each provider is built once, on first use,
// safely against concurrent first calls; a build fails only when the start-up
// guard finds group 0x11EC not to be ours.

#include "brimlock_net/tls/error.hpp"
#include "brimlock_net/tls/handles.hpp"

#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace brimlock_net::tls {

inline constexpr std::array<std::uint16_t, 3> kCipherSuites = {0x1302, 0x1301, 0x1303};

// ecdsa_secp384r1_sha384, ecdsa_secp256r1_sha256, ed25519,
// rsa_pss_rsae_sha512/384/256, rsa_pkcs1_sha512/384/256.
inline constexpr std::array<std::uint16_t, 9> kSignatureSchemes = {0x0503, 0x0403, 0x0807, 0x0806, 0x0805,
                                                                   0x0804, 0x0601, 0x0501, 0x0401};

class Provider {
 public:
  enum class Groups { HybridOnly, HybridThenDefaults };

  Provider(OSSL_LIB_CTX* library, Groups groups);

  // The transport's library context (owned by the process, never freed).
  OSSL_LIB_CTX* library_context() const noexcept { return library_; }
  // The group list it installs, in OpenSSL's syntax.
  const std::string& group_list() const noexcept { return groups_; }
  std::span<const std::uint16_t> signature_schemes() const noexcept { return kSignatureSchemes; }

  // A new SSL_CTX on the library context with the groups, cipher suites and
  // signature schemes set. Config error if OpenSSL refuses one of them.
  std::expected<UniqueSslCtx, Error> new_context(const SSL_METHOD* method) const;

 private:
  OSSL_LIB_CTX* library_;
  std::string groups_;
};

// Shared for the life of the process; each call returns another reference.
std::expected<std::shared_ptr<const Provider>, Error> provider();
std::expected<std::shared_ptr<const Provider>, Error> webpki_provider();

// Builds a new transport provider (what provider() does once).
std::expected<std::shared_ptr<const Provider>, Error> hybrid_only_provider();

}  // namespace brimlock_net::tls
