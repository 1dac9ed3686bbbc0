#pragma once
// PhoneSession: the phone's end of one native session on the local route,
// after the Mac's answer: the media socket from the offer's NativePlan
// (dialing role) connected to the answer's media, then
// - video (kind 2) through a VideoInbox into an HEVCDecoder, with a
//   KeyframeRecovery asking the Mac for key frames (a "keyframe" action)
//   until one arrives, at the start, after a loss and after a bad packet;
// - sound (kind 4) through an AudioDecoder;
// - the Mac's control messages (kind 1): a "finish" ends the session, and
//   every launcher reply is folded into the session's LauncherState;
// - a heartbeat every second, and the user's input as DesktopMessages of the
//   answer's request and region (moves and hovers as kind 3).
// Everything runs on the main actor; the socket's receives wait off it.
//
// On the WebRTC road (overWebRtc, phone/WebRtcRoute.hpp) the session holds
// the phone's dialing DesktopPeer instead of a socket: the messages go
// through the peer (its data channels, or the control pipe once the carrier
// moved them there), the Mac's track offers are answered, and the video,
// which this client does not decode, shows only in the peer's statistics.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/codecs/AudioEncoder.hpp"
#include "connectivity/codecs/VideoRecords.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "phone/LauncherState.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/capture/PixelBuffer.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/DesktopAction.hpp"
#include "protocol/DesktopMessage.hpp"
#include "protocol/Uuid.hpp"
#include "session/Description.hpp"

namespace brimlock::connectivity {
class DesktopPeer;
}

namespace brimlock::phone {

class PhoneSession : public std::enable_shared_from_this<PhoneSession> {
 public:
  using Socket = BrimlockEngine::MediaSocketProtocol;
  static constexpr platform::Duration heartbeatEvery = std::chrono::seconds(1);
  // How long the socket stays after the phone's finish, so that it can leave.
  static constexpr platform::Duration drain = std::chrono::milliseconds(300);

  struct Counters {
    std::int64_t pictures = 0;
    std::int64_t keyFrames = 0;
    std::int64_t keyframeRequests = 0;
    std::int64_t undecodable = 0;  // packets the decoder could not use (lost, needing a key frame, invalid)
    std::int64_t soundPackets = 0;
    std::int64_t silenceMarkers = 0;
  };

  // Connects the plan to the answer's media and starts the session; the
  // reason as text when there is no socket.
  static QCoro::Task<std::expected<std::shared_ptr<PhoneSession>, std::string>> connect(
      std::shared_ptr<connectivity::NativePlan> plan, session::Description answer,
      platform::Runtime& runtime = platform::Runtime::current());
  // The WebRTC road: accepts the answer's SDP on the dialing peer, dials the
  // Mac's control pipe at `addresses` when the answer accepted the proposal,
  // and starts the session once ICE is up and "control" is open.
  static QCoro::Task<std::expected<std::shared_ptr<PhoneSession>, std::string>> overWebRtc(
      std::shared_ptr<connectivity::DesktopPeer> peer, session::Description answer, std::vector<std::string> addresses,
      platform::Runtime& runtime = platform::Runtime::current());
  ~PhoneSession();
  PhoneSession(const PhoneSession&) = delete;
  PhoneSession& operator=(const PhoneSession&) = delete;

  // Sends one action of this session; false once ended or when the socket refuses it.
  bool send(protocol::DesktopAction action);
  // Begins a launcher request in the state, then sends it.
  bool ask(const protocol::LauncherRequest& request);
  const LauncherState& launcher() const { return launcher_; }
  // Sends "finish" and ends the session; the socket closes `drain` later.
  void finish();
  void close(std::string reason);

  bool ended() const { return ended_.has_value(); }
  const std::optional<std::string>& endReason() const { return ended_; }
  const Counters& counters() const { return counters_; }
  // The latest decoded picture, and the sound decoded so far (first channel).
  const platform::capture::PixelBufferRef& picture() const { return picture_; }
  const std::vector<float>& sound() const { return sound_; }
  double soundRate() const { return soundRate_; }
  // The Mac's uptime stamp (µs) of the latest picture's frame.
  std::uint64_t pictureSendMicros() const { return pictureSendMicros_; }
  // When the latest picture's packet reached the session: seconds on the runtime's clock.
  double pictureArrival() const { return pictureArrival_; }

  // Called on the main actor for every decoded picture.
  std::function<void(const platform::capture::PixelBufferRef&)> onPicture;
  std::function<void(const std::string&)> onEnd;

  // On the WebRTC road: the video bytes the peer's statistics counted and
  // where the control messages go ("data channel", "control pipe", ...).
  bool webRtc() const { return peer_ != nullptr; }
  struct RoadFigures {
    std::int64_t videoBytes = 0;
    std::string controlPath;
  };
  QCoro::Task<RoadFigures> roadFigures();

  const protocol::Uuid& sessionID() const { return session_; }
  const protocol::Uuid& region() const { return region_; }

 private:
  PhoneSession(std::shared_ptr<connectivity::NativePlan> plan, std::shared_ptr<Socket> socket, protocol::Uuid session,
               protocol::Uuid region, platform::Runtime& runtime);
  void start();
  void close(std::string reason, bool closeSocket);
  static QCoro::Task<void> readLoop(std::weak_ptr<PhoneSession> self, std::shared_ptr<Socket> socket,
                                    platform::Runtime& runtime);
  static QCoro::Task<void> heartbeat(std::weak_ptr<PhoneSession> self, platform::Runtime& runtime,
                                     platform::CancelToken cancel);
  void received(const BrimlockEngine::MediaFrame& frame);
  void receivedMessage(const protocol::DesktopMessage& message);
  void startWebRtc();
  void consume(connectivity::VideoInbox::Item item);
  void noteDelay(const connectivity::VideoInbox::Item& item, const connectivity::HEVCDecoder::Decoded& decoded,
                 const std::function<void()>& ask);
  void askForKeyframe();

  std::shared_ptr<connectivity::NativePlan> plan_;
  std::shared_ptr<Socket> socket_;
  std::shared_ptr<connectivity::DesktopPeer> peer_;  // the WebRTC road's, in place of the socket
  protocol::Uuid session_;
  protocol::Uuid region_;
  platform::Runtime& runtime_;
  connectivity::HEVCDecoder decoder_;
  connectivity::VideoInbox inbox_;
  connectivity::KeyframeRecovery recovery_;
  connectivity::AudioDecoder audio_;
  platform::Task reader_;
  platform::TaskSlot heartbeat_;
  Counters counters_;
  LauncherState launcher_;
  platform::capture::PixelBufferRef picture_;
  std::uint64_t pictureSendMicros_ = 0;
  double pictureArrival_ = 0;
  // The least arrival-minus-send time seen so far (the clocks' offset plus
  // the road's quickest delay).
  std::optional<double> quickest_;
  bool soundAsked_ = false;
  std::vector<float> sound_;
  double soundRate_ = 0;
  std::optional<std::string> ended_;
};

}  // namespace brimlock::phone
