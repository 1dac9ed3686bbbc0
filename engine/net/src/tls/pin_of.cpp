/*
 * Derives the pin of a certificate's public key, accepting only elliptic curve keys on the named
 * curve P-256.
 */
#include "tls/pin_of.hpp"

#include <openssl/objects.h>

#include <span>

namespace brimlock_net::tls::detail {

std::expected<std::string, tls::IdentityError> pin_of(const X509* cert) {
  const tls::IdentityError not_p256{tls::IdentityError::Kind::NotP256, {}};
  // Borrowed from the certificate, as are the pointers read from it below, so nothing here is
  // freed.
  X509_PUBKEY* public_key = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* bits = nullptr;
  int bits_length = 0;
  X509_ALGOR* parameters = nullptr;
  if (public_key == nullptr || X509_PUBKEY_get0_param(&algorithm, &bits, &bits_length, &parameters, public_key) != 1 ||
      OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey || parameters == nullptr) {
    return std::unexpected(not_p256);
  }
  int parameter_type = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(nullptr, &parameter_type, &parameter, parameters);
  // The curve must be given as an object identifier; explicitly spelled-out curve parameters have
  // another type and are refused.
  if (parameter_type != V_ASN1_OBJECT ||
      OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter)) != NID_X9_62_prime256v1) {
    return std::unexpected(not_p256);
  }
  if (bits == nullptr || bits_length < 0)
    return std::unexpected(tls::IdentityError{tls::IdentityError::Kind::InvalidPoint, {}});
  // The key bits are the encoded point itself, and key_for_point refuses any form but the 65-byte
  // uncompressed one.
  return tls::key_for_point(std::span(bits, static_cast<std::size_t>(bits_length)));
}

}  // namespace brimlock_net::tls::detail
