#pragma once
// The TLS 1.3 client and server configurations every transport connection is
// made with, QUIC or TLS over TCP, and the peer's pin after a handshake.
//
// Both are mutual TLS 1.3 only, on the transport provider (tls/provider.hpp,
// the group X25519MLKEM768 alone), with this end's identity as the single
// certificate, the pinned-key verifier of tls/pinned_keys.hpp, and the one
// application protocol "brimlock/2". A client without a certificate fails
// the server's handshake; chains, names and validity times are not looked at.
//
// Making a connection:
//
//   auto config = tls::client_config(identity, tls::Only{{peer_pin}});   // shared, cached
//   auto ssl = (*config)->new_session();   // client state, server name "brimlock"
//   // TCP:  SSL_set_bio / SSL_set_fd on *ssl, then SSL_do_handshake.
//   // QUIC: SSL_set_app_data(ssl, &conn_ref) (the app data slot is yours;
//   //       this module keeps its own ex-data index);
//   //       ngtcp2_crypto_ossl_configure_client_session(ssl) (or _server_),
//   //       ngtcp2_crypto_ossl_ctx_new(&octx, ssl), as ngtcp2 documents.
//   //       Both configurations are tested under OpenSSL's QUIC TLS
//   //       interface, which ngtcp2_crypto_ossl drives.
//   // After the handshake: check the negotiated ALPN is "brimlock/2"
//   // (SSL_get0_alpn_selected), then take the peer's pin:
//   auto pin = tls::peer_key(ssl->get());
//
//   ServerConfig works the same way (new_session() is in the accepting state);
//   wrap it in a shared_ptr to share it between connections.
//
// Alerts when the verifier refuses the peer: an unreadable certificate, one
// that is not P-256 or has a malformed point gets bad_certificate (42); a key
// that is not accepted gets access_denied (49). A server sends 49, over TCP
// and QUIC alike, when it issues its first session ticket, right after the
// client's Finished: the handshake fails there, so a server session must keep
// OpenSSL's default of sending tickets. A client can only send OpenSSL's alert for a
// refused certificate, handshake_failure (40); over QUIC the connection's
// close code is the transport's to choose, and refusal_alert() gives the
// alert our verifier meant (49 or 42) for it. peer_key() fails for a session
// whose peer was refused, whatever happened to the alert.

#include "brimlock_net/tls/error.hpp"
#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/tls/pinned_keys.hpp"

#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brimlock_net::tls {

inline constexpr char kApplicationProtocol[] = "brimlock/2";
inline constexpr char kServerName[] = "brimlock";

// What both configurations are: an SSL_CTX made on the transport provider,
// and the verifier it holds (shared with every session made from it).
class Configuration {
 public:
  SSL_CTX* native() const noexcept { return ctx_.get(); }
  const PinnedKeys& verifier() const noexcept { return *verifier_; }

 protected:
  Configuration(UniqueSslCtx ctx, std::shared_ptr<const PinnedKeys> verifier);
  std::expected<UniqueSsl, Error> make_session() const;

 private:
  UniqueSslCtx ctx_;
  std::shared_ptr<const PinnedKeys> verifier_;
};

class ClientConfig : public Configuration {
 public:
  ClientConfig(UniqueSslCtx ctx, std::shared_ptr<const PinnedKeys> verifier)
      : Configuration(std::move(ctx), std::move(verifier)) {}

  // A new client session: connecting state, server name "brimlock".
  std::expected<UniqueSsl, Error> new_session() const;
};

class ServerConfig : public Configuration {
 public:
  ServerConfig(UniqueSslCtx ctx, std::shared_ptr<const PinnedKeys> verifier)
      : Configuration(std::move(ctx), std::move(verifier)) {}

  // A new server session: accepting state.
  std::expected<UniqueSsl, Error> new_session() const;
};

// The client configuration for `own` accepting `accepted`. With Only and
// exactly one pin the result is shared through a process-wide cache keyed by
// (own pin, peer pin), so repeated connections reuse one configuration (and
// OpenSSL's session state in it); the cache holds at most 32 entries and is
// emptied whole when full. Config error when OpenSSL refuses the identity
// (an unloadable key, or a key that does not match the certificate).
std::expected<std::shared_ptr<const ClientConfig>, Error> client_config(const tls::Identity& own, Accepted accepted);

// The server configuration for `own` accepting `accepted`; not cached.
std::expected<ServerConfig, Error> server_config(const tls::Identity& own, Accepted accepted);

// The pin of the first certificate the peer presented (absent before the
// handshake ended): NoCertificatesPresented for none, BadEncoding when its
// pin cannot be formed.
std::expected<std::string, Error> peer_key(std::optional<std::span<const std::vector<std::uint8_t>>> presented);

// The same for a session after its handshake; also fails
// (ApplicationVerificationFailure or BadEncoding) when our verifier refused
// the peer.
std::expected<std::string, Error> peer_key(const SSL* ssl);

// The alert our verifier chose for the peer of `ssl` (49 refused key, 42
// unreadable certificate), or nothing if it accepted the peer or did not run.
std::optional<std::uint8_t> refusal_alert(const SSL* ssl);

}  // namespace brimlock_net::tls
