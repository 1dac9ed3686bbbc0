/*
 * Keeps one sink for the whole process and the highest level it accepts. write drops lines above
 * that level, then calls the sink outside the lock. Capture is a sink that appends to a shared
 * list until its destructor clears it.
 */
#include "brimlock/log.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace brimlock::log {
namespace {

struct Global {
  std::mutex mutex;
  // Shared, so a write that has taken the sink can finish its call after setSink replaces or
  // clears it.
  std::shared_ptr<const Sink> sink;
  std::atomic<int> maximum{0};  // 0: no sink
};

Global& global() {
  static Global g;
  return g;
}

}  // namespace

std::string_view name(Level level) {
  switch (level) {
    case Level::error: return "error";
    case Level::warn: return "warn";
    case Level::info: return "info";
    case Level::debug: return "debug";
    case Level::trace: return "trace";
  }
  return "?";
}

void setSink(Sink sink, Level maximum) {
  auto& g = global();
  std::lock_guard lock(g.mutex);
  if (sink) {
    g.sink = std::make_shared<const Sink>(std::move(sink));
    g.maximum.store(static_cast<int>(maximum), std::memory_order_release);
  } else {
    g.sink.reset();
    g.maximum.store(0, std::memory_order_release);
  }
}

bool enabled(Level level) {
  // Relaxed is enough, since write takes the sink itself under the mutex and checks it for null.
  return static_cast<int>(level) <= global().maximum.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::shared_ptr<const Sink> sink;
  {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    // Copied under the lock but called after it, so a sink may call setSink without deadlock.
    sink = g.sink;
  }
  if (sink) (*sink)(level, target, message);
}

struct Capture::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

Capture::Capture(Level maximum) : state_(std::make_shared<State>()) {
  setSink(
      [state = state_](Level level, std::string_view target, std::string_view message) {
        // Several threads may be inside the sink at once, so the list needs its own lock.
        std::lock_guard lock(state->mutex);
        state->lines.push_back({level, std::string(target), std::string(message)});
      },
      maximum);
}

Capture::~Capture() {
  setSink({});
}

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::string Capture::text() const {
  std::string out;
  for (const auto& l : lines()) {
    out += l.target;
    out += ": ";
    out += l.message;
    out += '\n';
  }
  return out;
}

}  // namespace brimlock::log
