// Full handshakes over memory BIOs: ours against ours, against OpenSSL's own
// X25519MLKEM768, refusals and their alerts, and what goes on the wire.
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/hybrid_group.hpp"
#include "brimlock_net/tls/hybrid_provider.hpp"
#include "brimlock_net/tls/provider.hpp"

#include "support.hpp"

#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

namespace brimlock_net::tls {
namespace {

using testing::handshake;
using testing::Outcome;

// Runs client and server against each other in memory, pairing our configurations with each other
// or with peers built from OpenSSL alone, then checks the outcome, the alerts, the group and the
// peer's pin. The run overloads create the sessions and pass them to handshake(), which drives
// both ends; tests that alter bytes in transit or resume a session call it directly. Since both
// implementations share one group id, the process-wide exchange counter and the group name tell
// which of them ran. The wire test has OpenSSL callbacks copy message fields into a struct that is
// compared afterwards.
constexpr int kAccessDenied = 49;
constexpr int kBadCertificate = 42;
constexpr int kHandshakeFailure = 40;
constexpr int kBadRecordMac = 20;
constexpr int kIllegalParameter = 47;
constexpr int kProtocolVersion = 70;
constexpr int kCertificateRequired = 116;
constexpr int kNoApplicationProtocol = 120;
// OpenSSL's form for a group that has no NID: 0x1000000 | 0x11EC = 0x10011EC.
constexpr int kHybridNid = static_cast<int>(TLSEXT_nid_unknown | kX25519MlKem768Group);

tls::Identity fresh() {
  auto made = tls::Identity::generate();
  EXPECT_TRUE(made);
  return *made;
}

// A well-formed pin whose key neither end holds, so a refusal comes from the mismatch and not from
// the pin's form.
std::string other_pin() {
  return fresh().pin;
}

// Keeps both sessions alive next to the outcome, so a test can still ask them for group, pin or
// alert after the handshake.
struct Sessions {
  UniqueSsl client;
  UniqueSsl server;
  Outcome outcome;
};

// For contexts used without our session factory: a plain SSL object has no role from us yet, so
// both must be set before handshake() drives them.
Sessions run(SSL_CTX* client_ctx, SSL_CTX* server_ctx) {
  Sessions r{UniqueSsl(SSL_new(client_ctx)), UniqueSsl(SSL_new(server_ctx)), {}};
  SSL_set_connect_state(r.client.get());
  SSL_set_accept_state(r.server.get());
  r.outcome = handshake(r.client.get(), r.server.get());
  return r;
}

// Our client sessions come from new_session(): that is where the server
// name is set.
Sessions run(const ClientConfig& client, SSL_CTX* server_ctx) {
  // new_session() hands back a client that is ready to dial, so only the plain server still needs
  // its role.
  Sessions r{*client.new_session(), UniqueSsl(SSL_new(server_ctx)), {}};
  SSL_set_accept_state(r.server.get());
  r.outcome = handshake(r.client.get(), r.server.get());
  return r;
}

Sessions run(const ClientConfig& client, const ServerConfig& server) {
  return run(client, server.native());
}

// With no protocol selected OpenSSL reports length 0, and the result is an empty string.
std::string alpn_of(const SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &data, &length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

// OpenSSL in the process's default library context, with its own groups:
// the independent peer. It trusts any certificate.
UniqueSslCtx native_context(const SSL_METHOD* method, const tls::Identity* own, const char* groups,
                            const char* alpn = "brimlock/2") {
  // The null library context is the process default, where our provider is not loaded; that is why
  // "X25519MLKEM768" means OpenSSL's own code here.
  UniqueSslCtx ctx(SSL_CTX_new_ex(nullptr, nullptr, method));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), groups), 1);
  // A null identity leaves the context without a certificate.
  if (own != nullptr) {
    EXPECT_EQ(SSL_CTX_use_certificate_ASN1(ctx.get(), static_cast<int>(own->cert.size()), own->cert.data()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_EC, ctx.get(), own->key.data(), static_cast<long>(own->key.size())),
              1);
  }
  // TLS_server_method() returns the same static object at each call, so comparing pointers is
  // enough to recognise the role.
  const bool server = SSL_CTX_get_ssl_method(ctx.get()) == TLS_server_method();
  // SSL_VERIFY_PEER makes a server ask for a client certificate; the second flag, which has
  // meaning for servers only, makes a missing one fatal. The callback's 1 overrides whatever chain
  // building found, as self-signed certificates would fail it.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | (server ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                     [](int, X509_STORE_CTX*) { return 1; });
  if (alpn != nullptr) {
    // ALPN wire form is one length byte and then the name: "brimlock/2" becomes 0x0a and ten
    // characters, 11 bytes in all.
    std::string wire(1, static_cast<char>(std::strlen(alpn)));
    wire += alpn;
    if (server) {
      // The server takes the client's first protocol whatever its name, pointing into the client's
      // own list, so `alpn` serves here only to switch the callback on.
      SSL_CTX_set_alpn_select_cb(
          ctx.get(),
          [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
             unsigned int in_length, void*) {
            *out = in + 1;
            *out_length = in[0];
            return in_length > 0 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
          },
          nullptr);
    } else {
      // OpenSSL copies the list, so the local string may go out of scope.
      SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                              static_cast<unsigned int>(wire.size()));
    }
  }
  return ctx;
}

// GoogleTest builds a new fixture for each test, so identities are not shared between tests.
// client() and server() read the members when called: a test that replaces client_id or server_id
// has to do so before it builds the configurations.
class Handshake : public ::testing::Test {
 protected:
  tls::Identity client_id = fresh();
  tls::Identity server_id = fresh();

  std::shared_ptr<const ClientConfig> client(Accepted accepted) {
    auto config = client_config(client_id, std::move(accepted));
    EXPECT_TRUE(config) << config.error().text();
    return *config;
  }
  // Moved out to the caller. Sessions made from it hold their own reference to the SSL_CTX, so a
  // temporary is enough for run().
  ServerConfig server(Accepted accepted) {
    auto config = server_config(server_id, std::move(accepted));
    EXPECT_TRUE(config) << config.error().text();
    return std::move(*config);
  }
};

TEST_F(Handshake, OursWithOursIsMutualHybridAndPinned) {
  const std::uint64_t before = hybrid_exchanges();
  Sessions r = run(*client(Only{{server_id.pin}}), server(Only{{client_id.pin}}));
  ASSERT_TRUE(r.outcome.connected) << r.outcome.client.error << r.outcome.server.error;
  EXPECT_EQ(hybrid_exchanges() - before, 2u) << "both ends ran our group";
  for (SSL* ssl : {r.client.get(), r.server.get()}) {
    EXPECT_EQ(SSL_get_negotiated_group(ssl), kHybridNid);
    // The id is the same for both implementations but the name is not, so this shows that ours was
    // used on both ends.
    EXPECT_STREQ(SSL_get0_group_name(ssl), kHybridGroupName);
    EXPECT_EQ(SSL_version(ssl), TLS1_3_VERSION);
    EXPECT_EQ(alpn_of(ssl), "brimlock/2");
    // 0x1302 is TLS_AES_256_GCM_SHA384.
    EXPECT_EQ(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl)), 0x1302) << "the client's first suite";
  }
  EXPECT_EQ(peer_key(r.client.get()), server_id.pin);
  EXPECT_EQ(peer_key(r.server.get()), client_id.pin);
  // A completed handshake must leave no recorded refusal behind.
  EXPECT_FALSE(refusal_alert(r.client.get()));
  EXPECT_FALSE(refusal_alert(r.server.get()));
}

TEST_F(Handshake, InteroperatesWithOpensslsOwnGroupBothWays) {
  auto native_server = native_context(TLS_server_method(), &server_id, "X25519MLKEM768");
  std::uint64_t before = hybrid_exchanges();
  Sessions ours_dialing = run(*client(Only{{server_id.pin}}), native_server.get());
  ASSERT_TRUE(ours_dialing.outcome.connected) << ours_dialing.outcome.client.error << ours_dialing.outcome.server.error;
  EXPECT_EQ(hybrid_exchanges() - before, 1u) << "our client ran our group";
  EXPECT_STREQ(SSL_get0_group_name(ours_dialing.server.get()), "X25519MLKEM768") << "OpenSSL ran its own";
  EXPECT_EQ(SSL_get_negotiated_group(ours_dialing.client.get()), kHybridNid);

  auto native_client = native_context(TLS_client_method(), &client_id, "X25519MLKEM768");
  ServerConfig ours = server(Only{{client_id.pin}});
  // Taken again because the first half has already added one exchange.
  before = hybrid_exchanges();
  Sessions ours_accepting = run(native_client.get(), ours.native());
  ASSERT_TRUE(ours_accepting.outcome.connected)
      << ours_accepting.outcome.client.error << ours_accepting.outcome.server.error;
  EXPECT_EQ(hybrid_exchanges() - before, 1u) << "our server ran our group";
  EXPECT_STREQ(SSL_get0_group_name(ours_accepting.client.get()), "X25519MLKEM768");
  EXPECT_EQ(peer_key(ours_accepting.server.get()), client_id.pin);
  EXPECT_EQ(alpn_of(ours_accepting.client.get()), "brimlock/2");
}

// One refusal: which side refuses, what is wrong with the peer, the alert that goes on the wire
// and the alert our side records. The last two differ when a client refuses a pin: 40 is sent, 49
// is recorded.
struct RefusalRow {
  const char* what;
  bool server_refuses;  // otherwise the client refuses the server
  enum { WrongPin, EmptySet, UpperCasePin, P384Key } peer;
  int alert_sent;
  std::uint8_t recorded;
};

class Refusal : public Handshake, public ::testing::WithParamInterface<RefusalRow> {};

// A server sends access_denied after the client's Finished (the first point
// OpenSSL lets it choose); a client can only send OpenSSL's handshake_failure
// and records access_denied for a QUIC close.
TEST_P(Refusal, FailsWithTheAlert) {
  const RefusalRow& row = GetParam();
  // A reference to the fixture's member, so replacing it below changes the identity that client()
  // or server() later loads.
  tls::Identity& refused = row.server_refuses ? client_id : server_id;
  auto p384 = testing::make_key("P-384");
  if (row.peer == RefusalRow::P384Key) refused = testing::identity_of(p384.get());
  Accepted accepted;
  switch (row.peer) {
    case RefusalRow::WrongPin: accepted = Only{{other_pin()}}; break;
    case RefusalRow::EmptySet: accepted = Only{}; break;
    case RefusalRow::UpperCasePin: {
      std::string upper = refused.pin;
      std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
      // A pin made of digits alone would be unchanged by upper-casing and rightly accepted; this
      // stops the test from misreading that.
      ASSERT_NE(upper, refused.pin);
      accepted = Only{{upper}};
      break;
    }
    // Any leaves the pin out of the decision, so the refusal can come only from the key's type.
    case RefusalRow::P384Key: accepted = Any{}; break;
  }
  // The side that is not under test gets the correct pin, so just one side has a reason to refuse.
  Sessions r = row.server_refuses ? run(*client(Only{{server_id.pin}}), server(accepted))
                                  : run(*client(accepted), server(Only{{client_id.pin}}));
  EXPECT_FALSE(r.outcome.connected) << row.what;
  const testing::Side& refusing = row.server_refuses ? r.outcome.server : r.outcome.client;
  const testing::Side& refused_side = row.server_refuses ? r.outcome.client : r.outcome.server;
  // Comparing whole vectors also demands that exactly one alert was sent, with none before or
  // after it.
  EXPECT_EQ(refusing.alerts_sent, std::vector<int>{row.alert_sent}) << row.what;
  EXPECT_EQ(refused_side.alerts_received, std::vector<int>{row.alert_sent}) << row.what;
  SSL* refusing_ssl = row.server_refuses ? r.server.get() : r.client.get();
  EXPECT_EQ(refusal_alert(refusing_ssl), std::optional<std::uint8_t>(row.recorded)) << row.what;
  auto pin = peer_key(refusing_ssl);
  ASSERT_FALSE(pin) << row.what;
  // A readable key outside the accepted set is a verification failure (49); a certificate whose
  // key is not P-256 counts as badly encoded (42).
  EXPECT_EQ(pin.error().kind,
            row.recorded == kAccessDenied ? Error::Kind::ApplicationVerificationFailure : Error::Kind::BadEncoding);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(RefusalRow{"server, wrong pin", true, RefusalRow::WrongPin, kAccessDenied, kAccessDenied},
                      RefusalRow{"server, empty set", true, RefusalRow::EmptySet, kAccessDenied, kAccessDenied},
                      RefusalRow{"server, upper case", true, RefusalRow::UpperCasePin, kAccessDenied, kAccessDenied},
                      RefusalRow{"server, P-384 key", true, RefusalRow::P384Key, kBadCertificate, kBadCertificate},
                      RefusalRow{"client, wrong pin", false, RefusalRow::WrongPin, kHandshakeFailure, kAccessDenied},
                      RefusalRow{"client, empty set", false, RefusalRow::EmptySet, kHandshakeFailure, kAccessDenied},
                      RefusalRow{"client, P-384 key", false, RefusalRow::P384Key, kBadCertificate, kBadCertificate}));

// Changes the first key share for 0x11EC of `size` bytes found in one side's
// bytes: `change` gets the share's offset.
testing::Tamper in_share(bool from_client, std::uint16_t size, std::function<void(std::string&, std::size_t)> change) {
  // Shared, because std::function may copy the lambda and its by-value captures are const; every
  // copy must see that the change was already made.
  auto done = std::make_shared<bool>(false);
  return [=](std::string& bytes, bool client_wrote) {
    if (*done || client_wrote != from_client) return;
    // A key share entry starts with the group id and a two-byte length: 1216 gives 11 EC 04 C0,
    // 1120 gives 11 EC 04 60. The size therefore also tells a client share from a server share.
    const std::string marker = {'\x11', '\xEC', static_cast<char>(size >> 8), static_cast<char>(size & 0xff)};
    const auto at = bytes.find(marker);
    // Without a match the bytes pass unchanged and the flag stays unset, so later bytes are still
    // searched.
    if (at == std::string::npos) return;
    change(bytes, at + marker.size());
    *done = true;
  };
}

// An ML-KEM encapsulation key with a value of 3329 fails the modulus check
// where the share is taken: OpenSSL answers illegal_parameter, ours as its own.
TEST_F(Handshake, ClientShareFailingTheModulusCheckIsRefused) {
  auto over_modulus = [](std::string& bytes, std::size_t share) {
    // Values are packed as 12 bits, low byte first: 0x01 is the low byte and the low half of the
    // next byte supplies 0xD. The high half belongs to the second value and is kept. Valid values
    // end at 3328.
    bytes[share] = 0x01;  // the first 12-bit value becomes 0xD01 = 3329
    bytes[share + 1] = static_cast<char>((bytes[share + 1] & 0xf0) | 0x0d);
  };
  const std::uint64_t before = hybrid_exchanges();
  auto ours = server(Only{{client_id.pin}});
  auto mine = client(Only{{server_id.pin}});
  // Sessions are made by hand because run() has no parameter for changing bytes in transit.
  Sessions r{*mine->new_session(), *ours.new_session(), {}};
  r.outcome = handshake(r.client.get(), r.server.get(), in_share(true, 1216, over_modulus));
  EXPECT_FALSE(r.outcome.connected);
  EXPECT_EQ(r.outcome.server.alerts_sent, std::vector<int>{kIllegalParameter});
  // The server stops before answering, so the client never gets a share to finish with either.
  EXPECT_EQ(hybrid_exchanges(), before) << "no exchange completed";

  auto native_server = native_context(TLS_server_method(), &server_id, "X25519MLKEM768");
  // The same altered share now goes to OpenSSL's implementation, as a reference for the alert
  // expected above.
  Sessions theirs{*mine->new_session(), UniqueSsl(SSL_new(native_server.get())), {}};
  SSL_set_accept_state(theirs.server.get());
  theirs.outcome = handshake(theirs.client.get(), theirs.server.get(), in_share(true, 1216, over_modulus));
  EXPECT_EQ(theirs.outcome.server.alerts_sent, std::vector<int>{kIllegalParameter}) << "OpenSSL's own check agrees";
}

// A well-sized but altered ciphertext is no error in the group (implicit
// rejection): the secrets differ and the client cannot read the server's
// encrypted flight.
TEST_F(Handshake, AlteredCiphertextFailsTheKeySchedule) {
  // The server's 1120 bytes are a 1088-byte ML-KEM ciphertext followed by a 32-byte X25519 share,
  // so offset 100 lies within the ciphertext.
  auto flip = in_share(false, 1120, [](std::string& bytes, std::size_t share) { bytes[share + 100] ^= 0x10; });
  auto mine = client(Only{{server_id.pin}});
  auto ours = server(Only{{client_id.pin}});
  Sessions r{*mine->new_session(), *ours.new_session(), {}};
  r.outcome = handshake(r.client.get(), r.server.get(), flip);
  EXPECT_FALSE(r.outcome.connected);
  // The client notices only when the first encrypted record fails to authenticate, hence
  // bad_record_mac and not an alert about the share.
  EXPECT_EQ(r.outcome.client.alerts_sent, std::vector<int>{kBadRecordMac});
}

// Phones resume sessions with the tickets our server issued; the resumed
// session still names the client's key.
TEST_F(Handshake, ClientsResumeWithTheServersTickets) {
  auto mine = client(Only{{server_id.pin}});
  // Both connections must use this one server configuration: the keys that protect tickets belong
  // to its SSL_CTX, and another context could not open them.
  auto ours = server(Only{{client_id.pin}});
  Sessions first = run(*mine, ours);
  ASSERT_TRUE(first.outcome.connected);
  SSL_SESSION* ticket = SSL_get1_session(first.client.get());
  ASSERT_NE(ticket, nullptr);
  // TLS 1.3 tickets arrive after the handshake proper, so this also checks that one was delivered
  // before the second connection relies on it.
  ASSERT_EQ(SSL_SESSION_is_resumable(ticket), 1);

  Sessions again{*mine->new_session(), *ours.new_session(), {}};
  // Must come before the handshake starts. The call takes its own reference, so ours is released
  // right after.
  SSL_set_session(again.client.get(), ticket);
  SSL_SESSION_free(ticket);
  again.outcome = handshake(again.client.get(), again.server.get());
  ASSERT_TRUE(again.outcome.connected) << again.outcome.server.error;
  EXPECT_EQ(SSL_session_reused(again.server.get()), 1);
  // A resumed handshake carries no certificates; the pin has to come from what the session
  // preserved.
  EXPECT_EQ(peer_key(again.server.get()), client_id.pin);
  EXPECT_EQ(peer_key(again.client.get()), server_id.pin);
}

TEST_F(Handshake, AnyAcceptsEveryP256CertificateEvenExpired) {
  auto key = testing::make_key("P-256");
  // Valid from 1970 to 1971, so expired by today's clock. It replaces the fixture's identity
  // before client() loads it.
  client_id = testing::identity_of(key.get(), "19700101000000Z", "19710101000000Z");
  Sessions r = run(*client(Only{{server_id.pin}}), server(Any{}));
  ASSERT_TRUE(r.outcome.connected) << r.outcome.server.error;
  EXPECT_EQ(peer_key(r.server.get()), client_id.pin) << "the standing listener checks this pin itself";
}

TEST_F(Handshake, ServerRequiresAClientCertificate) {
  auto shared = provider();
  ASSERT_TRUE(shared);
  // Taken from the provider directly, this context speaks our group but was given no certificate.
  // The protocol is set by hand so that its absence cannot be what the server refuses.
  auto anonymous = (*shared)->new_context(TLS_client_method());
  ASSERT_TRUE(anonymous);
  // The literal is split because a hex escape takes as many hex digits as follow, and the "b" of
  // the name is one. The length is 1 + 10 = 11.
  SSL_CTX_set_alpn_protos(anonymous->get(),
                          reinterpret_cast<const unsigned char*>("\x0a"
                                                                 "brimlock/2"),
                          11);
  ServerConfig ours = server(Any{});
  Sessions r = run(anonymous->get(), ours.native());
  EXPECT_FALSE(r.outcome.connected);
  EXPECT_EQ(r.outcome.server.alerts_sent, std::vector<int>{kCertificateRequired});
}

TEST_F(Handshake, OneApplicationProtocol) {
  ServerConfig ours = server(Only{{client_id.pin}});
  // Identity and group are acceptable, which leaves the protocol name as the one reason to refuse.
  auto h2 = native_context(TLS_client_method(), &client_id, "X25519MLKEM768", "h2");
  Sessions refused = run(h2.get(), ours.native());
  EXPECT_FALSE(refused.outcome.connected);
  EXPECT_EQ(refused.outcome.server.alerts_sent, std::vector<int>{kNoApplicationProtocol});

  // A client that names no protocol connects without one; the transport then
  // refuses it by its own check of the negotiated protocol.
  auto silent = native_context(TLS_client_method(), &client_id, "X25519MLKEM768", nullptr);
  Sessions unnamed = run(silent.get(), ours.native());
  ASSERT_TRUE(unnamed.outcome.connected) << unnamed.outcome.server.error;
  EXPECT_EQ(alpn_of(unnamed.server.get()), "");
}

TEST_F(Handshake, NoOtherVersionOrGroup) {
  ServerConfig ours = server(Only{{client_id.pin}});
  // native_context sets TLS 1.3 as the minimum, so both bounds are moved to make 1.2 the only
  // version offered.
  auto tls12 = native_context(TLS_client_method(), &client_id, "X25519:secp256r1");
  SSL_CTX_set_min_proto_version(tls12.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(tls12.get(), TLS1_2_VERSION);
  Sessions old = run(tls12.get(), ours.native());
  EXPECT_FALSE(old.outcome.connected);
  EXPECT_EQ(old.outcome.server.alerts_sent, std::vector<int>{kProtocolVersion});

  // Here the version fits and only the groups do not overlap, which gives handshake_failure in
  // place of protocol_version.
  auto classic = native_context(TLS_client_method(), &client_id, "X25519:secp256r1:X448");
  Sessions no_group = run(classic.get(), ours.native());
  EXPECT_FALSE(no_group.outcome.connected);
  EXPECT_EQ(no_group.outcome.server.alerts_sent, std::vector<int>{kHandshakeFailure});

  auto native_server = native_context(TLS_server_method(), &server_id, "X25519:secp256r1");
  Sessions dialing = run(*client(Only{{server_id.pin}}), native_server.get());
  EXPECT_FALSE(dialing.outcome.connected) << "our client offers no classic group";
}

// What our ClientHello and CertificateRequest carry, read by OpenSSL's
// server and client callbacks.
struct Seen {
  // Raw extension bodies with their inner length fields; the cipher list is stored without one. A
  // vector stays empty if the extension was absent.
  std::vector<std::uint8_t> ciphers, groups, versions, schemes, key_share, alpn, server_name;
  std::vector<std::uint8_t> request_schemes;
  bool request_names_authorities = false;
};

// OpenSSL allows this lookup only inside the ClientHello callback and lends the bytes, so they are
// copied out.
std::vector<std::uint8_t> extension(SSL* ssl, unsigned int type) {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  if (SSL_client_hello_get0_ext(ssl, type, &data, &length) != 1) return {};
  return std::vector<std::uint8_t>(data, data + length);
}

int note_client_hello(SSL* ssl, int*, void* argument) {
  auto* seen = static_cast<Seen*>(argument);
  const unsigned char* ciphers = nullptr;
  // The count is in bytes, two for each suite.
  const std::size_t count = SSL_client_hello_get0_ciphers(ssl, &ciphers);
  seen->ciphers.assign(ciphers, ciphers + count);
  seen->groups = extension(ssl, TLSEXT_TYPE_supported_groups);
  seen->versions = extension(ssl, TLSEXT_TYPE_supported_versions);
  seen->schemes = extension(ssl, TLSEXT_TYPE_signature_algorithms);
  seen->key_share = extension(ssl, TLSEXT_TYPE_key_share);
  seen->alpn = extension(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation);
  seen->server_name = extension(ssl, TLSEXT_TYPE_server_name);
  return SSL_CLIENT_HELLO_SUCCESS;
}

// CertificateRequest: context (1-byte length), then extensions (2-byte length).
void note_message(int write, int, int type, const void* buffer, std::size_t length, SSL*, void* argument) {
  const auto* m = static_cast<const std::uint8_t*>(buffer);
  // Only received handshake messages matter; write is 0 for those. The length check covers the
  // 4-byte message header before its type is read.
  if (write != 0 || type != SSL3_RT_HANDSHAKE || length < 4 || m[0] != SSL3_MT_CERTIFICATE_REQUEST) return;
  auto* seen = static_cast<Seen*>(argument);
  // Skips the header, the context's length byte and the context. With an empty context `at` is 5,
  // the extensions' length sits in bytes 5 and 6, and the first extension starts at 7.
  std::size_t at = 4 + 1 + m[4];
  const std::size_t end = at + 2 + (static_cast<std::size_t>(m[at]) << 8 | m[at + 1]);
  // Each step needs a complete 4-byte header, type and size, and then moves past the body.
  for (at += 2; at + 4 <= end;) {
    const unsigned ext = static_cast<unsigned>(m[at] << 8 | m[at + 1]);
    const std::size_t size = static_cast<std::size_t>(m[at + 2] << 8 | m[at + 3]);
    if (ext == TLSEXT_TYPE_signature_algorithms) seen->request_schemes.assign(m + at + 4, m + at + 4 + size);
    if (ext == TLSEXT_TYPE_certificate_authorities) seen->request_names_authorities = true;
    at += 4 + size;
  }
}

// Writes the values high byte first, as on the wire. With the prefix, {0x11EC} becomes 00 02 11
// EC; the length's high byte is fixed at 0, so a prefixed list may hold at most 127 values.
std::vector<std::uint8_t> u16s(std::initializer_list<std::uint16_t> values, bool prefixed) {
  std::vector<std::uint8_t> out;
  if (prefixed) out = {0, static_cast<std::uint8_t>(values.size() * 2)};
  for (std::uint16_t v : values) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

TEST_F(Handshake, WhatGoesOnTheWire) {
  Seen seen;
  auto native_server = native_context(TLS_server_method(), &server_id, "X25519MLKEM768");
  SSL_CTX_set_client_hello_cb(native_server.get(), &note_client_hello, &seen);
  Sessions dialing = run(*client(Only{{server_id.pin}}), native_server.get());
  ASSERT_TRUE(dialing.outcome.connected) << dialing.outcome.client.error;

  const auto suites = u16s({0x1302, 0x1301, 0x1303}, false);
  ASSERT_GE(seen.ciphers.size(), suites.size());
  EXPECT_EQ(std::vector<std::uint8_t>(seen.ciphers.begin(), seen.ciphers.begin() + 6), suites);
  // 00 FF is the renegotiation signalling value, which OpenSSL may append to the list; a further
  // real suite would fail here.
  for (std::size_t i = 6; i + 1 < seen.ciphers.size(); i += 2) {
    EXPECT_EQ(seen.ciphers[i], 0x00) << "only signalling values after the three suites";
    EXPECT_EQ(seen.ciphers[i + 1], 0xff);
  }
  EXPECT_EQ(seen.groups, u16s({0x11EC}, true)) << "one supported group";
  // One length byte, 2, then the single version 0x0304.
  EXPECT_EQ(seen.versions, (std::vector<std::uint8_t>{2, 0x03, 0x04})) << "TLS 1.3 only";
  const auto schemes = u16s({0x0503, 0x0403, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, 0x0501, 0x0401}, true);
  EXPECT_EQ(seen.schemes, schemes);
  // Two bytes of list length, four of entry header and the 1216-byte share: 1222, which leaves no
  // room for a second share.
  ASSERT_EQ(seen.key_share.size(), 2u + 4u + 1216u) << "one share";
  EXPECT_EQ(std::vector<std::uint8_t>(seen.key_share.begin() + 2, seen.key_share.begin() + 6),
            (std::vector<std::uint8_t>{0x11, 0xEC, 0x04, 0xC0}));
  // The list length 11 covers the name's own length byte, 10, and its ten characters.
  EXPECT_EQ(seen.alpn, (std::vector<std::uint8_t>{0, 11, 10, 'b', 'r', 'i', 'm', 'l', 'o', 'c', 'k', '/', '2'}));
  const std::string name(seen.server_name.begin(), seen.server_name.end());
  // The extension puts length and type fields before the name, so only its end is compared.
  EXPECT_TRUE(name.ends_with("brimlock")) << "server name brimlock";

  auto native_client = native_context(TLS_client_method(), &client_id, "X25519MLKEM768");
  // The message callback sees messages after decryption, which is how the client can read the
  // server's encrypted CertificateRequest.
  SSL_CTX_set_msg_callback(native_client.get(), &note_message);
  SSL_CTX_set_msg_callback_arg(native_client.get(), &seen);
  ServerConfig ours = server(Only{{client_id.pin}});
  Sessions accepting = run(native_client.get(), ours.native());
  ASSERT_TRUE(accepting.outcome.connected) << accepting.outcome.server.error;
  EXPECT_EQ(seen.request_schemes, schemes) << "the certificate request asks for the same schemes";
  EXPECT_FALSE(seen.request_names_authorities);
}

TEST(HybridGuard, CatchesOpensslsGroupTakingTheId) {
  ASSERT_TRUE(provider()) << "the transport's own context passes the guard";

  // Default first, ours behind it under a name that also sorts after it.
  OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
  // The private library context keeps this arrangement away from the one the transport uses and
  // from the process default.
  OSSL_PROVIDER* openssls = OSSL_PROVIDER_load(library, "default");
  ASSERT_NE(openssls, nullptr);
  ASSERT_TRUE(register_hybrid_provider(library, "zz-brimlock-hybrid"));
  OSSL_PROVIDER* ours = OSSL_PROVIDER_load(library, "zz-brimlock-hybrid");
  ASSERT_NE(ours, nullptr);
  // Registration and loading both succeed, so only this check reveals that the id resolves to
  // OpenSSL's group; the error has to name the group it found.
  auto guard = check_hybrid_group(library);
  ASSERT_FALSE(guard);
  EXPECT_NE(guard.error().detail.find("X25519MLKEM768"), std::string::npos) << guard.error().detail;

  // Asking for our group there silently runs OpenSSL's: the trap the guard
  // exists for.
  {
    // The inner block frees the sessions and contexts before the providers and library context
    // they depend on are released below.
    tls::Identity id = fresh();
    auto make = [&](const SSL_METHOD* method) {
      UniqueSslCtx ctx(SSL_CTX_new_ex(library, nullptr, method));
      SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
      EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), kHybridGroupName), 1);
      SSL_CTX_use_certificate_ASN1(ctx.get(), static_cast<int>(id.cert.size()), id.cert.data());
      SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_EC, ctx.get(), id.key.data(), static_cast<long>(id.key.size()));
      return ctx;
    };
    auto client_ctx = make(TLS_client_method());
    auto server_ctx = make(TLS_server_method());
    const std::uint64_t before = hybrid_exchanges();
    Sessions r = run(client_ctx.get(), server_ctx.get());
    EXPECT_TRUE(r.outcome.connected);
    // The handshake connects under our group's name, so the unchanged counter is the only sign
    // that other code did the exchange.
    EXPECT_EQ(hybrid_exchanges(), before) << "our code did not run";
  }
  OSSL_PROVIDER_unload(ours);
  OSSL_PROVIDER_unload(openssls);
  OSSL_LIB_CTX_free(library);
}

TEST(HybridGuard, RestOfTheProcessKeepsOpensslsGroups) {
  // Our provider has to exist first; otherwise the lookup below would say nothing about its effect
  // on the default context.
  ASSERT_TRUE(provider());
  UniqueSslCtx ctx(SSL_CTX_new(TLS_method()));
  UniqueSsl ssl(SSL_new(ctx.get()));
  EXPECT_STREQ(SSL_group_to_name(ssl.get(), kHybridNid), "X25519MLKEM768");
}

}  // namespace
}  // namespace brimlock_net::tls
