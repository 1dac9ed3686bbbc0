// Building configurations: the client cache, identity errors, the two
// providers and the debug forms.
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/hybrid_provider.hpp"
#include "brimlock_net/tls/provider.hpp"

#include "support.hpp"
#include "tls/pin_pair_cache.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace brimlock_net::tls {
namespace {

// Builds client and server configurations from newly generated identities and judges them from
// outside: pointer equality tells sharing from rebuilding, error kinds tell which check refused,
// and two tests go on to a real handshake. The client cache and the shared provider outlive a
// single test, so what one test builds is still there for the next; new identities keep their
// cache entries apart. The cache's size limit is tested on the container itself, with integers in
// place of configurations.
tls::Identity fresh() {
  auto made = tls::Identity::generate();
  EXPECT_TRUE(made);
  return *made;
}

TEST(ClientConfigCache, OneSinglePinnedPeerSharesOneConfiguration) {
  const tls::Identity own = fresh();
  // Only the pin is kept: no peer is contacted here, the pin just serves as a cache key.
  const std::string a = fresh().pin;
  const std::string b = fresh().pin;
  auto first = client_config(own, Only{{a}});
  auto again = client_config(own, Only{{a}});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());

  auto other_peer = client_config(own, Only{{b}});
  // Each uncached form is built twice, because only a second build with equal arguments can show
  // that the first was not stored.
  auto two = client_config(own, Only{{a, b}});
  auto two_again = client_config(own, Only{{a, b}});
  auto any = client_config(own, Any{});
  auto any_again = client_config(own, Any{});
  ASSERT_TRUE(other_peer && two && two_again && any && any_again);
  EXPECT_NE(other_peer->get(), first->get());
  EXPECT_NE(two->get(), two_again->get()) << "two pins are never cached";
  EXPECT_NE(any->get(), any_again->get()) << "Any is never cached";

  // Same peer pin, different identity: sharing here would make a client present another identity's
  // certificate.
  const tls::Identity other_own = fresh();
  auto other_identity = client_config(other_own, Only{{a}});
  ASSERT_TRUE(other_identity);
  EXPECT_NE(other_identity->get(), first->get()) << "keyed by our own pin too";
}

TEST(ClientConfigCache, EmptiedWholeWhenFull) {
  detail::PinPairCache<int> cache;
  auto value = [](int v) { return std::make_shared<const int>(v); };
  // Keys "0" to "31" fill the cache to exactly 32 entries, and finding "0" afterwards shows that
  // reaching the limit drops nothing yet.
  for (int i = 0; i < 32; ++i) cache.insert("own", std::to_string(i), value(i));
  EXPECT_EQ(cache.size(), 32u);
  ASSERT_NE(cache.find("own", "0"), nullptr);
  cache.insert("own", "32", value(32));
  EXPECT_EQ(cache.size(), 1u) << "the 33rd entry finds the cache full and empties it";
  EXPECT_EQ(cache.find("own", "0"), nullptr);
  ASSERT_NE(cache.find("own", "32"), nullptr);

  // The key is already present, so the insert must overwrite: find returns 99 and no longer 32.
  cache.insert("own", "32", value(99));
  EXPECT_EQ(*cache.find("own", "32"), 99) << "a same-key entry is replaced";
  EXPECT_EQ(cache.find("32", "own"), nullptr) << "the pair is ordered";
}

TEST(Configuration, IdentityKeyErrorsComeFromOpenssl) {
  const tls::Identity own = fresh();
  // Certificate and key are each well formed but belong to different identities, so the fault
  // shows only when the two are matched; the second case is no usable key at all.
  tls::Identity wrong_key = own;
  wrong_key.key = fresh().key;
  tls::Identity garbage_key = own;
  garbage_key.key = {0x30, 0x03, 0x02, 0x01, 0x00};
  for (const tls::Identity* id : {&wrong_key, &garbage_key}) {
    // Any keeps the pin cache out of this: the broken identities still carry the pin of `own`, and
    // a cached configuration would hide the key error.
    auto client = client_config(*id, Any{});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, Error::Kind::Config) << client.error().text();
    auto server = server_config(*id, Any{});
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().kind, Error::Kind::Config) << server.error().text();
  }
}

TEST(Configuration, VerifierCarriesTheProvidersSchemes) {
  const tls::Identity own = fresh();
  // "ab" is no real pin, yet the build succeeds: accepted pins are not checked for form here.
  auto config = client_config(own, Only{{"ab"}});
  ASSERT_TRUE(config);
  const auto algorithms = (*config)->verifier().algorithms();
  // Vector equality compares the order as well, which is the order of preference.
  EXPECT_EQ(std::vector<std::uint16_t>(algorithms.begin(), algorithms.end()),
            std::vector<std::uint16_t>(kSignatureSchemes.begin(), kSignatureSchemes.end()));
  std::ostringstream debug;
  debug << (*config)->verifier();
  // The text names the form of the accepted set but not its pins, and it repeats the schemes in
  // order, so a change to the scheme list must be made here too.
  EXPECT_EQ(debug.str(),
            "PinnedKeys { accepted: Only, algorithms: [0x0503, 0x0403, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, "
            "0x0501, 0x0401] }");
  std::ostringstream any;
  any << Accepted{Any{}};
  EXPECT_EQ(any.str(), "Any");
}

TEST(Configuration, PeerKeyOfPresentedCertificates) {
  const tls::Identity id = fresh();
  auto none = peer_key(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Error::Kind::NoCertificatesPresented);
  std::vector<std::vector<std::uint8_t>> empty;
  EXPECT_EQ(peer_key(std::span<const std::vector<std::uint8_t>>(empty)).error().kind,
            Error::Kind::NoCertificatesPresented);
  // The second entry is unreadable, so success proves that nothing after the first certificate is
  // parsed.
  std::vector<std::vector<std::uint8_t>> chain = {id.cert, {1, 2, 3}};
  EXPECT_EQ(peer_key(std::span<const std::vector<std::uint8_t>>(chain)), id.pin) << "the first certificate";
  // With the order reversed, the readable certificate behind the bad one must not be used as a
  // substitute.
  std::vector<std::vector<std::uint8_t>> unreadable = {{1, 2, 3}, id.cert};
  EXPECT_EQ(peer_key(std::span<const std::vector<std::uint8_t>>(unreadable)).error().kind, Error::Kind::BadEncoding);
}

// The verifier belongs to the SSL_CTX, which every session keeps alive: a
// session may finish its handshake after its configuration object is gone.
TEST(Configuration, SessionsOutliveTheirConfiguration) {
  const tls::Identity client_id = fresh();
  const tls::Identity server_id = fresh();
  // Declared outside the block below so that the sessions survive both configuration objects.
  UniqueSsl client;
  UniqueSsl server;
  {
    // The second pin is never matched; it keeps this configuration out of the client cache, which
    // would otherwise hold it alive past the block and leave the test proving nothing.
    auto client_side = client_config(client_id, Only{{server_id.pin, "unused"}});
    auto server_side = server_config(server_id, Only{{client_id.pin}});
    ASSERT_TRUE(client_side && server_side);
    client = *(*client_side)->new_session();
    server = *server_side->new_session();
  }
  auto outcome = testing::handshake(client.get(), server.get());
  ASSERT_TRUE(outcome.connected) << outcome.client.error << outcome.server.error;
  EXPECT_EQ(peer_key(server.get()), client_id.pin);
}

TEST(Providers, GroupListsAndSharing) {
  auto transport = provider();
  auto web = webpki_provider();
  ASSERT_TRUE(transport && web);
  EXPECT_EQ((*transport)->group_list(), kHybridGroupName);
  // In OpenSSL's group list syntax the star asks for a key share for this group, and the slash
  // separates it from the less preferred groups behind it.
  EXPECT_TRUE((*web)->group_list().starts_with(std::string("*") + kHybridGroupName + " / "));
  EXPECT_EQ(provider()->get(), transport->get()) << "built once";
  EXPECT_EQ((*web)->library_context(), (*transport)->library_context()) << "one library context";
  // Unlike provider(), this call builds a new object, with the same group list.
  auto rebuilt = hybrid_only_provider();
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt->get(), transport->get());
  EXPECT_EQ((*rebuilt)->group_list(), (*transport)->group_list());
}

// The overlay's web clients: our group first, OpenSSL's usual groups behind.
TEST(Providers, WebClientsFallBackToDefaultGroups) {
  auto web = webpki_provider();
  ASSERT_TRUE(web);
  const tls::Identity server_id = fresh();
  struct Row {
    // What the server offers, the group id the client must report, and how many exchanges our own
    // group code must count.
    const char* server_groups;
    int negotiated;
    std::uint64_t ours;
  };
  // OpenSSL reports a group without a NID as a flag combined with its wire id, here 0x1000000 |
  // 0x11EC = 0x10011EC. The count is 1 and not 2 because the server runs OpenSSL's own version of
  // the group; the classic groups leave our code idle.
  for (const Row& row : {Row{"X25519MLKEM768", static_cast<int>(TLSEXT_nid_unknown | 0x11EC), 1},
                         Row{"X25519", NID_X25519, 0}, Row{"secp384r1", NID_secp384r1, 0}}) {
    auto client = (*web)->new_context(TLS_client_method());
    ASSERT_TRUE(client);
    UniqueSslCtx server(SSL_CTX_new(TLS_server_method()));
    ASSERT_EQ(SSL_CTX_set1_groups_list(server.get(), row.server_groups), 1);
    SSL_CTX_use_certificate_ASN1(server.get(), static_cast<int>(server_id.cert.size()), server_id.cert.data());
    SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_EC, server.get(), server_id.key.data(),
                                static_cast<long>(server_id.key.size()));
    UniqueSsl c(SSL_new(client->get()));
    UniqueSsl s(SSL_new(server.get()));
    SSL_set_connect_state(c.get());
    SSL_set_accept_state(s.get());
    // The counter runs on through the process, so the difference is compared, not the total.
    const std::uint64_t before = hybrid_exchanges();
    auto outcome = testing::handshake(c.get(), s.get());
    ASSERT_TRUE(outcome.connected) << row.server_groups << outcome.client.error << outcome.server.error;
    EXPECT_EQ(SSL_get_negotiated_group(c.get()), row.negotiated) << row.server_groups;
    EXPECT_EQ(hybrid_exchanges() - before, row.ours) << row.server_groups;
  }
}

}  // namespace
}  // namespace brimlock_net::tls
