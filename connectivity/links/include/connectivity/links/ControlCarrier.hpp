#pragma once
// The control carrier of one DesktopPeer: the piece that may move the
// session's control messages from the data channels onto the engine's
// control pipe. For now it runs with no attempt: every message goes on the
// data channel the peer picked, every arriving message may be delivered, and
// the phone's markers are ignored. The pipe attempt (accept, start, markers,
// cutover and recovery) comes with the native road; `failed` and the
// status texts are already where it will put them.
//
// `lock()` serialises the senders on any thread, the data-channel thread and
// the main actor; send() and admit() expect it held, statusText() too.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webrtc/WebRtc.hpp"
#include "protocol/DesktopMessage.hpp"

namespace brimlock::connectivity {

class ControlCarrier {
 public:
  static constexpr std::size_t markerLimit = 256;

  ControlCarrier() = default;
  ~ControlCarrier() { reset(); }
  ControlCarrier(const ControlCarrier&) = delete;
  ControlCarrier& operator=(const ControlCarrier&) = delete;

  std::mutex& lock() { return lock_; }

  // With the lock held: hands the message to a transport. Without an attempt
  // it goes on `channel` when that is open and the engine's lane check (with
  // the channel's buffered amount) gives the message's own lane; a refused
  // message is dropped, never queued.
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

 private:
  std::mutex lock_;
  bool failed_ = false;  // an attempt failed after it had begun, until reset
};

}  // namespace brimlock::connectivity
