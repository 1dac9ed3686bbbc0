#pragma once
// The phone's WebRTC road. An offer is version 1: the SDP of a DesktopPeer
// in the dialing role (receive-only video, the two negotiated channels),
// the proposal of its control pipe in `quic` on the local and overlay
// routes, no `media`. The answer's SDP is accepted on that peer, the Mac's
// pipe is dialed at the address the signal channel reached when the answer
// accepted the proposal, and the session (PhoneSession::overWebRtc) starts
// once ICE is up and "control" is open.
//
// PhoneClient::offerSdp signs an SDP made by another WebRTC end instead, and
// hands back the Mac's answer for that end to take.
//
// The peers gather no server-reflexive candidates: the local and overlay
// routes need none.

#include <chrono>

#include "platform/runtime/Runtime.hpp"

namespace brimlock::phone {

// How long ICE and the "control" channel get after the Mac's answer.
inline constexpr platform::Duration webRtcConnectWithin = std::chrono::seconds(15);

}  // namespace brimlock::phone
