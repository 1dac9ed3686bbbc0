// Full hybrid TLS 1.3 handshakes per second: our client and server
// configurations (mutual, pinned, X25519MLKEM768 from our provider) joined by
// an in-memory BIO pair, so the figure is the handshake's computation alone.
#include "brimlock_net/tls/config.hpp"

#include <benchmark/benchmark.h>

#include <openssl/bio.h>

namespace {

using namespace brimlock_net;

// Drives both ends until each has finished; false if either failed.
bool handshake(SSL* client, SSL* server) {
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  if (BIO_new_bio_pair(&client_end, 0, &server_end, 0) != 1) return false;
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  bool client_done = false;
  bool server_done = false;
  for (int round = 0; round < 16 && !(client_done && server_done); ++round) {
    for (auto [ssl, done] : {std::pair{client, &client_done}, std::pair{server, &server_done}}) {
      if (*done) continue;
      const int result = SSL_do_handshake(ssl);
      if (result == 1) {
        *done = true;
      } else if (const int error = SSL_get_error(ssl, result);
                 error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return false;
      }
    }
  }
  return client_done && server_done;
}

void hybrid_tls_handshake(benchmark::State& state) {
  auto client_id = tls::Identity::generate();
  auto server_id = tls::Identity::generate();
  if (!client_id || !server_id) {
    state.SkipWithError("no identity");
    return;
  }
  auto client = tls::client_config(*client_id, tls::Only{{server_id->pin}});
  auto server = tls::server_config(*server_id, tls::Only{{client_id->pin}});
  if (!client || !server) {
    state.SkipWithError("no configuration");
    return;
  }
  for (auto _ : state) {
    auto c = (*client)->new_session();
    auto s = server->new_session();
    if (!c || !s || !handshake(c->get(), s->get())) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.counters["handshakes"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(hybrid_tls_handshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
