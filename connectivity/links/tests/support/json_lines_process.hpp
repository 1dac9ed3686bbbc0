#pragma once
// A program the test runs with its standard input and output as pipes, each
// way one JSON object a line: the test's commands in, the program's reports
// out. The program starts in the calling thread's network namespace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace brimlock::connectivity::testing {

class JsonLinesProcess {
 public:
  // `argv[0]` is looked up on PATH; none when the program cannot start.
  static std::unique_ptr<JsonLinesProcess> spawn(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return nullptr;
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    auto process = std::unique_ptr<JsonLinesProcess>(new JsonLinesProcess);
    const int failed = posix_spawnp(&process->pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    process->write_ = in[1];
    process->read_ = out[0];
    if (failed) {
      process->pid_ = -1;
      return nullptr;
    }
    return process;
  }
  ~JsonLinesProcess() {
    finish(std::chrono::milliseconds(0));
    ::close(read_);
  }
  JsonLinesProcess(const JsonLinesProcess&) = delete;
  JsonLinesProcess& operator=(const JsonLinesProcess&) = delete;

  void send(const nlohmann::json& command) {
    const auto line = command.dump() + "\n";
    [[maybe_unused]] auto n = ::write(write_, line.data(), line.size());
  }
  // What the program said within `wait`, a line each (a line that is no
  // JSON comes as a discarded value).
  std::vector<nlohmann::json> poll(std::chrono::milliseconds wait) {
    std::vector<nlohmann::json> lines;
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return lines;
    char buffer[65536];
    const auto n = ::read(read_, buffer, sizeof buffer);
    if (n <= 0) return lines;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      lines.push_back(nlohmann::json::parse(pending_.substr(0, end), nullptr, false));
      pending_.erase(0, end + 1);
    }
    return lines;
  }
  // Closes its input, which ends it; one still running after `grace` is
  // killed. Its exit status: 128 plus the signal for one a signal ended.
  int finish(std::chrono::milliseconds grace) {
    if (write_ >= 0) ::close(std::exchange(write_, -1));
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + grace;
    do {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return 128 + SIGKILL;
  }

 private:
  JsonLinesProcess() = default;
  pid_t pid_ = -1;
  int write_ = -1, read_ = -1;
  std::string pending_;
};

}  // namespace brimlock::connectivity::testing
