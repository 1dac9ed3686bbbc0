#include "brimlock_net/tls/config.hpp"

#include "brimlock_net/tls/provider.hpp"
#include "tls/openssl_errors.hpp"
#include "tls/pin_of.hpp"
#include "tls/pin_pair_cache.hpp"

#include <openssl/x509_vfy.h>

#include <cstdint>
#include <cstring>

namespace brimlock_net::tls {
namespace {

using detail::config_error;

// "brimlock/2" with its length byte, as ALPN carries it.
constexpr unsigned char kAlpnWire[] =
    "\x0a"
    "brimlock/2";
constexpr unsigned int kAlpnWireBytes = sizeof kAlpnWire - 1;
// A custom extension type that never reaches the wire: its callback only
// ever fails a ticket or declines to add anything.
constexpr unsigned int kRefusalExtension = 0xfe7a;

// The verifier lives with the SSL_CTX: the context holds a shared reference
// in its ex-data, released when OpenSSL frees the context, so sessions that
// outlive their configuration object still have it.
void release_verifier(void*, void* held, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<const PinnedKeys>*>(held);
}

int verifier_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &release_verifier);
  return index;
}

int refusal_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void record_refusal(SSL* ssl, int alert) {
  if (ssl != nullptr) SSL_set_ex_data(ssl, refusal_index(), reinterpret_cast<void*>(static_cast<std::intptr_t>(alert)));
}

// Replaces OpenSSL's chain building. A refused key is failed right here on a
// client (OpenSSL then sends handshake_failure); a server lets the handshake
// run to the client's Finished and fails it with access_denied when it issues
// the first ticket (refuse_at_ticket), the only point where OpenSSL lets us
// choose the alert. Either way the result is recorded on the session.
int verify_peer(X509_STORE_CTX* store, void* argument) {
  const auto* keys = static_cast<const PinnedKeys*>(argument);
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const X509* leaf = X509_STORE_CTX_get0_cert(store);
  auto verdict = leaf != nullptr ? keys->check(leaf)
                                 : std::expected<void, Error>(std::unexpected(Error{Error::Kind::BadEncoding, {}}));
  if (verdict) {
    record_refusal(ssl, 0);  // a session reused after SSL_clear starts clean
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (verdict.error().kind == Error::Kind::BadEncoding) {
    record_refusal(ssl, SSL_AD_BAD_CERTIFICATE);
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY);  // sent as bad_certificate
    return 0;
  }
  record_refusal(ssl, SSL_AD_ACCESS_DENIED);
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return ssl != nullptr && SSL_is_server(ssl) == 1 ? 1 : 0;
}

int refuse_at_ticket(SSL* ssl, unsigned int, unsigned int, const unsigned char**, std::size_t*, X509*, std::size_t,
                     int* alert, void*) {
  if (auto refusal = refusal_alert(ssl)) {
    *alert = *refusal;
    return -1;
  }
  return 0;
}

int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                    unsigned int offered_length, void*) {
  unsigned char* selected = nullptr;
  unsigned char selected_length = 0;
  if (SSL_select_next_proto(&selected, &selected_length, kAlpnWire, kAlpnWireBytes, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // no_application_protocol
  }
  *out = selected;
  *out_length = selected_length;
  return SSL_TLSEXT_ERR_OK;
}

// TLS 1.3 only, the verifier, and this end's certificate with its PKCS#8 key
// (OpenSSL checks that the key belongs to the certificate).
std::expected<UniqueSslCtx, Error> build(const tls::Identity& own, const SSL_METHOD* method,
                                         const std::shared_ptr<const PinnedKeys>& keys, int verify_mode,
                                         const Provider& provider) {
  auto ctx = provider.new_context(method);
  if (!ctx) return std::unexpected(ctx.error());
  SSL_CTX* c = ctx->get();
  if (SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1) {
    return config_error("TLS 1.3 refused");
  }
  auto* held = new std::shared_ptr<const PinnedKeys>(keys);
  if (SSL_CTX_set_ex_data(c, verifier_index(), held) != 1) {
    delete held;
    return config_error("verifier not attached");
  }
  SSL_CTX_set_cert_verify_callback(c, &verify_peer, const_cast<PinnedKeys*>(keys.get()));
  SSL_CTX_set_verify(c, verify_mode, nullptr);

  if (SSL_CTX_use_certificate_ASN1(c, static_cast<int>(own.cert.size()), own.cert.data()) != 1) {
    return config_error("certificate refused");
  }
  const unsigned char* read = own.key.data();
  brimlock::openssl::UniquePkcs8 pkcs8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &read, static_cast<long>(own.key.size())));
  UniqueEvpPkey key(pkcs8 ? EVP_PKCS82PKEY_ex(pkcs8.get(), provider.library_context(), nullptr) : nullptr);
  if (!key) return config_error("private key unreadable");
  if (SSL_CTX_use_PrivateKey(c, key.get()) != 1 || SSL_CTX_check_private_key(c) != 1) {
    return config_error("private key refused");
  }
  return ctx;
}

std::shared_ptr<const PinnedKeys> make_verifier(Accepted accepted, const Provider& provider) {
  auto schemes = provider.signature_schemes();
  return std::make_shared<const PinnedKeys>(std::move(accepted),
                                            std::vector<std::uint16_t>(schemes.begin(), schemes.end()));
}

detail::PinPairCache<ClientConfig>& client_cache() {
  static detail::PinPairCache<ClientConfig> cache;
  return cache;
}

}  // namespace

Configuration::Configuration(UniqueSslCtx ctx, std::shared_ptr<const PinnedKeys> verifier)
    : ctx_(std::move(ctx)), verifier_(std::move(verifier)) {}

std::expected<UniqueSsl, Error> Configuration::make_session() const {
  UniqueSsl ssl(SSL_new(ctx_.get()));
  if (!ssl) return config_error("no TLS session");
  return ssl;
}

std::expected<UniqueSsl, Error> ClientConfig::new_session() const {
  auto ssl = make_session();
  if (!ssl) return ssl;
  SSL_set_connect_state(ssl->get());
  if (SSL_set_tlsext_host_name(ssl->get(), kServerName) != 1) return config_error("server name refused");
  return ssl;
}

std::expected<UniqueSsl, Error> ServerConfig::new_session() const {
  auto ssl = make_session();
  if (ssl) SSL_set_accept_state(ssl->get());
  return ssl;
}

std::expected<std::shared_ptr<const ClientConfig>, Error> client_config(const tls::Identity& own, Accepted accepted) {
  const Only* only = std::get_if<Only>(&accepted);
  const bool cached = only != nullptr && only->pins.size() == 1;
  std::string peer = cached ? *only->pins.begin() : std::string();
  if (cached) {
    if (auto hit = client_cache().find(own.pin, peer)) return hit;
  }

  auto shared = provider();
  if (!shared) return std::unexpected(shared.error());
  auto keys = make_verifier(std::move(accepted), **shared);
  auto ctx = build(own, TLS_client_method(), keys, SSL_VERIFY_PEER, **shared);
  if (!ctx) return std::unexpected(ctx.error());
  if (SSL_CTX_set_alpn_protos(ctx->get(), kAlpnWire, kAlpnWireBytes) != 0) {  // 0 is success here
    return config_error("application protocol refused");
  }
  auto config = std::make_shared<const ClientConfig>(std::move(*ctx), std::move(keys));
  if (cached) client_cache().insert(own.pin, std::move(peer), config);
  return config;
}

std::expected<ServerConfig, Error> server_config(const tls::Identity& own, Accepted accepted) {
  auto shared = provider();
  if (!shared) return std::unexpected(shared.error());
  auto keys = make_verifier(std::move(accepted), **shared);
  auto ctx = build(own, TLS_server_method(), keys, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, **shared);
  if (!ctx) return std::unexpected(ctx.error());
  SSL_CTX_set_alpn_select_cb(ctx->get(), &select_protocol, nullptr);
  // OpenSSL refuses to resume a session it verified the client for unless
  // the context names itself; peers resume with our tickets by default. The
  // tickets' keys are the context's own, so one name serves every context.
  static constexpr unsigned char kSessionContext[] = "brimlock";
  if (SSL_CTX_set_session_id_context(ctx->get(), kSessionContext, sizeof kSessionContext - 1) != 1) {
    return config_error("session context refused");
  }
  if (SSL_CTX_add_custom_ext(ctx->get(), kRefusalExtension, SSL_EXT_TLS1_3_NEW_SESSION_TICKET, &refuse_at_ticket,
                             nullptr, nullptr, nullptr, nullptr) != 1) {
    return config_error("ticket hook refused");
  }
  return ServerConfig(std::move(*ctx), std::move(keys));
}

std::expected<std::string, Error> peer_key(std::optional<std::span<const std::vector<std::uint8_t>>> presented) {
  if (!presented || presented->empty()) return std::unexpected(Error{Error::Kind::NoCertificatesPresented, {}});
  auto pin = tls::key_for_certificate(presented->front());
  if (!pin) return std::unexpected(Error{Error::Kind::BadEncoding, pin.error().text()});
  return *pin;
}

std::expected<std::string, Error> peer_key(const SSL* ssl) {
  if (auto refusal = refusal_alert(ssl)) {
    return std::unexpected(Error{
        *refusal == SSL_AD_BAD_CERTIFICATE ? Error::Kind::BadEncoding : Error::Kind::ApplicationVerificationFailure,
        {}});
  }
  if (SSL_get_verify_result(ssl) != X509_V_OK) {
    return std::unexpected(Error{Error::Kind::ApplicationVerificationFailure, {}});
  }
  const X509* cert = SSL_get0_peer_certificate(ssl);
  if (cert == nullptr) return std::unexpected(Error{Error::Kind::NoCertificatesPresented, {}});
  auto pin = detail::pin_of(cert);
  if (!pin) return std::unexpected(Error{Error::Kind::BadEncoding, pin.error().text()});
  return *pin;
}

std::optional<std::uint8_t> refusal_alert(const SSL* ssl) {
  const auto value = reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, refusal_index()));
  if (value == 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace brimlock_net::tls
