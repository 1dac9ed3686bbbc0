#pragma once
// One of our test servers (a Python script) as a child process: its script
// (JSON) in a folder of its own, a first line with its loopback port and
// key, command lines on its standard input, and its record of what it saw
// (log.jsonl, a JSON object a line).

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace brimlock_net::tailnet::testing {

class ScriptServer {
 public:
  // A new folder named after `prefix` ("/tmp/brimlock-derp-").
  explicit ScriptServer(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    if (const char* made = ::mkdtemp(pattern.data())) folder_ = made;
  }
  ~ScriptServer() {
    if (write_ >= 0) ::close(write_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) ::close(read_);
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Runs `program` on `script` (its "log" filled in) and reads its first line.
  void start(const std::string& program, boost::json::object script) {
    script["log"] = folder_ + "/log.jsonl";
    const std::string script_path = folder_ + "/script.json";
    std::ofstream(script_path) << boost::json::serialize(script);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string python = "python3", path = program, arg = script_path;
    char* argv[] = {python.data(), path.data(), arg.data(), nullptr};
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

  const std::string& folder() const { return folder_; }
  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }

  // One command line to the server.
  void write_line(const boost::json::value& command) {
    const std::string text = boost::json::serialize(command) + "\n";
    (void)!::write(write_, text.data(), text.size());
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

}  // namespace brimlock_net::tailnet::testing
