#pragma once
// The control carrier of one DesktopPeer: it moves the session's control
// messages from the data channels onto the engine's control pipe (a QUIC
// connection with pinned certificates: ordered messages on a stream, motion
// as datagrams) on the local and overlay routes; the direct route never
// uses the pipe.
//
// One attempt at a time, with the session id every marker and pipe message
// must carry. The host accepts the phone's proposal (listens, answers with
// its own certificate and UDP port); the phone connects. Once the pipe is up
// (the engine's first, empty packet) each side sends "ready" on "control";
// each sends "cutover" at the later of its own and the other's "ready" and
// from then on sends everything but finish on the pipe; the other side's
// "cutover" makes the pipe the only way in (finish still passes "control").
// Markers are JSON {"session", "brimlockControlV1": ready|cutover|recover}
// of at most 256 bytes, one binary buffer each, sent only on an open channel.
//
// Endings: 8 s after the tasks start without both sides cut over, the pipe
// ending, a marker that cannot be sent, or a "cutover" before both "ready"s
// finish the attempt as a failure. One that had not begun (no flag set)
// falls back quietly to the data channels. One that had begun sends
// "recover", sets `failed` (nothing is sent or delivered on either path
// until reset()) and runs the session's end callback; so does the phone's
// "recover", without sending anything back. A replaced attempt ends at once
// (tasks cancelled, pipe closed, nothing sent, no callback); reset() ends
// the current one the same way and clears `failed`.
//
// `lock()` serialises the senders on any thread, the data-channel thread and
// the main actor; send(), admit() and statusText() expect it held. The
// tasks run on the main actor and hold the carrier and the attempt weakly;
// the end callback runs after the lock is released.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/webrtc/WebRtc.hpp"
#include "protocol/DesktopMessage.hpp"
#include "protocol/Route.hpp"
#include "protocol/Uuid.hpp"
#include "session/ControlUpgrade.hpp"

namespace brimlock::connectivity {

class ControlCarrier {
 public:
  using Pipe = BrimlockEngine::ControlPipeProtocol;
  using MessageHandler = std::function<void(const protocol::DesktopMessage&, bool)>;

  static constexpr std::size_t markerLimit = 256;
  static constexpr platform::Duration deadline = std::chrono::seconds(8);
  static constexpr platform::Duration openCheck = std::chrono::milliseconds(30);
  static constexpr platform::Duration cutoverCheck = std::chrono::milliseconds(12);
  // The host's engine in every control-path text.
  static constexpr std::string_view engineLabel = "Brimlock";

  struct Marker {
    enum class Phase { ready, cutover, recover };
    protocol::Uuid session;
    Phase phase;
    friend bool operator==(const Marker&, const Marker&) = default;
    std::vector<std::uint8_t> encoded() const;
    // None for a buffer over 256 bytes, or one that is no marker.
    static std::optional<Marker> decode(std::span<const std::uint8_t> bytes);
  };

  struct Environment {
    platform::Runtime& runtime = platform::Runtime::current();
    // The engine's createControlPipe; none when it gives no pipe.
    std::function<std::shared_ptr<Pipe>()> createPipe = [] { return enginePipe(); };
  };
  static std::shared_ptr<Pipe> enginePipe();

  explicit ControlCarrier(Environment environment);
  ~ControlCarrier();
  ControlCarrier(const ControlCarrier&) = delete;
  ControlCarrier& operator=(const ControlCarrier&) = delete;

  std::mutex& lock() { return lock_; }

  // The host's answer to the phone's proposal: a new current attempt with a
  // listening pipe. None on the direct route, for a proposal that carries a
  // port, or when the engine gives no pipe or port.
  std::optional<session::ControlUpgrade> accept(const session::ControlUpgrade& phone, protocol::Uuid session,
                                                protocol::Route route);
  // The dialing side's proposal (no port). None on the direct route or
  // without a pipe.
  std::optional<session::ControlUpgrade> propose(protocol::Uuid session, protocol::Route route);
  // The dialing side's dial of the host's pipe; false (and nothing dialled)
  // without an attempt or a port.
  bool connect(const std::optional<session::ControlUpgrade>& host, const std::vector<std::string>& addresses,
               protocol::Route route);
  // Starts the current attempt's deadline and reader on "control"; nothing
  // without an attempt or when they run already.
  void startTasks(std::shared_ptr<platform::webrtc::DataChannel> channel, MessageHandler onMessage,
                  std::function<void()> onEnd);

  // With the lock held: hands the message to a transport. After this side's
  // cutover everything but finish goes on the pipe (motion as datagrams),
  // for this attempt's session only. Otherwise it goes on `channel` when
  // that is open and the engine's lane check (with the channel's buffered
  // amount) gives the message's own lane; a refused message is dropped.
  bool send(const protocol::DesktopMessage& message, const std::vector<std::uint8_t>& bytes,
            platform::webrtc::DataChannel& channel);
  // With the lock held: whether a message that came on a data channel may be delivered.
  bool admit(const protocol::DesktopMessage& message) const;
  // On the main actor: a short buffer from "control" that was no message.
  void receiveMarker(const std::vector<std::uint8_t>& bytes, platform::webrtc::DataChannel& channel,
                     const std::function<void()>& onEnd);
  // Ends any attempt quietly and clears `failed`.
  void reset();
  // With the lock held: the control path's text for the host panel.
  std::string statusText() const;

  // For tests and the panel (lock held).
  bool failed() const { return failed_; }
  bool hasAttempt() const { return current_ != nullptr; }

 private:
  struct Attempt {
    protocol::Uuid id;
    std::shared_ptr<Pipe> pipe;
    bool localReady = false;
    bool remoteReady = false;
    bool transmit = false;
    bool receive = false;
    platform::Task reader{};
    platform::Task deadline{};
    bool begun() const { return localReady || remoteReady || transmit || receive; }
  };

  void makeCurrent(protocol::Uuid session, std::shared_ptr<Pipe> pipe);
  // With the lock held.
  bool sendMarker(const Attempt& attempt, Marker::Phase phase, platform::webrtc::DataChannel& channel);
  void finish(const std::shared_ptr<Attempt>& attempt, bool recovery, platform::webrtc::DataChannel* channel,
              const std::function<void()>& onEnd);
  static void end(Attempt& attempt);
  static QCoro::Task<void> readLoop(ControlCarrier* carrier, std::weak_ptr<int> life, std::weak_ptr<Attempt> weak,
                                    std::shared_ptr<Pipe> pipe, std::shared_ptr<platform::webrtc::DataChannel> channel,
                                    MessageHandler onMessage, std::function<void()> onEnd,
                                    platform::CancelToken cancel);
  static QCoro::Task<void> deadlineTask(ControlCarrier* carrier, std::weak_ptr<int> life, std::weak_ptr<Attempt> weak,
                                        std::shared_ptr<platform::webrtc::DataChannel> channel,
                                        std::function<void()> onEnd, platform::CancelToken cancel);

  Environment environment_;
  std::mutex lock_;
  std::shared_ptr<Attempt> current_;
  bool failed_ = false;  // an attempt failed after it had begun, until reset
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace brimlock::connectivity
