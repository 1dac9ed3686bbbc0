#pragma once
// The control pipe as an engine object: exactly one brimlock_core Pipe, every
// method forwarded to it. Destroying the object (its last reference going)
// closes the pipe as close() does.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_core/transport/pipe.hpp"
#include "brimlock_ffi/interface.hpp"

namespace brimlock_ffi {

class ControlPipe {
 public:
  explicit ControlPipe(std::unique_ptr<brimlock_core::transport::Pipe> pipe) : pipe_(std::move(pipe)) {}

  std::vector<std::uint8_t> certificate() { return pipe_->certificate(); }
  void close() { pipe_->close(); }
  bool connect(std::vector<std::uint8_t> peer, std::vector<std::string> addresses, std::uint16_t port,
               std::uint8_t route) {
    return pipe_->connect(peer, addresses, port, route);
  }
  std::optional<std::uint16_t> listen(std::vector<std::uint8_t> peer, std::uint8_t route) {
    return pipe_->listen(peer, route);
  }
  // Waits on the pipe's inbox only: enters no runtime. The first packet of a
  // pipe that came up is ordered and empty: the signal the host's carrier
  // waits for before it switches, never a message (those are 1 to 65535
  // bytes).
  boost::asio::awaitable<std::optional<ControlPacket>> receive();
  bool send(std::vector<std::uint8_t> bytes, bool motion) { return pipe_->send(bytes, motion); }

 private:
  std::unique_ptr<brimlock_core::transport::Pipe> pipe_;
};

}  // namespace brimlock_ffi
