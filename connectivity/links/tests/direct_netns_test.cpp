// A direct-route answer on GStreamer's webrtcbin behind an nftables
// masquerade, with coturn as the STUN server in the internet namespace
// (root): the answer carries the server-reflexive candidate and comes back
// at most five polls after it first shows (sooner when gathering ends
// first). Virtual time moves with the real time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "connectivity/links/DesktopPeer.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/webrtc/GstWebRtc.hpp"
#include "platform/webrtc/testing/RecordingWebRtc.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::DesktopPeer;
using brimlock::protocol::Route;
using brimlock::protocol::VideoQuality;
using brimlock::testing::NetnsPair;
namespace rtc = platform::webrtc;

// A phone's offer: receive-only video and the data section, no candidates.
const std::string offer =
    "v=0\r\no=- 4611 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\na=msid-semantic: WMS *\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:Kq3v\r\n"
    "a=ice-pwd:p7Yd0cQ2mS9tLrW4xZ8bN1fH\r\n"
    "a=fingerprint:sha-256 "
    "4C:1E:96:0A:B2:3F:77:D0:18:5A:E9:21:6C:F4:03:8B:95:2D:C7:60:1F:A8:3E:54:B9:0C:D2:7A:46:E1:88:5F\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:Kq3v\r\n"
    "a=ice-pwd:p7Yd0cQ2mS9tLrW4xZ8bN1fH\r\n"
    "a=fingerprint:sha-256 "
    "4C:1E:96:0A:B2:3F:77:D0:18:5A:E9:21:6C:F4:03:8B:95:2D:C7:60:1F:A8:3E:54:B9:0C:D2:7A:46:E1:88:5F\r\n"
    "a=setup:actpass\r\na=mid:1\r\na=sctp-port:5000\r\n";

void answerBehindMasquerade(NetnsPair& pair) {
  platform::VirtualRuntime rt;
  rtc::testing::RecordingWebRtc webrtc;
  auto made = DesktopPeer::make(Route::direct, VideoQuality::smooth, [] {},
                                {.webrtc = webrtc, .runtime = rt, .stunServers = pair.stun_urls(), .tailAddresses = [] {
                                   return std::set<std::string>{};
                                 }});
  ASSERT_TRUE(made);
  auto peer = *made;

  std::optional<DesktopPeer::Result<std::string>> answer;
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> { answer = co_await peer->answer(offer, std::nullopt); }, rt);
  std::optional<platform::Instant> reflexive;  // when the local description first showed one
  const auto start = rt.now();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    rt.runPending();
    if (!reflexive && webrtc.factory && webrtc.factory->last())
      if (auto local = webrtc.factory->last()->localDescription();
          local && local->sdp.find(" typ srflx") != std::string::npos)
        reflexive = rt.now();
    std::this_thread::sleep_for(10ms);
    rt.advance(10ms);
  }
  ASSERT_TRUE(answer) << "no answer in time";
  ASSERT_TRUE(*answer);
  const std::string& sdp = **answer;
  EXPECT_NE(sdp.find(" typ srflx"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find(pair.public_a), std::string::npos) << "the router's outside address\n" << sdp;
  ASSERT_TRUE(reflexive);
  // Five polls after the first reflexive candidate, or sooner when gathering ended first.
  const auto after = rt.now() - *reflexive;
  const bool complete = webrtc.factory->last()->iceGatheringState() == rtc::GatheringState::complete;
  EXPECT_TRUE(complete || after >= 400ms) << "returned " << after.count() / 1000000 << " ms after the srflx";
  EXPECT_LE(after, 700ms);
  EXPECT_LT(rt.now() - start, 5s) << "well before the 50 polls";
  peer->close();
}

TEST(DesktopPeerDirect, AnswerBehindAMasqueradeGathersAReflexiveCandidate) {
  if (!NetnsPair::nat_available()) GTEST_SKIP() << "needs root, ip netns, nft and turnserver";
  if (!rtc::GstWebRtc::available()) GTEST_SKIP() << "needs GStreamer's webrtcbin and openh264enc";
  NetnsPair pair("direct", NetnsPair::Nat::Masquerade, NetnsPair::Nat::Masquerade);
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(pair.start_stun());
  pair.in_a([&] {
    answerBehindMasquerade(pair);
    return true;
  });
}

}  // namespace
