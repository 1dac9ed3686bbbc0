#pragma once
// The log facade shared by the engine and the host.
//
// Every line has a level, a target (a module path such as
// "brimlock_net::quic" or a host prefix) and an English message.
// The facade installs no sink: until a program installs one, lines go nowhere,
// which is what the engine wants. The host installs a sink that writes its
// diagnostic lines to the system log.
//
// Messages are formatted only when a sink is installed and the level passes,
// so logging in hot paths costs one relaxed load when nothing listens.
// Never pass secrets (passwords, keys, typed text) to the facade.

#include <atomic>
#include <format>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlock::log {

enum class Level { error = 1, warn, info, debug, trace };

std::string_view name(Level level);

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs `sink` for every later line (an empty sink removes it) and lets
// through lines at `maximum` and more severe. Not meant to race with logging
// threads: install the sink at start-up.
void setSink(Sink sink, Level maximum = Level::info);

// True when a line of this level would reach a sink.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void line(Level level, std::string_view target, std::format_string<Args...> fmt, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, std::format(fmt, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, std::format_string<Args...> fmt, Args&&... args) {
  line(Level::error, target, fmt, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, std::format_string<Args...> fmt, Args&&... args) {
  line(Level::warn, target, fmt, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, std::format_string<Args...> fmt, Args&&... args) {
  line(Level::info, target, fmt, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, std::format_string<Args...> fmt, Args&&... args) {
  line(Level::debug, target, fmt, std::forward<Args>(args)...);
}

// Collects lines for a test while it lives, and restores "no sink" after.
class Capture {
 public:
  explicit Capture(Level maximum = Level::trace);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  std::vector<Line> lines() const;
  // All lines as "target: message\n", for simple substring checks.
  std::string text() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brimlock::log
