#pragma once
// The bindings' recording control pipe with receives the test scripts: a
// receive takes the next packet pushed (absent: the pipe ended), or waits
// until one is pushed; close() ends a waiting receive with absent, as the
// engine does. One test thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "BrimlockEngine/Fakes.hpp"

namespace brimlock::connectivity::testing {

class ScriptedControlPipe final : public BrimlockEngine::FakeControlPipe {
 public:
  using Packet = std::optional<BrimlockEngine::ControlPacket>;

  ScriptedControlPipe() {
    certificateResult = {0x30, 0x82};
    listenResult = 50123;
    connectResult = true;
    sendResult = true;
  }

  BrimlockEngine::EngineAwaitable<Packet> receive() override {
    calls.push_back("receive");
    if (!script_.empty()) {
      auto packet = std::move(script_.front());
      script_.pop_front();
      return BrimlockEngine::EngineAwaitable<Packet>::ready(std::move(packet));
    }
    if (closed_) return BrimlockEngine::EngineAwaitable<Packet>::ready(std::nullopt);
    return BrimlockEngine::EngineAwaitable<Packet>(
        [this](std::function<void(Packet)> deliver) { waiting_ = std::move(deliver); });
  }
  void close() override {
    FakeControlPipe::close();
    closed_ = true;
    if (waiting_) push(std::nullopt);
  }

  void push(Packet packet) {
    if (waiting_) {
      auto deliver = std::move(waiting_);
      waiting_ = nullptr;
      deliver(std::move(packet));
    } else {
      script_.push_back(std::move(packet));
    }
  }
  // The engine's first packet: the handshake completed.
  void up() { push(BrimlockEngine::ControlPacket{false, {}}); }
  void message(std::string_view bytes, bool motion) {
    push(BrimlockEngine::ControlPacket{motion, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  bool closed() const { return closed_; }
  bool receiving() const { return static_cast<bool>(waiting_); }

 private:
  std::deque<Packet> script_;
  std::function<void(Packet)> waiting_;
  bool closed_ = false;
};

}  // namespace brimlock::connectivity::testing
