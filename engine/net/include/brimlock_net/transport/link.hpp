#pragma once
// The liveness state of one connection, shared without locks by its sender,
// its readers, its liveness task and its owner.
//
// A Stamp is the time of the last activity of one kind, in whole
// milliseconds from a base fixed when it was made. The link stamps what was
// handed out for sending (sent) and the last bytes that came from the peer
// (received); the liveness task pings after ping_after() of send silence and
// Connection::receive gives up after dead_after() without anything received.
// Both shorten once the session has begun (enter_session).

#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/runtime.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace brimlock_net::transport {

class Stamp {
 public:
  explicit Stamp(async::Instant base) noexcept : base_(base) {}
  // Records `now` (truncated to the millisecond since base).
  void touch(async::Instant now) noexcept;
  async::Instant last() const noexcept;

 private:
  async::Instant base_;
  std::atomic<std::uint64_t> ms_{0};
};

// The kind of path a connection uses now; stored as its code.
enum class PathKind : std::uint8_t { Direct = 0, Lan = 1, Punched = 2, PeerRelay = 3, Relayed = 4, Unknown = 5 };

// Any stored code above 5 reads as Unknown.
PathKind path_kind_from_code(std::uint8_t code) noexcept;
std::string_view path_kind_name(PathKind kind) noexcept;

class Link {
 public:
  static constexpr async::Duration kPingIdle = std::chrono::seconds(15);
  static constexpr async::Duration kPingInSession = std::chrono::seconds(2);
  static constexpr async::Duration kDeadIdle = std::chrono::seconds(45);
  static constexpr async::Duration kDeadInSession = std::chrono::seconds(6);

  // Both stamps start now, on `clock` (by default the current runtime's, or
  // the steady clock when no runtime is current).
  static std::shared_ptr<Link> make(bool dialed, std::shared_ptr<async::Clock> clock = nullptr);

  Link(bool dialed, std::shared_ptr<async::Clock> clock);

  async::Duration ping_after() const noexcept { return in_session.load() ? kPingInSession : kPingIdle; }
  async::Duration dead_after() const noexcept { return in_session.load() ? kDeadInSession : kDeadIdle; }

  void touch_sent() noexcept { sent.touch(clock_->now()); }
  void touch_received() noexcept { received.touch(clock_->now()); }
  async::Instant now() const { return clock_->now(); }
  async::Clock& clock() const noexcept { return *clock_; }

  async::Notify wake;                           // wakes the liveness task
  std::atomic<std::uint64_t> video_backlog{0};  // video payload bytes queued, not yet written
  std::shared_ptr<std::atomic<std::uint8_t>> path;
  Stamp sent;
  Stamp received;
  std::atomic<bool> admitted{false};
  std::atomic<bool> in_session{false};
  const bool dialed;

 private:
  std::shared_ptr<async::Clock> clock_;
};

// A weak handle to a connection's path kind: storing reports false, and
// changes nothing, once the connection is gone.
class PathUpdater {
 public:
  PathUpdater() = default;
  explicit PathUpdater(std::weak_ptr<std::atomic<std::uint8_t>> path) : path_(std::move(path)) {}
  bool store(PathKind kind) const;

 private:
  std::weak_ptr<std::atomic<std::uint8_t>> path_;
};

}  // namespace brimlock_net::transport
