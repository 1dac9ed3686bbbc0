#pragma once
// The self-signed certificates this system presents: a fresh EC key and a
// version 3 certificate signed by itself, one common name as subject and
// issuer, one DNS subject alternative name and no other extension, a random
// positive 16-byte serial number, valid from 1975-01-01 to 4096-01-01. The
// transport identity (P-256, ECDSA-SHA256) and the control pipe's identity
// (P-384, ECDSA-SHA384) differ only in the request.

#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/secret_der.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::tls {

struct SelfSignedRequest {
  const char* curve;  // OpenSSL's group name: "P-256", "P-384"
  const EVP_MD* digest;
  std::string_view common_name;
  std::string_view dns_name;
};

struct SelfSigned {
  UniqueEvpPkey key;
  std::vector<std::uint8_t> cert;  // DER
  SecretDer pkcs8;                 // the private key, PKCS#8 DER (wiped when dropped)
};

// The failure's text names the step and carries OpenSSL's errors, which it
// takes from the calling thread's queue.
std::expected<SelfSigned, std::string> self_signed(const SelfSignedRequest& request);

}  // namespace brimlock_net::tls
