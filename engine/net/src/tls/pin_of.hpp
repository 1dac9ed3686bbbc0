#pragma once
// The pin of a parsed certificate, shared by tls::key_for_certificate
// and the certificate verifier (which gets the peer's certificate parsed).

#include "brimlock_net/tls/identity.hpp"

#include <openssl/x509.h>

#include <expected>
#include <string>

namespace brimlock_net::tls::detail {

// NotP256 unless the subject key is id-ecPublicKey with the named curve
// prime256v1; then the pin of its bit string (InvalidPoint if malformed).
std::expected<std::string, tls::IdentityError> pin_of(const X509* cert);

}  // namespace brimlock_net::tls::detail
