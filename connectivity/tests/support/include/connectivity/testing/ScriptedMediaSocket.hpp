#pragma once
// The bindings' recording media socket with receives the test scripts: a
// receive takes the next frame pushed (absent ends the media session), or
// waits until one is pushed; close() ends a waiting receive with absent, as
// the engine does. One test thread.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "BrimlockEngine/Fakes.hpp"

namespace brimlock::connectivity::testing {

class ScriptedMediaSocket final : public BrimlockEngine::FakeMediaSocket {
 public:
  using Frame = std::optional<BrimlockEngine::MediaFrame>;

  ScriptedMediaSocket() { sendResult = true; }

  BrimlockEngine::EngineAwaitable<Frame> receive(bool bootstrap) override {
    calls.push_back("receive");
    receiveCalls.emplace_back(bootstrap);
    if (!script_.empty()) {
      auto frame = std::move(script_.front());
      script_.pop_front();
      return BrimlockEngine::EngineAwaitable<Frame>::ready(std::move(frame));
    }
    if (closed_) return BrimlockEngine::EngineAwaitable<Frame>::ready(std::nullopt);
    return BrimlockEngine::EngineAwaitable<Frame>(
        [this](std::function<void(Frame)> deliver) { waiting_ = std::move(deliver); });
  }
  void close() override {
    FakeMediaSocket::close();
    closed_ = true;
    if (waiting_) push(std::nullopt);
  }

  // The next frame the engine hands over.
  void push(Frame frame) {
    if (waiting_) {
      auto deliver = std::move(waiting_);
      waiting_ = nullptr;
      deliver(std::move(frame));
    } else {
      script_.push_back(std::move(frame));
    }
  }
  void push(std::uint8_t kind, std::string_view bytes) {
    push(BrimlockEngine::MediaFrame{kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  bool receiving() const { return static_cast<bool>(waiting_); }
  long closes() const { return std::count(calls.begin(), calls.end(), "close"); }

 private:
  std::deque<Frame> script_;
  std::function<void(Frame)> waiting_;
  bool closed_ = false;
};

}  // namespace brimlock::connectivity::testing
