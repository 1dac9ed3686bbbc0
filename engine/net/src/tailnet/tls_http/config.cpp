/*
 * Builds the TLS 1.3 client settings for a connection, with one of two ways to check the server's
 * certificate. By name, OpenSSL checks the chain against a single process-wide root store, and all
 * callers share one TlsConfig. For pinned or accept-any connections each call makes its own
 * TlsConfig, whose verifier looks only at the server's own certificate. CertVerify::from_derp_node
 * picks the mode from a relay's certificate name, and build_tls_config turns that choice into a
 * context. Test roots must be added before the first by-name config, because the store is filled
 * just once.
 */
#include "brimlock/openssl.hpp"
#include "brimlock_net/tailnet/tls_http.hpp"
#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/provider.hpp"
#include "tailnet/tls_http/errors.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <mutex>

namespace brimlock_net::tailnet::tls_http {
namespace {

constexpr const char* kRoots[] = {
#include "tailnet/tls_http/roots.inc"
};

// Reports the oldest error in this thread's queue and drops the rest, so that a later failure is
// not described by a leftover one.
std::string openssl_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The one root store: the compiled-in roots, plus what a test added before
// its first use.
class RootStore {
 public:
  static RootStore& instance() {
    static RootStore store;
    return store;
  }

  bool add_before_use(X509* certificate) {
    std::lock_guard lock(mutex_);
    // Once the store exists the pending list is no longer read, so a late certificate is refused
    // rather than silently ignored.
    if (store_ != nullptr || certificate == nullptr) return false;
    // The list owns a reference of its own; the caller keeps and still has to free theirs.
    X509_up_ref(certificate);
    pending_.emplace_back(certificate);
    return true;
  }

  // Made once; lives until the process ends.
  X509_STORE* get(OSSL_LIB_CTX* library) {
    std::lock_guard lock(mutex_);
    // The library context counts only in the call that builds the store. After a failed build the
    // pointer stays null and the next call tries again.
    if (store_ == nullptr) store_ = build(library);
    return store_;
  }

 private:
  X509_STORE* build(OSSL_LIB_CTX* library) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    for (const char* pem : kRoots) {
      brimlock::openssl::Handle<BIO, BIO_free> bio(BIO_new_mem_buf(pem, -1));
      // The certificate is created in the given library context first and then filled by the PEM
      // reader, which would otherwise use the default context.
      X509* certificate = X509_new_ex(library, nullptr);
      if (!bio || certificate == nullptr || PEM_read_bio_X509(bio.get(), &certificate, nullptr, nullptr) == nullptr) {
        X509_free(certificate);
        // A root that cannot be read is skipped, and the others still go in.
        continue;
      }
      X509_STORE_add_cert(store, certificate);
      // The store took its own reference, so this one must be released.
      X509_free(certificate);
    }
    for (auto& certificate : pending_) X509_STORE_add_cert(store, certificate.get());
    pending_.clear();
    // Errors from skipped roots would otherwise stay queued and be reported by openssl_text for
    // some later, unrelated failure.
    ERR_clear_error();
    return store;
  }

  std::mutex mutex_;
  X509_STORE* store_ = nullptr;
  std::vector<brimlock::openssl::UniqueX509> pending_;
};

// Replaces OpenSSL's chain check for pinned and accept-any connections.
int verify_end_entity(X509_STORE_CTX* context, void* argument) {
  // The argument is the raw pointer registered by build_tls_config.
  const auto* verifier = static_cast<const CustomVerifier*>(argument);
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  const auto der = leaf ? tls::der_of(leaf, i2d_X509) : brimlock::Bytes{};
  if (leaf == nullptr || der.empty() || !verifier->accepts(der)) {
    // A missing certificate, a failed encoding and a refused one all end here. Returning 0 fails
    // the handshake, because the context is set to SSL_VERIFY_PEER.
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

std::expected<tls::UniqueSslCtx, Error> tls13_context(const tls::Provider& provider) {
  auto ctx = provider.new_context(TLS_client_method());
  if (!ctx) return detail::tls(ctx.error().text());
  // The same version as minimum and maximum leaves TLS 1.3 as the only one offered.
  if (SSL_CTX_set_min_proto_version(ctx->get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx->get(), TLS1_3_VERSION) != 1) {
    return detail::tls(openssl_text("TLS 1.3 refused"));
  }
  return std::move(*ctx);
}

std::expected<std::shared_ptr<const TlsConfig>, Error> make_by_name() {
  const auto provider = tls::webpki_provider();
  if (!provider) return detail::tls(provider.error().text());
  auto ctx = tls13_context(**provider);
  if (!ctx) return std::unexpected(ctx.error());
  X509_STORE* store = RootStore::instance().get((*provider)->library_context());
  if (store == nullptr) return detail::tls("no root store");
  // set1 takes a reference of its own, so freeing the context leaves the shared store alive.
  SSL_CTX_set1_cert_store(ctx->get(), store);
  SSL_CTX_set_verify(ctx->get(), SSL_VERIFY_PEER, nullptr);
  return std::make_shared<const TlsConfig>(ctx->release(), nullptr);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Without an expected digest every certificate is accepted, which is the accept-any mode. With
// one, a digest that cannot be computed counts as a mismatch.
bool CustomVerifier::accepts(std::span<const std::uint8_t> end_entity_der) const {
  if (!expected_sha256) return true;
  const auto digest = brimlock::openssl::sha256(end_entity_der);
  return digest && *digest == *expected_sha256;
}

TlsConfig::TlsConfig(SSL_CTX* ctx, std::shared_ptr<const CustomVerifier> verifier)
    : ctx_(ctx), verifier_(std::move(verifier)) {}

TlsConfig::~TlsConfig() {
  SSL_CTX_free(ctx_);
}

std::expected<std::shared_ptr<const TlsConfig>, Error> build_tls_config(const CertVerify& verify) {
  if (verify.kind == CertVerify::Kind::ByName) {
    // Built on the first by-name call and kept for the whole process, and so is an error from that
    // call.
    static const auto shared = make_by_name();
    return shared;
  }
  const auto provider = tls::webpki_provider();
  if (!provider) return detail::tls(provider.error().text());
  auto ctx = tls13_context(**provider);
  if (!ctx) return std::unexpected(ctx.error());
  auto verifier = std::make_shared<CustomVerifier>();
  if (verify.kind == CertVerify::Kind::PinnedSha256) verifier->expected_sha256 = verify.pin;
  const auto schemes = (*provider)->signature_schemes();
  verifier->algorithms.assign(schemes.begin(), schemes.end());
  SSL_CTX_set_verify(ctx->get(), SSL_VERIFY_PEER, nullptr);
  // The context holds only a raw pointer to the verifier. The TlsConfig returned below owns both,
  // so it must outlive every handshake made from this context.
  SSL_CTX_set_cert_verify_callback(ctx->get(), &verify_end_entity, const_cast<CustomVerifier*>(verifier.get()));
  return std::make_shared<const TlsConfig>(ctx->release(), std::move(verifier));
}

std::size_t builtin_root_count() {
  return std::size(kRoots);
}

bool add_test_root_before_first_use(X509* certificate) {
  return RootStore::instance().add_before_use(certificate);
}

std::expected<CertVerify, Error> CertVerify::from_derp_node(std::string_view cert_name, bool insecure_for_tests) {
  // The test flag is looked at first and overrides a pin in the name. A name without the pin
  // prefix means the ordinary check by name.
  if (insecure_for_tests) return accept_any();
  if (!cert_name.starts_with(kPinPrefix)) return by_name();
  const std::string_view digits = cert_name.substr(kPinPrefix.size());
  // Checked in the order odd length, bad character, wrong size, so the message names the first
  // problem in that order. Positions count from after the prefix.
  if (digits.size() % 2 != 0) return detail::protocol("invalid sha256-raw CertName: odd number of digits");
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (hex_digit(digits[i]) < 0) {
      return detail::protocol("invalid sha256-raw CertName: invalid character '" + std::string(1, digits[i]) +
                              "' at position " + std::to_string(i));
    }
  }
  if (digits.size() != 64) return detail::protocol("sha256-raw CertName must be 32 bytes");
  Sha256 pin{};
  for (std::size_t i = 0; i < pin.size(); ++i) {
    // Two digits make one byte, high half first: "4f" gives 4 * 16 + 15 = 79. The checks above
    // ensure 64 valid digits, so hex_digit cannot return -1 here.
    pin[i] = static_cast<std::uint8_t>(hex_digit(digits[2 * i]) * 16 + hex_digit(digits[2 * i + 1]));
  }
  return pinned(pin);
}

}  // namespace brimlock_net::tailnet::tls_http
