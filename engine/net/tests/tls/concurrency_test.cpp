// Engine tasks build configurations and run handshakes on several threads at
// once, starting before any provider exists: the one-time builds, the client
// cache and the group's provider must hold up (run under ThreadSanitizer).
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/hybrid_provider.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// OpenSSL is not built with ThreadSanitizer: its lock-free lookups look like
// races from outside. Reports from inside it are not ours to judge.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcrypto.so.3\ncalled_from_lib:libssl.so.3\n";
}

namespace brimlock_net::tls {
namespace {

TEST(Concurrency, HandshakesOnSeveralThreadsFromFirstUse) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<tls::Identity> ids;
  for (int i = 0; i < kThreads + 1; ++i) ids.push_back(*tls::Identity::generate());
  const tls::Identity& server_id = ids.back();
  const std::uint64_t before = hybrid_exchanges();
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Only clients;
      for (int i = 0; i < kThreads; ++i) clients.pins.insert(ids[static_cast<std::size_t>(i)].pin);
      auto server = server_config(server_id, clients);
      if (!server) return;
      for (int round = 0; round < kRounds; ++round) {
        // Every thread shares the cached configuration of its own pair.
        auto client = client_config(ids[static_cast<std::size_t>(t)], Only{{server_id.pin}});
        if (!client) return;
        auto c = (*client)->new_session();
        auto s = server->new_session();
        if (c && s && testing::handshake(c->get(), s->get()).connected) ++connected;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(connected.load(), kThreads * kRounds);
  EXPECT_EQ(hybrid_exchanges() - before, static_cast<std::uint64_t>(2 * kThreads * kRounds));
}

}  // namespace
}  // namespace brimlock_net::tls
