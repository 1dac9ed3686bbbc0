#pragma once
// One media connection as an engine object: exactly one brimlock_core media
// session. The session decides what may be sent and what is handed over;
// this layer adds the bootstrap receive's 50 s bound, counted from the
// call's first poll. Destroying the object closes the session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_core/media/session.hpp"
#include "brimlock_ffi/interface.hpp"

namespace brimlock_ffi::native {

inline constexpr std::chrono::seconds kBootstrapReceiveBound{50};

class MediaSocket {
 public:
  explicit MediaSocket(std::unique_ptr<brimlock_core::media::Session> session) : session_(std::move(session)) {}

  std::uint64_t backlog() { return session_->backlog(); }
  std::uint64_t capacity_kbps() { return session_->capacity(); }
  void close() { session_->close(); }
  bool network_changed() { return session_->network_changed(); }
  bool on_tcp() { return session_->stream(); }
  std::uint8_t path_code() { return session_->path(); }
  boost::asio::awaitable<std::optional<MediaFrame>> receive(bool bootstrap);
  std::string remote_pin() { return session_->remote_pin(); }
  std::uint64_t rtt_ms() { return session_->rtt(); }
  bool send(std::vector<std::uint8_t> bytes, std::uint8_t kind) { return session_->send(std::move(bytes), kind); }
  void start() { session_->start(); }

  brimlock_core::media::Session& session() { return *session_; }

 private:
  std::unique_ptr<brimlock_core::media::Session> session_;
};

}  // namespace brimlock_ffi::native
