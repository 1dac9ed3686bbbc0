// Our configurations under OpenSSL's QUIC TLS interface, the one
// ngtcp2_crypto_ossl drives: handshake bytes go out per protection level
// through callbacks instead of records. Two sessions are joined here by
// in-memory queues per level, as QUIC's crypto streams would carry them.
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/hybrid_group.hpp"
#include "brimlock_net/tls/hybrid_provider.hpp"

#include <openssl/core_dispatch.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace brimlock_net::tls {
namespace {

struct QuicEnd {
  SSL* ssl = nullptr;
  QuicEnd* peer = nullptr;
  std::array<std::string, 4> inbox;  // crypto data received, per protection level
  std::string record;                // what OpenSSL holds until it releases it
  std::uint32_t read_level = OSSL_RECORD_PROTECTION_LEVEL_NONE;
  std::uint32_t write_level = OSSL_RECORD_PROTECTION_LEVEL_NONE;
  std::vector<int> alerts;
  bool got_parameters = false;
  bool finished = false;
  bool failed = false;
};

int crypto_send(SSL*, const unsigned char* data, std::size_t size, std::size_t* consumed, void* argument) {
  auto* end = static_cast<QuicEnd*>(argument);
  end->peer->inbox[end->write_level].append(reinterpret_cast<const char*>(data), size);
  *consumed = size;
  return 1;
}

int crypto_receive(SSL*, const unsigned char** data, std::size_t* size, void* argument) {
  auto* end = static_cast<QuicEnd*>(argument);
  if (end->record.empty()) end->record.swap(end->inbox[end->read_level]);
  *data = reinterpret_cast<const unsigned char*>(end->record.data());
  *size = end->record.size();
  return 1;
}

int crypto_release(SSL*, std::size_t size, void* argument) {
  static_cast<QuicEnd*>(argument)->record.erase(0, size);
  return 1;
}

int yield_secret(SSL*, std::uint32_t level, int direction, const unsigned char*, std::size_t, void* argument) {
  auto* end = static_cast<QuicEnd*>(argument);
  (direction == 1 ? end->write_level : end->read_level) = level;
  return 1;
}

int got_parameters(SSL*, const unsigned char*, std::size_t, void* argument) {
  static_cast<QuicEnd*>(argument)->got_parameters = true;
  return 1;
}

int alert(SSL*, unsigned char code, void* argument) {
  static_cast<QuicEnd*>(argument)->alerts.push_back(code);
  return 1;
}

template <class F>
OSSL_DISPATCH entry(int id, F* function) {
  return {id, reinterpret_cast<void (*)()>(function)};
}

void make_quic(QuicEnd& end) {
  static const OSSL_DISPATCH callbacks[] = {
      entry(OSSL_FUNC_SSL_QUIC_TLS_CRYPTO_SEND, &crypto_send),
      entry(OSSL_FUNC_SSL_QUIC_TLS_CRYPTO_RECV_RCD, &crypto_receive),
      entry(OSSL_FUNC_SSL_QUIC_TLS_CRYPTO_RELEASE_RCD, &crypto_release),
      entry(OSSL_FUNC_SSL_QUIC_TLS_YIELD_SECRET, &yield_secret),
      entry(OSSL_FUNC_SSL_QUIC_TLS_GOT_TRANSPORT_PARAMS, &got_parameters),
      entry(OSSL_FUNC_SSL_QUIC_TLS_ALERT, &alert),
      OSSL_DISPATCH_END,
  };
  static const unsigned char parameters[] = {0x04, 0x01, 0x00};  // one placeholder parameter
  ASSERT_EQ(SSL_set_quic_tls_cbs(end.ssl, callbacks, &end), 1);
  ASSERT_EQ(SSL_set_quic_tls_transport_params(end.ssl, parameters, sizeof parameters), 1);
}

void step(QuicEnd& end) {
  if (end.finished || end.failed) return;
  const int result = SSL_do_handshake(end.ssl);
  if (result == 1) {
    end.finished = true;
    return;
  }
  const int error = SSL_get_error(end.ssl, result);
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) end.failed = true;
}

struct QuicRun {
  QuicEnd client;
  QuicEnd server;
  UniqueSsl client_ssl;  // freed first: OpenSSL still calls back into its end
  UniqueSsl server_ssl;
};

void run(QuicRun& r, const ClientConfig& client, const ServerConfig& server) {
  r.client_ssl = *client.new_session();
  r.server_ssl = *server.new_session();
  r.client.ssl = r.client_ssl.get();
  r.server.ssl = r.server_ssl.get();
  r.client.peer = &r.server;
  r.server.peer = &r.client;
  ASSERT_NO_FATAL_FAILURE(make_quic(r.client));
  ASSERT_NO_FATAL_FAILURE(make_quic(r.server));
  for (int round = 0; round < 16; ++round) {
    step(r.client);
    step(r.server);
  }
}

class QuicMode : public ::testing::Test {
 protected:
  tls::Identity client_id = *tls::Identity::generate();
  tls::Identity server_id = *tls::Identity::generate();
};

TEST_F(QuicMode, HandshakeWithTheHybridGroup) {
  auto client = client_config(client_id, Only{{server_id.pin}});
  auto server = server_config(server_id, Only{{client_id.pin}});
  ASSERT_TRUE(client && server);
  const std::uint64_t before = hybrid_exchanges();
  QuicRun r;
  ASSERT_NO_FATAL_FAILURE(run(r, **client, *server));
  ASSERT_TRUE(r.client.finished && r.server.finished)
      << "alerts " << r.client.alerts.size() << " " << r.server.alerts.size();
  EXPECT_TRUE(r.client.got_parameters && r.server.got_parameters);
  EXPECT_EQ(hybrid_exchanges() - before, 2u);
  EXPECT_EQ(SSL_get_negotiated_group(r.client.ssl), static_cast<int>(TLSEXT_nid_unknown | kX25519MlKem768Group));
  EXPECT_EQ(peer_key(r.server.ssl), client_id.pin);
  EXPECT_EQ(peer_key(r.client.ssl), server_id.pin);
}

// A server refuses with access_denied from OpenSSL itself (at its first
// ticket); a client's refusal reaches QUIC as handshake_failure, and
// refusal_alert() gives the 49 the transport closes with.
TEST_F(QuicMode, RefusalsReachTheAlertCallback) {
  {
    auto client = client_config(client_id, Only{{server_id.pin}});
    auto server = server_config(server_id, Only{{"0000"}});
    ASSERT_TRUE(client && server);
    QuicRun r;
    ASSERT_NO_FATAL_FAILURE(run(r, **client, *server));
    EXPECT_TRUE(r.server.failed);
    EXPECT_EQ(r.server.alerts, std::vector<int>{49});
    EXPECT_FALSE(peer_key(r.server.ssl));
  }
  {
    auto client = client_config(client_id, Only{{"0000"}});
    auto server = server_config(server_id, Only{{client_id.pin}});
    ASSERT_TRUE(client && server);
    QuicRun r;
    ASSERT_NO_FATAL_FAILURE(run(r, **client, *server));
    EXPECT_TRUE(r.client.failed);
    EXPECT_EQ(r.client.alerts, std::vector<int>{40});
    EXPECT_EQ(refusal_alert(r.client.ssl), std::optional<std::uint8_t>(49));
  }
}

}  // namespace
}  // namespace brimlock_net::tls
