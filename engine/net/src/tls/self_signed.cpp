#include "brimlock_net/tls/self_signed.hpp"

#include "brimlock/openssl.hpp"
#include "tls/openssl_errors.hpp"

#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>

namespace brimlock_net::tls {
namespace {

using brimlock::openssl::UniqueAsn1Integer;
using brimlock::openssl::UniqueBignum;
using brimlock::openssl::UniqueGeneralNames;
using brimlock::openssl::UniquePkcs8;

constexpr char kNotBefore[] = "19750101000000Z";
constexpr char kNotAfter[] = "40960101000000Z";

std::unexpected<std::string> failed(std::string_view what) {
  return std::unexpected(detail::take_openssl_errors(what));
}

bool set_random_serial(X509* cert) {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  bytes[0] &= 0x7f;  // a positive INTEGER
  bytes[0] |= 0x01;  // and no leading zero octet
  UniqueBignum bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!bn) return false;
  UniqueAsn1Integer serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
  return serial && X509_set_serialNumber(cert, serial.get()) == 1;
}

bool add_dns_name(X509* cert, std::string_view dns_name) {
  UniqueGeneralNames names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (!names || name == nullptr || text == nullptr ||
      ASN1_STRING_set(text, dns_name.data(), static_cast<int>(dns_name.size())) != 1) {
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

std::expected<SelfSigned, std::string> self_signed(const SelfSignedRequest& request) {
  UniqueEvpPkey key(EVP_EC_gen(request.curve));
  if (!key) return failed(std::string(request.curve) + " key generation failed");

  UniqueX509 cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_random_serial(cert.get()) ||
      ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), kNotBefore) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), kNotAfter) != 1) {
    return failed("certificate fields refused");
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(request.common_name.data()),
                                 static_cast<int>(request.common_name.size()), -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1 ||
      !add_dns_name(cert.get(), request.dns_name)) {
    return failed("certificate fields refused");
  }
  if (X509_sign(cert.get(), key.get(), request.digest) <= 0) return failed("signing failed");

  std::vector<std::uint8_t> cert_der =
      der_of(cert.get(), [](const X509* c, unsigned char** out) { return i2d_X509(c, out); });
  UniquePkcs8 pkcs8(EVP_PKEY2PKCS8(key.get()));
  SecretDer key_der;
  if (pkcs8) {
    key_der = der_of<SecretDer>(
        pkcs8.get(), [](const PKCS8_PRIV_KEY_INFO* p, unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(p, out); });
  }
  if (cert_der.empty() || key_der.empty()) return failed("DER encoding failed");
  return SelfSigned{std::move(key), std::move(cert_der), std::move(key_der)};
}

}  // namespace brimlock_net::tls
