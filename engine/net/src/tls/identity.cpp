/*
 * Makes or wraps a TLS identity, which is a certificate, its private key and a pin naming the
 * public key. The pin is the hex SHA-256 of the uncompressed P-256 point. generate computes it
 * from the new key and from_der from the certificate, and both routes end in key_for_point, so the
 * same key gives the same pin either way.
 */
#include "brimlock_net/tls/identity.hpp"

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"
#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/self_signed.hpp"
#include "tls/openssl_errors.hpp"
#include "tls/pin_of.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

namespace brimlock_net::tls {
namespace {

// No peer reads the common name; it only has to be there.
constexpr char kCommonName[] = "brimlock transport key";
constexpr char kDnsName[] = "brimlock";
// One byte 04, then the two 32-byte coordinates: 1 + 32 + 32 = 65.
constexpr std::size_t kPointBytes = 65;

std::unexpected<IdentityError> generate_failed(std::string_view what) {
  return std::unexpected(IdentityError{IdentityError::Kind::Generate, tls::detail::take_openssl_errors(what)});
}

}  // namespace

std::string IdentityError::text() const {
  switch (kind) {
    case Kind::InvalidPoint: return "a P-256 public key is a 65-byte uncompressed point starting with 04";
    case Kind::Parse: return "certificate does not parse: " + detail;
    case Kind::NotP256: return "certificate key is not P-256";
    case Kind::Generate: return "could not make a certificate: " + detail;
  }
  // Reached only when `kind` holds a value that none of the cases names.
  return "identity error";
}

// The format is checked before hashing because one key can also be written as a 33-byte compressed
// point, which would hash to a different pin. The 32-byte digest becomes 64 hex digits.
std::expected<std::string, IdentityError> key_for_point(std::span<const std::uint8_t> point) {
  if (point.size() != kPointBytes || point[0] != 0x04) {
    return std::unexpected(IdentityError{IdentityError::Kind::InvalidPoint, {}});
  }
  const auto digest = brimlock::openssl::sha256(point);
  if (!digest) {
    // SHA-256 of 65 bytes cannot fail short of a broken library.
    return std::unexpected(
        IdentityError{IdentityError::Kind::InvalidPoint, tls::detail::take_openssl_errors("SHA-256 failed")});
  }
  return brimlock::to_hex(*digest);
}

std::expected<std::string, IdentityError> key_for_certificate(std::span<const std::uint8_t> der) {
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* read = der.data();
  tls::UniqueX509 cert(d2i_X509(nullptr, &read, static_cast<long>(der.size())));
  if (!cert) {
    return std::unexpected(
        IdentityError{IdentityError::Kind::Parse, tls::detail::take_openssl_errors("not a DER certificate")});
  }
  return tls::detail::pin_of(cert.get());
}

std::expected<Identity, IdentityError> Identity::generate() {
  // The private key comes back twice: as a usable handle, read below for its public point, and as
  // PKCS#8 bytes, which the identity keeps.
  auto made = self_signed({"P-256", EVP_sha256(), kCommonName, kDnsName});
  if (!made) return std::unexpected(IdentityError{IdentityError::Kind::Generate, std::move(made.error())});

  std::array<std::uint8_t, kPointBytes> point{};
  std::size_t point_length = 0;
  if (EVP_PKEY_get_octet_string_param(made->key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                      &point_length) != 1) {
    return generate_failed("public key unreadable");
  }
  // Only the bytes OpenSSL wrote are passed on, so a point of another length is refused instead of
  // being hashed with zero padding.
  auto pin = key_for_point(std::span(point).first(point_length));
  if (!pin) return std::unexpected(pin.error());
  return Identity{std::move(*pin), std::move(made->cert), std::move(made->pkcs8)};
}

// The pin has to be computed before `cert` is moved into the result. `key` is moved in unread, so
// pairing it with the certificate is up to the caller.
std::expected<Identity, IdentityError> Identity::from_der(std::vector<std::uint8_t> cert, SecretDer key) {
  auto pin = key_for_certificate(cert);
  if (!pin) return std::unexpected(pin.error());
  return Identity{std::move(*pin), std::move(cert), std::move(key)};
}

}  // namespace brimlock_net::tls
