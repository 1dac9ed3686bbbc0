#pragma once
// Test helpers: certificates of any key type and validity, and a handshake
// between two SSL sessions over memory BIOs that records the alerts each side
// sent and received, and can change the bytes in flight.

#include "brimlock_net/tls/handles.hpp"
#include "brimlock_net/tls/identity.hpp"

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimlock_net::tls::testing {

// A key of an OpenSSL type: "P-256", "P-384", "ED25519", "X25519"...
UniqueEvpPkey make_key(const char* type);

// A self-signed version 3 certificate for `key` (times as "YYYYMMDDHHMMSSZ").
std::vector<std::uint8_t> self_signed(EVP_PKEY* key, const char* not_before = "20000101000000Z",
                                      const char* not_after = "40960101000000Z");

std::vector<std::uint8_t> pkcs8_of(EVP_PKEY* key);

// An identity made from `key` and a certificate of ours; the pin is left
// empty when the key is not P-256.
tls::Identity identity_of(EVP_PKEY* key, const char* not_before = "20000101000000Z",
                          const char* not_after = "40960101000000Z");

struct Side {
  bool finished = false;         // SSL_do_handshake returned 1
  std::vector<int> alerts_sent;  // alert descriptions, in order
  std::vector<int> alerts_received;
  std::string error;  // OpenSSL's error queue after a failure
};

struct Outcome {
  Side client;
  Side server;
  bool both_finished() const { return client.finished && server.finished; }
  // True when neither side is left with an unreported failure: both finished
  // and the client read what the server sent after its Finished.
  bool connected = false;
};

// Called with the bytes one side wrote before the other reads them; may
// change them.
using Tamper = std::function<void(std::string& bytes, bool from_client)>;

// Joins the two sessions with memory BIOs and drives both handshakes, then
// lets each read what arrived afterwards (tickets, or a late alert).
Outcome handshake(SSL* client, SSL* server, const Tamper& tamper = {});

}  // namespace brimlock_net::tls::testing
