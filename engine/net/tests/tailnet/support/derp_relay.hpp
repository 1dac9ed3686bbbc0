#pragma once
// The test DERP relay (derp_relay.py) as a child process: a script in, a
// loopback port and the relay's key out, frames sent to a client on
// command, and the record of what it saw. Its certificate comes from
// tls::self_signed and is pinned by the nodes that reach it.

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tls/self_signed.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brimlock_net::tailnet::testing {

class DerpRelay {
 public:
  explicit DerpRelay(boost::json::object script = {}) {
    char pattern[] = "/tmp/brimlock-derp-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    write_certificate();
    script["log"] = folder_ + "/log.jsonl";
    script["cert"] = folder_ + "/cert.pem";
    script["key"] = folder_ + "/key.pem";
    const std::string script_path = folder_ + "/script.json";
    std::ofstream(script_path) << boost::json::serialize(script);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string python = "python3", program = DERP_RELAY_SCRIPT, arg = script_path;
    char* argv[] = {python.data(), program.data(), arg.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    read_ = out[0];
    write_ = in[1];
    auto hello = line();
    if (hello.is_object() && hello.as_object().contains("port")) {
      port_ = static_cast<std::uint16_t>(hello.at("port").to_number<int>());
      key_ = std::string(hello.at("key").as_string());
    }
  }
  ~DerpRelay() {
    if (write_ >= 0) ::close(write_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) ::close(read_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  DerpRelay(const DerpRelay&) = delete;
  DerpRelay& operator=(const DerpRelay&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // "sha256-raw:" and the certificate's SHA-256.
  const std::string& pin() const { return pin_; }

  // A node of this relay on loopback, pinned to its certificate.
  derp::DerpNode node() const {
    derp::DerpNode n;
    n.host_name = "derp.test";
    n.cert_name = pin_;
    n.ipv4 = "127.0.0.1";
    n.derp_port = port_;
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
    const std::string text = boost::json::serialize(boost::json::object{{"to", key}, {"frames", frames}}) + "\n";
    (void)!::write(write_, text.data(), text.size());
  }

  std::vector<boost::json::object> records(std::string_view kind) const {
    std::vector<boost::json::object> out;
    std::ifstream file(folder_ + "/log.jsonl");
    std::string text;
    while (std::getline(file, text)) {
      boost::system::error_code ec;
      auto value = boost::json::parse(text, ec);
      if (ec || !value.is_object()) continue;
      if (value.as_object().at("kind").as_string() == kind) out.push_back(value.as_object());
    }
    return out;
  }

 private:
  void write_certificate() {
    auto made = tls::self_signed({"P-256", EVP_sha256(), "derp.test", "derp.test"});
    if (!made) return;
    const unsigned char* der = made->cert.data();
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(made->cert.size()));
    std::FILE* c = std::fopen((folder_ + "/cert.pem").c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    X509_free(cert);
    std::FILE* k = std::fopen((folder_ + "/key.pem").c_str(), "w");
    PEM_write_PrivateKey(k, made->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    if (const auto digest = brimlock::openssl::sha256(made->cert)) pin_ = "sha256-raw:" + brimlock::to_hex(*digest);
  }

  boost::json::value line() {
    std::string pending;
    for (;;) {
      if (auto end = pending.find('\n'); end != std::string::npos) {
        boost::system::error_code ec;
        auto value = boost::json::parse(pending.substr(0, end), ec);
        return ec ? boost::json::value() : value;
      }
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return {};
      char buffer[4096];
      const auto n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::string folder_;
  std::string pin_;
  pid_t pid_ = -1;
  int read_ = -1;
  int write_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
};

}  // namespace brimlock_net::tailnet::testing
