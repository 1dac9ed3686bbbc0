#include "support.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace brimlock_net::tls::testing {

UniqueEvpPkey make_key(const char* type) {
  if (std::string(type).starts_with("P-")) return UniqueEvpPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", type));
  return UniqueEvpPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
}

std::vector<std::uint8_t> self_signed(EVP_PKEY* key, const char* not_before, const char* not_after) {
  UniqueX509 cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), not_before);
  ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), not_after);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("test peer"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  const bool digestless = EVP_PKEY_is_a(key, "ED25519") == 1;
  EXPECT_GT(X509_sign(cert.get(), key, digestless ? nullptr : EVP_sha256()), 0);
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  std::vector<std::uint8_t> out(der, der + size);
  OPENSSL_free(der);
  return out;
}

std::vector<std::uint8_t> pkcs8_of(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  std::vector<std::uint8_t> out(der, der + size);
  OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

tls::Identity identity_of(EVP_PKEY* key, const char* not_before, const char* not_after) {
  tls::Identity id;
  id.cert = self_signed(key, not_before, not_after);
  const auto der = pkcs8_of(key);
  id.key.assign(der.begin(), der.end());
  id.pin = tls::key_for_certificate(id.cert).value_or("");
  return id;
}

namespace {

std::mutex sides_mutex;
std::map<const SSL*, Side*> sides;

void note_alert(const SSL* ssl, int where, int ret) {
  if ((where & SSL_CB_ALERT) == 0) return;
  std::lock_guard lock(sides_mutex);
  auto it = sides.find(ssl);
  if (it == sides.end()) return;
  ((where & SSL_CB_READ) != 0 ? it->second->alerts_received : it->second->alerts_sent).push_back(ret & 0xff);
}

struct Watch {
  Watch(SSL* ssl, Side* side) : ssl_(ssl) {
    std::lock_guard lock(sides_mutex);
    sides[ssl] = side;
    SSL_set_info_callback(ssl, &note_alert);
  }
  ~Watch() {
    std::lock_guard lock(sides_mutex);
    sides.erase(ssl_);
  }
  SSL* ssl_;
};

enum class Step { Done, Waiting, Failed };

Step drive(SSL* ssl, Side& side, bool& failed) {
  if (failed) return Step::Failed;
  if (side.finished) return Step::Done;
  const int result = SSL_do_handshake(ssl);
  if (result == 1) {
    side.finished = true;
    return Step::Done;
  }
  const int error = SSL_get_error(ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Step::Waiting;
  failed = true;
  char text[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, text, sizeof text);
    side.error += text;
    side.error += '\n';
  }
  return Step::Failed;
}

// Reads what arrived after the handshake; false when the peer ended it.
bool pump(SSL* ssl, Side& side) {
  unsigned char byte = 0;
  const int result = SSL_read(ssl, &byte, 1);
  if (result > 0) return true;
  const int error = SSL_get_error(ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
  side.error += "read failed\n";
  ERR_clear_error();
  return false;
}

}  // namespace

namespace {

// Moves what `from` wrote into what `to` reads, through the hook.
void carry(SSL* from, SSL* to, bool from_client, const Tamper& tamper) {
  BIO* written = SSL_get_wbio(from);
  std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(written)), '\0');
  if (bytes.empty()) return;
  BIO_read(written, bytes.data(), static_cast<int>(bytes.size()));
  if (tamper) tamper(bytes, from_client);
  BIO_write(SSL_get_rbio(to), bytes.data(), static_cast<int>(bytes.size()));
}

void attach_memory_bios(SSL* ssl) {
  BIO* read = BIO_new(BIO_s_mem());
  BIO* write = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(read, -1);  // empty means "wait", not end of stream
  SSL_set_bio(ssl, read, write);
}

}  // namespace

Outcome handshake(SSL* client, SSL* server, const Tamper& tamper) {
  Outcome outcome;
  attach_memory_bios(client);
  attach_memory_bios(server);
  Watch watch_client(client, &outcome.client);
  Watch watch_server(server, &outcome.server);

  bool client_failed = false;
  bool server_failed = false;
  for (int round = 0; round < 32; ++round) {
    const Step c = drive(client, outcome.client, client_failed);
    carry(client, server, true, tamper);
    const Step s = drive(server, outcome.server, server_failed);
    carry(server, client, false, tamper);
    if ((c != Step::Waiting && s != Step::Waiting)) break;
  }
  bool client_ok = outcome.client.finished;
  bool server_ok = outcome.server.finished;
  for (int round = 0; round < 4; ++round) {
    carry(server, client, false, tamper);
    if (client_ok) client_ok = pump(client, outcome.client);
    carry(client, server, true, tamper);
    if (server_ok) server_ok = pump(server, outcome.server);
  }
  carry(client, server, true, tamper);
  carry(server, client, false, tamper);
  outcome.connected = client_ok && server_ok;
  return outcome;
}

}  // namespace brimlock_net::tls::testing
