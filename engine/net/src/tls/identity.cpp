#include "brimlock_net/tls/identity.hpp"

#include "brimlock_net/tls/handles.hpp"
#include "tls/openssl_errors.hpp"
#include "tls/pin_of.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

namespace brimlock_net::identity {
namespace {

// No peer reads the common name; it only has to be there.
constexpr char kCommonName[] = "brimlock transport key";
constexpr char kDnsName[] = "brimlock";
constexpr char kNotBefore[] = "19750101000000Z";
constexpr char kNotAfter[] = "40960101000000Z";
constexpr std::size_t kPointBytes = 65;

std::unexpected<Error> generate_failed(std::string_view what) {
  return std::unexpected(Error{Error::Kind::Generate, tls::detail::take_openssl_errors(what)});
}


bool set_random_serial(X509* cert) {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  bytes[0] &= 0x7f;  // a positive INTEGER
  bytes[0] |= 0x01;  // and no leading zero octet
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr),
                                                 &BN_free);
  if (!bn) return false;
  std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> serial(BN_to_ASN1_INTEGER(bn.get(), nullptr),
                                                                     &ASN1_INTEGER_free);
  return serial && X509_set_serialNumber(cert, serial.get()) == 1;
}

bool add_dns_name(X509* cert) {
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(sk_GENERAL_NAME_new_null(),
                                                                      &GENERAL_NAMES_free);
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (!names || name == nullptr || text == nullptr ||
      ASN1_STRING_set(text, kDnsName, static_cast<int>(sizeof kDnsName - 1)) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(text);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_DNS, text);
  if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Kind::InvalidPoint:
      return "a P-256 public key is a 65-byte uncompressed point starting with 04";
    case Kind::Parse:
      return "certificate does not parse: " + detail;
    case Kind::NotP256:
      return "certificate key is not P-256";
    case Kind::Generate:
      return "could not make a certificate: " + detail;
  }
  return "identity error";
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::expected<std::string, Error> key_for_point(std::span<const std::uint8_t> point) {
  if (point.size() != kPointBytes || point[0] != 0x04) return std::unexpected(Error{Error::Kind::InvalidPoint, {}});
  std::array<std::uint8_t, 32> digest{};
  std::size_t length = 0;
  if (EVP_Q_digest(nullptr, "SHA256", nullptr, point.data(), point.size(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    // SHA-256 of 65 bytes cannot fail short of a broken library.
    return std::unexpected(Error{Error::Kind::InvalidPoint, tls::detail::take_openssl_errors("SHA-256 failed")});
  }
  return to_hex(digest);
}

std::expected<std::string, Error> key_for_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* read = der.data();
  tls::UniqueX509 cert(d2i_X509(nullptr, &read, static_cast<long>(der.size())));
  if (!cert) {
    return std::unexpected(Error{Error::Kind::Parse, tls::detail::take_openssl_errors("not a DER certificate")});
  }
  return tls::detail::pin_of(cert.get());
}

std::expected<Identity, Error> Identity::generate() {
  tls::UniqueEvpPkey key(EVP_EC_gen("P-256"));
  if (!key) return generate_failed("P-256 key generation failed");

  tls::UniqueX509 cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_random_serial(cert.get()) ||
      ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), kNotBefore) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), kNotAfter) != 1) {
    return generate_failed("certificate fields refused");
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kCommonName),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1 ||
      !add_dns_name(cert.get())) {
    return generate_failed("certificate fields refused");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return generate_failed("signing failed");

  std::array<std::uint8_t, kPointBytes> point{};
  std::size_t point_length = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                      &point_length) != 1) {
    return generate_failed("public key unreadable");
  }
  auto pin = key_for_point(std::span(point).first(point_length));
  if (!pin) return std::unexpected(pin.error());

  std::vector<std::uint8_t> cert_der = tls::der_of(cert.get(), [](const X509* c, unsigned char** out) {
    return i2d_X509(c, out);
  });
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> pkcs8(EVP_PKEY2PKCS8(key.get()),
                                                                                  &PKCS8_PRIV_KEY_INFO_free);
  std::vector<std::uint8_t> key_der;
  if (pkcs8) {
    key_der = tls::der_of(pkcs8.get(), [](const PKCS8_PRIV_KEY_INFO* p, unsigned char** out) {
      return i2d_PKCS8_PRIV_KEY_INFO(p, out);
    });
  }
  if (cert_der.empty() || key_der.empty()) return generate_failed("DER encoding failed");
  return Identity{std::move(*pin), std::move(cert_der), std::move(key_der)};
}

std::expected<Identity, Error> Identity::from_der(std::vector<std::uint8_t> cert, std::vector<std::uint8_t> key) {
  auto pin = key_for_certificate(cert);
  if (!pin) return std::unexpected(pin.error());
  return Identity{std::move(*pin), std::move(cert), std::move(key)};
}

}  // namespace brimlock_net::identity
