#pragma once
// The test coordination server (control_server.py) as a child process: a
// script in, a loopback port and the server's key out, and the record of
// every request it saw.

#include <boost/json/value.hpp>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brimlock_net/tailnet/tls_http.hpp"
#include "support/script_server.hpp"

namespace brimlock_net::tailnet::testing {

class ControlServer {
 public:
  // `script` as control_server.py reads it; "log" and "ca_dir" are filled in.
  explicit ControlServer(boost::json::object script) {
    script["ca_dir"] = ca_dir();
    server_.start(CONTROL_SERVER_SCRIPT, std::move(script));
  }

  bool started() const { return server_.started(); }
  std::uint16_t port() const { return server_.port(); }
  const std::string& key() const { return server_.key(); }
  // The test CA every server of this process signs with (made by the first
  // TLS server).
  static std::string ca_dir() { return "/tmp/brimlock-control-ca-" + std::to_string(::getpid()); }
  static std::string ca_pem_path() { return ca_dir() + "/ca.pem"; }
  std::string url(bool tls, const std::string& path = "") const {
    return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server_.port()) + path;
  }

  // Every record so far, in order.
  std::vector<boost::json::object> records() const { return server_.records(); }
  // The records of one kind ("http1", "h2", "noise", "reset", "error"); for
  // "h2" only those of `path` when given.
  std::vector<boost::json::object> records(std::string_view kind, std::string_view path = "") const {
    std::vector<boost::json::object> out;
    for (auto& r : records()) {
      if (r.at("kind").as_string() != kind) continue;
      if (!path.empty() && (!r.contains("path") || r.at("path").as_string() != path)) continue;
      out.push_back(std::move(r));
    }
    return out;
  }
  // Waits (real time, the server is another process) until `n` records of
  // the kind are there.
  std::vector<boost::json::object> await_records(std::string_view kind, std::size_t n, std::string_view path = "",
                                                 std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    const auto give_up = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto found = records(kind, path);
      if (found.size() >= n || std::chrono::steady_clock::now() > give_up) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  ScriptServer server_{"/tmp/brimlock-control-"};
};

// The server's test CA goes into the shared root store once a process,
// before any name check (the store takes one addition).
inline void trust_test_ca() {
  static std::once_flag once;
  std::call_once(once, [] {
    ControlServer first(boost::json::object{{"tls", true}});
    ASSERT_TRUE(first.started());
    std::FILE* file = std::fopen(ControlServer::ca_pem_path().c_str(), "r");
    ASSERT_NE(file, nullptr);
    X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_TRUE(tls_http::add_test_root_before_first_use(ca));
    X509_free(ca);
  });
}

}  // namespace brimlock_net::tailnet::testing
