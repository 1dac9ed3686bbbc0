#pragma once
// The test coordination server (control_server.py) as a child process: a
// script in, a loopback port and the server's key out, and the record of
// every request it saw.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

#include "brimlock_net/tailnet/tls_http.hpp"

namespace brimlock_net::tailnet::testing {

class ControlServer {
 public:
  // `script` as control_server.py reads it; "log" and "ca_out" are filled in.
  explicit ControlServer(boost::json::object script) {
    char pattern[] = "/tmp/brimlock-control-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    script["log"] = folder_ + "/log.jsonl";
    script["ca_dir"] = ca_dir();
    const std::string script_path = folder_ + "/script.json";
    std::ofstream(script_path) << boost::json::serialize(script);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string python = "python3", program = CONTROL_SERVER_SCRIPT, arg = script_path;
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
  ~ControlServer() {
    if (write_ >= 0) ::close(write_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) ::close(read_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // The test CA every server of this process signs with (made by the first
  // TLS server).
  static std::string ca_dir() { return "/tmp/brimlock-control-ca-" + std::to_string(::getpid()); }
  static std::string ca_pem_path() { return ca_dir() + "/ca.pem"; }
  std::string url(bool tls, const std::string& path = "") const {
    return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }

  // Every record so far, in order.
  std::vector<boost::json::object> records() const {
    std::vector<boost::json::object> out;
    std::ifstream file(folder_ + "/log.jsonl");
    std::string text;
    while (std::getline(file, text)) {
      boost::system::error_code ec;
      auto value = boost::json::parse(text, ec);
      if (!ec && value.is_object()) out.push_back(value.as_object());
    }
    return out;
  }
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
  pid_t pid_ = -1;
  int read_ = -1;
  int write_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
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
