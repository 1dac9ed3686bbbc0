#include "connectivity/links/ControlCarrier.hpp"

#include "BrimlockEngine/Interface.hpp"
#include "protocol/XText.hpp"

namespace brimlock::connectivity {

bool ControlCarrier::send(const protocol::DesktopMessage& message, const std::vector<std::uint8_t>& bytes,
                          platform::webrtc::DataChannel& channel) {
  if (failed_) return false;
  if (channel.readyState() != platform::webrtc::ChannelState::open) return false;
  const auto lane = BrimlockEngine::motionLane(bytes, channel.bufferedAmount());
  if (!lane || *lane != message.action.isMove()) return false;
  return channel.sendData(platform::webrtc::DataBuffer{bytes, true});
}

bool ControlCarrier::admit(const protocol::DesktopMessage&) const {
  return !failed_;
}

void ControlCarrier::receiveMarker(const std::vector<std::uint8_t>&, platform::webrtc::DataChannel&,
                                   const std::function<void()>&) {
  // No attempt is ever current, so every marker is ignored.
}

void ControlCarrier::reset() {
  std::lock_guard hold(lock_);
  failed_ = false;
}

std::string ControlCarrier::statusText() const {
  if (failed_) return protocol::XText::text("控制通道恢复中");
  return "WebRTC DataChannel";
}

}  // namespace brimlock::connectivity
