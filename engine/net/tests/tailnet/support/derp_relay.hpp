#pragma once
// The test DERP relay (derp_relay.py) as a child process: a script in, a
// loopback port and the relay's key out, frames sent to a client on
// command, and the record of what it saw. Its certificate comes from
// tls::self_signed and is pinned by the nodes that reach it.

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tls/self_signed.hpp"
#include "support/script_server.hpp"

#include <boost/json/value.hpp>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace brimlock_net::tailnet::testing {

class DerpRelay {
 public:
  explicit DerpRelay(boost::json::object script = {}) {
    write_certificate();
    script["cert"] = server_.folder() + "/cert.pem";
    script["key"] = server_.folder() + "/key.pem";
    server_.start(DERP_RELAY_SCRIPT, std::move(script));
  }

  bool started() const { return server_.started(); }
  std::uint16_t port() const { return server_.port(); }
  const std::string& key() const { return server_.key(); }
  // "sha256-raw:" and the certificate's SHA-256.
  const std::string& pin() const { return pin_; }

  // A node of this relay on loopback, pinned to its certificate.
  derp::DerpNode node() const {
    derp::DerpNode n;
    n.host_name = "derp.test";
    n.cert_name = pin_;
    n.ipv4 = "127.0.0.1";
    n.derp_port = server_.port();
    return n;
  }
  derp::DerpRegion region(std::uint16_t id = 7) const {
    derp::DerpRegion r;
    r.region_id = id;
    r.region_code = "test";
    r.nodes = {node()};
    return r;
  }

  // Frames to the client with `key` (hex).
  void send(const std::string& key, const boost::json::array& frames) {
    server_.write_line(boost::json::object{{"to", key}, {"frames", frames}});
  }

  std::vector<boost::json::object> records(std::string_view kind) const {
    std::vector<boost::json::object> out;
    for (auto& r : server_.records())
      if (r.at("kind").as_string() == kind) out.push_back(std::move(r));
    return out;
  }

 private:
  void write_certificate() {
    auto made = tls::self_signed({"P-256", EVP_sha256(), "derp.test", "derp.test"});
    if (!made) return;
    const unsigned char* der = made->cert.data();
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(made->cert.size()));
    std::FILE* c = std::fopen((server_.folder() + "/cert.pem").c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    X509_free(cert);
    std::FILE* k = std::fopen((server_.folder() + "/key.pem").c_str(), "w");
    PEM_write_PrivateKey(k, made->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    if (const auto digest = brimlock::openssl::sha256(made->cert)) pin_ = "sha256-raw:" + brimlock::to_hex(*digest);
  }

  ScriptServer server_{"/tmp/brimlock-derp-"};
  std::string pin_;
};

}  // namespace brimlock_net::tailnet::testing
