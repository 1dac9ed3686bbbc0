#pragma once
// The WebRTC component on GStreamer: each peer connection is a pipeline
// around one webrtcbin (max-bundle, libnice ICE, DTLS-SRTP, SCTP data
// channels). A video track is an encoding branch fed by its source:
// appsrc (NV12) ! videoconvert ! openh264enc ! rtph264pay, linked
// to the transceiver's sink pad; frames flow once the branch's payload type
// has been negotiated. A sender's limits set the encoder's bit rate and the
// frame-rate cap (frames that come too soon are dropped at the source), and
// are read back from the encoder and the source.
//
// Differences from the component the peer link was written for, and how
// they are met:
// - webrtcbin takes one STUN server: the first of the configuration's.
// - The local description carries the candidates gathered so far (those
//   webrtcbin reported and had not yet written into it are added), a
//   wildcard "msid-semantic" and each sending section's "msid" with its
//   stream and track id.
// - Statistics: webrtcbin's types and hyphenated names are given their
//   standard forms ("candidate-type" as "candidateType"); a transport
//   without "selectedCandidatePairId" is given the report's candidate pair,
//   a pair without "currentRoundTripTime" the remote-inbound RTT, and a
//   transport without "bytesReceived" the bytes its ICE sources received.
// - There is no ICE restart: restartIce() only makes the next offer new.
// - No received track is rendered: each drains into a fakesink.
// - stopInternal() makes the transceiver inactive; webrtcbin cannot remove one.

#include <memory>
#include <optional>
#include <vector>

#include "platform/webrtc/WebRtc.hpp"

namespace platform::webrtc {

class GstWebRtc final : public WebRtc {
 public:
  // Whether GStreamer and every element the road needs are installed.
  static bool available();

  void initializeSsl() override;
  std::vector<VideoCodecInfo> supportedCodecs() const override;
  std::shared_ptr<PeerConnectionFactory> makeFactory(std::optional<VideoCodecInfo> preferred) override;
};

}  // namespace platform::webrtc
