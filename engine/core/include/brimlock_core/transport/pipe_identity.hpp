#pragma once
// The control pipe's TLS pieces: its own throw-away certificate, the pinned
// trust built from the peer's certificate, and the TLS contexts of both ends.
//
// These use OpenSSL's default library context and its default groups and
// cipher suites; the peer transport's own provider is not involved.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "brimlock_net/tls/handles.hpp"

namespace brimlock_core::transport {

// The host name in every pipe certificate and the server name the connecting
// end checks; the same at both ends.
inline constexpr std::string_view kPipeHost = "pipe.brimlock.local";
inline constexpr std::string_view kPipeAlpn = "brimlock-control/1";

using SslCtxPtr = brimlock_net::tls::UniqueSslCtx;
using X509Ptr = brimlock_net::tls::UniqueX509;

// A pipe's own identity: a fresh ECDSA P-384 key and a self-signed
// certificate (ecdsa-with-SHA384) whose only subject alternative name is
// kPipeHost, without CA, key-usage or extended-key-usage extensions, valid
// from 1975-01-01 to 4096-01-01.
struct PipeIdentity {
  std::vector<std::uint8_t> certificate;  // DER
  std::vector<std::uint8_t> key;          // PKCS#8 DER

  PipeIdentity() = default;
  PipeIdentity(const PipeIdentity&) = default;
  PipeIdentity& operator=(const PipeIdentity&) = default;
  ~PipeIdentity();

  // Nothing when the key or the certificate cannot be made.
  static std::optional<PipeIdentity> generate();
};

// The peer certificate as the only trust anchor.
class PinnedVerifier {
 public:
  static constexpr std::size_t kMaxCertificate = 4096;

  // Nothing for a certificate of 0 or more than 4096 bytes or one that does
  // not parse ("invalid peer certificate").
  static std::optional<PinnedVerifier> make(std::span<const std::uint8_t> der);

  const std::vector<std::uint8_t>& der() const { return der_; }
  X509* anchor() const { return anchor_.get(); }

 private:
  std::vector<std::uint8_t> der_;
  std::shared_ptr<X509> anchor_;
};

// TLS 1.3 contexts for the pipe: own certificate and key, the pinned anchor
// as the only root (client certificates required on the server), ALPN
// "brimlock-control/1". Nothing when OpenSSL refuses a setting.
SslCtxPtr pipe_server_context(const PipeIdentity& own, const PinnedVerifier& peer);
SslCtxPtr pipe_client_context(const PipeIdentity& own, const PinnedVerifier& peer);

// Prepares one client connection of the pipe: server name and the host-name
// check against kPipeHost.
bool prepare_pipe_client(SSL* ssl);

// The first certificate of the chain the peer presented (DER); empty when none.
std::vector<std::uint8_t> peer_certificate(SSL* ssl);

// The certificate the peer presented equals the pinned one byte for byte.
bool peer_matches(std::span<const std::uint8_t> presented, std::span<const std::uint8_t> pinned);

}  // namespace brimlock_core::transport
