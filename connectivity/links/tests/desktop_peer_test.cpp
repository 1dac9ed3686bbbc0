// DesktopPeer on the scriptable WebRTC component, in virtual time:
// negotiation with its gathering polls and filter, the data channels' send
// and receive rules, sender limits, path confirmation, statistics and the
// ICE-state reactions.
#include <gtest/gtest.h>

#include <chrono>
#include <format>

#include "connectivity/links/DesktopPeer.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/webrtc/testing/FakeWebRtc.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::DesktopPeer;
using brimlock::connectivity::LinkError;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::VideoQuality;
namespace rtc = platform::webrtc;
using rtc::testing::FakePeerConnection;

const std::string offerSdp = "v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

struct World {
  platform::VirtualRuntime rt;
  rtc::testing::FakeWebRtc webrtc;
  std::set<std::string> tail;
  int ends = 0;
  std::vector<std::pair<DesktopMessage, bool>> delivered;

  std::shared_ptr<DesktopPeer> peer(Route route, VideoQuality quality = VideoQuality::smooth) {
    auto made = DesktopPeer::make(route, quality, [this] { ++ends; },
                                  {.webrtc = webrtc,
                                   .runtime = rt,
                                   .stunServers = {"stun:10.9.9.9:3478", "stun:10.9.9.8:3478"},
                                   .tailAddresses = [this] { return tail; }});
    if (!made) return nullptr;
    (*made)->onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(m, motion); };
    return *made;
  }
  FakePeerConnection& pc() { return *webrtc.factory->last(); }

  // Runs `task` in virtual time; the result and the virtual time it took.
  template <class T>
  std::pair<std::optional<T>, platform::Duration> run(QCoro::Task<T> task) {
    std::optional<T> result;
    const auto start = rt.now();
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
    platform::Task::start(
        [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
        rt);
    for (int i = 0; i < 100000 && !result; ++i) {
      rt.runPending();
      if (!result) rt.advance(10ms);
    }
    return {std::move(result), rt.now() - start};
  }
};

DesktopMessage message(DesktopAction action) {
  return DesktopMessage(*Uuid::parse("11111111-2222-3333-4444-555555555555"),
                        *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), std::move(action));
}
std::string json(const DesktopMessage& m) {
  return *m.encoded();
}
DesktopAction moveAction() {
  return DesktopAction::Move{.gesture = {}, .sequence = 1, .point = {0.5, 0.5}};
}
DesktopAction clickAction() {
  return DesktopAction::Click{};
}

TEST(DesktopPeerSetUp, SharedFactoryPrefersH264AndChannelsAreNegotiated) {
  World w;
  auto a = w.peer(Route::direct);
  auto b = w.peer(Route::local);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(w.webrtc.factoriesMade, 1) << "one factory for the process";
  EXPECT_EQ(w.webrtc.sslInitialised, 1);
  EXPECT_EQ(w.webrtc.preferred, rtc::VideoCodecInfo{"H264"});

  auto& pc = w.pc();
  EXPECT_TRUE(pc.configuration.iceServers.empty()) << "no STUN off the direct route";
  EXPECT_EQ(pc.configuration.sdpSemantics, rtc::SdpSemantics::unifiedPlan);
  auto& direct = *w.webrtc.factory->connections.front();
  ASSERT_EQ(direct.configuration.iceServers.size(), 2u);
  EXPECT_EQ(direct.configuration.iceServers[0].urls, std::vector<std::string>{"stun:10.9.9.9:3478"});

  ASSERT_EQ(pc.channels.size(), 2u);
  const auto& control = pc.channels[0]->configuration;
  const auto& moves = pc.channels[1]->configuration;
  EXPECT_EQ(pc.channels[0]->label(), "control");
  EXPECT_TRUE(control.isNegotiated && control.isOrdered && !control.maxRetransmits && control.channelId == 0);
  EXPECT_EQ(pc.channels[1]->label(), "moves");
  EXPECT_TRUE(moves.isNegotiated && !moves.isOrdered && moves.maxRetransmits == 0 && moves.channelId == 1);
}

TEST(DesktopPeerSetUp, NoH264MeansNoPreferenceAndNoConnectionIsIncompatible) {
  World w;
  w.webrtc.codecs = {{"VP8"}, {"h264"}};
  w.webrtc.factory->refuseConnection = true;
  auto made = DesktopPeer::make(Route::local, VideoQuality::clear, [] {}, {.webrtc = w.webrtc, .runtime = w.rt});
  EXPECT_EQ(w.webrtc.preferred, std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), LinkError::incompatible);
}

// Gathering: when each route's answer comes back, in polls of 100 ms.
TEST(DesktopPeerNegotiation, AnswerWaitsForGatheringAsTheRouteSays) {
  struct Row {
    const char* name;
    Route route;
    int srflxAt, completeAfter;
    platform::Duration took;
    bool hasSrflx;
  };
  const Row rows[] = {
      {"direct: srflx at poll 3 ends 5 polls later", Route::direct, 3, 1000, 800ms, true},
      {"direct: srflx already there at the first look", Route::direct, 0, 1000, 500ms, true},
      {"direct: no srflx, gathering never ends: 50 polls", Route::direct, -1, 1000, 5000ms, false},
      {"direct: gathering completes before any srflx", Route::direct, -1, 2, 200ms, false},
      {"local: complete at once, no wait", Route::local, -1, 0, 0ms, false},
      {"local: complete at poll 4", Route::local, -1, 4, 400ms, false},
      {"local: srflx does not end the wait", Route::local, 1, 1000, 10000ms, true},
  };
  for (const auto& row : rows) {
    World w;
    w.webrtc.factory->script = [&](FakePeerConnection& pc) {
      pc.srflxAtPoll = row.srflxAt;
      pc.completeAfterPolls = row.completeAfter;
      if (row.route == Route::local) pc.srflxCandidate = "a=candidate:2 1 udp 1 10.0.0.7 4000 typ srflx";
    };
    auto peer = w.peer(row.route);
    auto [sdp, took] = w.run(peer->answer(offerSdp, std::nullopt));
    ASSERT_TRUE(sdp && *sdp) << row.name;
    EXPECT_EQ(took, row.took) << row.name;
    EXPECT_EQ((*sdp)->find(" typ srflx") != std::string::npos, row.hasSrflx) << row.name;
    EXPECT_NE((*sdp)->find("typ host"), std::string::npos) << row.name;
  }
}

TEST(DesktopPeerNegotiation, FailuresOfTheAnswer) {
  {
    World w;  // never any description: timeout after the limit
    w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.withoutDescription = true; };
    auto [sdp, took] = w.run(w.peer(Route::direct)->answer(offerSdp, std::nullopt));
    ASSERT_TRUE(sdp && !*sdp);
    EXPECT_EQ(std::get<LinkError>((*sdp).error()), LinkError::timeout);
    EXPECT_EQ(took, 5100ms);
  }
  {
    World w;  // every candidate lives on the overlay interface: noRoute
    w.tail = {"100.100.1.1"};
    w.webrtc.factory->script = [](FakePeerConnection& pc) {
      pc.completeAfterPolls = 0;
      pc.hostCandidate = "a=candidate:1 1 udp 2122260223 100.100.1.1 50000 typ host";
    };
    auto [sdp, took] = w.run(w.peer(Route::local)->answer(offerSdp, std::nullopt));
    ASSERT_TRUE(sdp && !*sdp);
    EXPECT_EQ(std::get<LinkError>((*sdp).error()), LinkError::noRoute);
  }
  {
    World w;  // the component's error comes back unchanged
    w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.remoteError = rtc::Error{"bad offer"}; };
    auto [sdp, took] = w.run(w.peer(Route::local)->answer(offerSdp, std::nullopt));
    ASSERT_TRUE(sdp && !*sdp);
    EXPECT_EQ(std::get<rtc::Error>((*sdp).error()), rtc::Error{"bad offer"});
  }
  {
    World w;
    w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.refuseTrack = true; };
    auto [sdp, took] = w.run(w.peer(Route::local)->answer(offerSdp, std::nullopt));
    ASSERT_TRUE(sdp && !*sdp);
    EXPECT_EQ(std::get<LinkError>((*sdp).error()), LinkError::incompatible);
  }
}

TEST(DesktopPeerNegotiation, AnswerNamesTheTrackAndStreamAndAppliesTheLimitsTwice) {
  for (const auto& region : {std::optional<Uuid>{}, Uuid::parse("0a0b0c0d-1111-2222-3333-444455556666")}) {
    World w;
    w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.completeAfterPolls = 0; };
    auto peer = w.peer(Route::local);
    auto [sdp, took] = w.run(peer->answer(offerSdp, region));
    ASSERT_TRUE(sdp && *sdp);
    auto& pc = w.pc();
    ASSERT_EQ(pc.remoteDescriptions.size(), 1u);
    EXPECT_EQ(pc.remoteDescriptions[0].type, rtc::SdpType::offer);
    EXPECT_EQ(pc.setLocal->type, rtc::SdpType::answer);
    ASSERT_EQ(pc.all.size(), 1u);
    const auto& sender = *pc.all[0]->fakeSender;
    EXPECT_EQ(sender.track->trackId(), "desktop");
    EXPECT_EQ(sender.streamIds,
              std::vector<std::string>{region ? "desktop-0A0B0C0D-1111-2222-3333-444455556666" : "desktop-1"});
    EXPECT_EQ(sender.writes, 2);
  }
}

TEST(DesktopPeerNegotiation, RenegotiationAndTheDialingSide) {
  World w;
  w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.completeAfterPolls = 0; };
  auto peer = w.peer(Route::local);
  ASSERT_TRUE(w.run(peer->answer(offerSdp, std::nullopt)).first->has_value());
  auto again = w.run(peer->restartAnswer(offerSdp)).first;
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(w.pc().remoteDescriptions.size(), 2u);
  EXPECT_EQ(w.pc().all[0]->fakeSender->writes, 2) << "a renegotiation re-applies nothing";
  EXPECT_EQ(w.pc().all.size(), 1u);
  ASSERT_TRUE(w.run(peer->accept("v=0\r\n")).first->has_value());
  EXPECT_EQ(w.pc().remoteDescriptions.back().type, rtc::SdpType::answer);

  auto phone = w.peer(Route::local);
  auto offered = w.run(phone->offer()).first;
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ(w.pc().all.at(0)->direction, rtc::Direction::recvOnly);
  EXPECT_EQ(w.pc().setLocal->type, rtc::SdpType::offer);
  ASSERT_TRUE(w.run(phone->restartOffer()).first->has_value());
  EXPECT_EQ(w.pc().restarts, 1);
}

TEST(DesktopPeerMedia, SenderLimitsPerQuality) {
  struct Row {
    VideoQuality quality;
    std::int64_t bitrate;
    double fps;
  };
  for (const auto& row : {Row{VideoQuality::clear, 6000000, 30}, Row{VideoQuality::smooth, 2500000, 30},
                          Row{VideoQuality::saver, 800000, 15}}) {
    World w;
    w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.completeAfterPolls = 0; };
    auto peer = w.peer(Route::local, row.quality);
    ASSERT_TRUE(w.run(peer->answer(offerSdp, std::nullopt)).first->has_value());
    const auto& p = w.pc().all[0]->fakeSender->stored;
    EXPECT_EQ(p.degradationPreference, rtc::Degradation::maintainResolution);
    ASSERT_EQ(p.encodings.size(), 2u);
    for (const auto& e : p.encodings) {
      EXPECT_EQ(e.maxBitrateBps, row.bitrate);
      EXPECT_EQ(e.maxFramerate, row.fps);
    }
  }
}

TEST(DesktopPeerMedia, RegionChangeMakesANewTrackAndFramesFollowIt) {
  World w;
  w.webrtc.factory->script = [](FakePeerConnection& pc) { pc.completeAfterPolls = 0; };
  auto peer = w.peer(Route::local);
  ASSERT_TRUE(w.run(peer->answer(offerSdp, std::nullopt)).first->has_value());
  auto frame = std::make_shared<const platform::capture::PixelBuffer>(platform::capture::PixelBuffer::filled(4, 4));
  peer->publish(frame, 1000);
  auto& first = *w.webrtc.factory->sources.at(0);
  EXPECT_EQ(first.frameCount(), 1u);
  EXPECT_EQ(first.frames[0].timeStampNs, 1000);

  const auto r1 = *Uuid::parse("00000000-0000-0000-0000-0000000000a1");
  const auto r2 = *Uuid::parse("00000000-0000-0000-0000-0000000000a2");
  auto offer1 = w.run(peer->replaceTrack(r1)).first;
  ASSERT_TRUE(offer1 && *offer1);
  auto& pc = w.pc();
  EXPECT_EQ(pc.setLocal->type, rtc::SdpType::offer);
  ASSERT_EQ(pc.all.size(), 2u);
  EXPECT_FALSE(pc.all[0]->stopped) << "the first transceiver is kept";
  EXPECT_EQ(pc.all[1]->direction, rtc::Direction::sendOnly);
  EXPECT_EQ(pc.all[1]->fakeSender->track->trackId(), r1.string());
  EXPECT_EQ(pc.all[1]->fakeSender->streamIds, std::vector<std::string>{"desktop-" + r1.string()});
  EXPECT_EQ(pc.all[1]->fakeSender->writes, 2);
  EXPECT_NE((*offer1)->find("a=msid:desktop-" + r1.string() + " " + r1.string()), std::string::npos);

  auto offer2 = w.run(peer->replaceTrack(r2)).first;
  ASSERT_TRUE(offer2 && *offer2);
  EXPECT_TRUE(pc.all[1]->stopped) << "later transceivers are stopped";
  ASSERT_EQ(pc.removed.size(), 2u);
  EXPECT_EQ(pc.removed[1], pc.all[1]->fakeSender);

  peer->publish(frame, 2000);
  EXPECT_EQ(first.frameCount(), 1u);
  EXPECT_EQ(w.webrtc.factory->sources.back()->frameCount(), 1u);

  pc.refuseRemove = true;
  auto refused = w.run(peer->replaceTrack(r1)).first;
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(std::get<LinkError>((*refused).error()), LinkError::incompatible);
}

TEST(DesktopPeerMedia, WebRtcColumnOfTheNativeOperations) {
  World w;
  auto peer = w.peer(Route::local);
  peer->setSendsAudio(true);
  EXPECT_FALSE(peer->sendsAudio());
  EXPECT_EQ(peer->takeQueued(), std::nullopt);
  EXPECT_EQ(peer->videoState(), std::nullopt);
  EXPECT_FALSE(peer->networkChanged());
  EXPECT_EQ(peer->mediaPath(), "WebRTC");
  EXPECT_FALSE(peer->isNative());
}

TEST(DesktopPeerChannels, SendPicksTheChannelAndRefusesWhatDoesNotFit) {
  World w;
  auto peer = w.peer(Route::local);
  auto control = w.pc().channel("control");
  auto moves = w.pc().channel("moves");

  EXPECT_TRUE(peer->send(message(moveAction())));
  EXPECT_TRUE(peer->send(message(DesktopAction::Finish{})));
  EXPECT_TRUE(peer->send(message(DesktopAction::Text{.text = "a/b"})));
  ASSERT_EQ(moves->sent.size(), 1u);
  ASSERT_EQ(control->sent.size(), 2u);
  EXPECT_TRUE(control->sent[0].isBinary);
  EXPECT_EQ(control->sentTexts()[0], json(message(DesktopAction::Finish{})));
  EXPECT_NE(control->sentTexts()[1].find("a/b"), std::string::npos) << "slashes are left unescaped";

  struct Row {
    const char* name;
    std::function<void()> setUp;
    DesktopMessage sent;
  };
  const Row refused[] = {
      {"256 KiB already waiting on the channel", [&] { control->buffered = 262144; }, message(clickAction())},
      {"channel not open", [&] { control->state = rtc::ChannelState::connecting; }, message(clickAction())},
      {"65536 bytes of JSON", [] {}, message(DesktopAction::Text{.text = std::string(65600, 'x')})},
  };
  for (const auto& row : refused) {
    control->buffered = 0;
    control->state = rtc::ChannelState::open;
    row.setUp();
    const auto before = control->sent.size();
    EXPECT_FALSE(peer->send(row.sent)) << row.name;
    EXPECT_EQ(control->sent.size(), before) << row.name << ": dropped, never queued";
  }
}

TEST(DesktopPeerChannels, ReceivePathInItsFixedOrder) {
  struct Row {
    const char* name;
    const char* channel;
    std::string bytes;
    bool binary;
    bool delivered;
  };
  const auto click = json(message(clickAction()));
  const auto move = json(message(moveAction()));
  const Row rows[] = {
      {"a click on control", "control", click, true, true},
      {"a move on moves", "moves", move, true, true},
      {"a move on control", "control", move, true, false},
      {"a click on moves", "moves", click, true, false},
      {"text buffer", "control", click, false, false},
      {"70000 bytes", "control", std::string(70000, ' ') + click, true, false},
  };
  for (const auto& row : rows) {
    World w;
    auto peer = w.peer(Route::local);
    w.pc().channel(row.channel)->inject(row.bytes, row.binary);
    EXPECT_TRUE(w.delivered.empty()) << row.name << ": delivery waits for the main actor";
    w.rt.runPending();
    EXPECT_EQ(w.delivered.size(), row.delivered ? 1u : 0u) << row.name;
    if (row.delivered) {
      EXPECT_EQ(w.delivered[0].second, std::string(row.channel) == "moves") << row.name;
    }
  }
}

TEST(DesktopPeerChannels, ObservationsOnlyOnTheOverlayRoute) {
  const std::string request = R"({"local":"100.64.0.2","remote":"100.64.0.9","requestsReply":true})";
  for (const auto route : {Route::local, Route::direct, Route::tailscale}) {
    World w;
    w.tail = {"100.64.0.1"};
    w.webrtc.factory->script = [](FakePeerConnection& pc) {
      pc.report = {
          {"T", "transport", {{"selectedCandidatePairId", std::string("P")}}},
          {"P", "candidate-pair", {{"localCandidateId", std::string("L")}, {"remoteCandidateId", std::string("R")}}},
          {"L", "local-candidate", {{"address", std::string("100.64.0.1")}, {"candidateType", std::string("host")}}},
          {"R", "remote-candidate", {{"address", std::string("100.64.0.9")}, {"candidateType", std::string("host")}}},
      };
    };
    auto peer = w.peer(route);
    auto control = w.pc().channel("control");
    control->inject(request);
    w.rt.runPending();
    EXPECT_TRUE(control->sent.empty()) << "no own observation yet, so no answer";
    if (route != Route::tailscale) continue;
    auto confirmed = w.run(peer->confirmPath(Route::tailscale)).first;
    ASSERT_TRUE(confirmed && *confirmed);
    ASSERT_EQ(control->sentTexts().size(), 1u);
    EXPECT_EQ(control->sentTexts()[0], R"({"local":"100.64.0.1","remote":"100.64.0.9","requestsReply":true})");
    control->inject(request);
    ASSERT_EQ(control->sentTexts().size(), 2u);
    EXPECT_EQ(control->sentTexts()[1], R"({"local":"100.64.0.1","remote":"100.64.0.9","requestsReply":false})")
        << "an answer never asks for one";
    control->inject(R"({"local":"100.64.0.2","remote":"100.64.0.9","requestsReply":false})");
    EXPECT_EQ(control->sentTexts().size(), 2u);
  }
}

rtc::StatisticsReport pairReport(std::string localType, std::string remoteType, std::string localAddress) {
  return {
      {"T", "transport", {{"selectedCandidatePairId", std::string("P")}, {"bytesReceived", std::int64_t{900}}}},
      {"P",
       "candidate-pair",
       {{"localCandidateId", std::string("L")},
        {"remoteCandidateId", std::string("R")},
        {"currentRoundTripTime", 0.0123}}},
      {"L", "local-candidate", {{"address", localAddress}, {"candidateType", localType}}},
      {"R", "remote-candidate", {{"ip", std::string("10.1.1.9")}, {"candidateType", remoteType}}},
  };
}

TEST(DesktopPeerPath, ConfirmPathPerRoute) {
  struct Row {
    const char* name;
    Route route;
    rtc::StatisticsReport report;
    bool confirmed;
    platform::Duration took;
    int reads;
  };
  const Row rows[] = {
      {"local: nothing read", Route::local, {}, true, 0ms, 0},
      {"direct host pair", Route::direct, pairReport("host", "srflx", "10.1.1.2"), true, 0ms, 1},
      {"direct: remote relay fails at once", Route::direct, pairReport("host", "relay", "10.1.1.2"), false, 0ms, 1},
      {"direct: local relay fails at once", Route::direct, pairReport("relay", "host", "10.1.1.2"), false, 0ms, 1},
      {"direct: overlay interface fails at once", Route::direct, pairReport("host", "host", "100.100.1.1"), false, 0ms,
       1},
      {"direct: no pair, 30 tries", Route::direct, {}, false, 4500ms, 30},
      {"overlay: no overlay pair, 30 tries", Route::tailscale, pairReport("host", "host", "10.1.1.2"), false, 4500ms,
       30},
  };
  for (const auto& row : rows) {
    World w;
    w.tail = {"100.100.1.1"};
    auto peer = w.peer(row.route);
    w.pc().report = row.report;
    auto [result, took] = w.run(peer->confirmPath(row.route));
    ASSERT_TRUE(result) << row.name;
    EXPECT_EQ(result->has_value(), row.confirmed) << row.name;
    if (!row.confirmed) {
      EXPECT_EQ(result->error(), LinkError::noRoute) << row.name;
    }
    EXPECT_EQ(took, row.took) << row.name;
    EXPECT_EQ(w.pc().statisticsCalls, row.reads) << row.name;
  }
}

TEST(DesktopPeerPath, OverlayConfirmedByThePhonesObservation) {
  World w;
  w.tail = {"100.64.0.1"};
  auto peer = w.peer(Route::tailscale);
  // Our side sees a local-network pair; only the phone sees the overlay.
  w.pc().report = pairReport("host", "host", "10.1.1.2");
  auto [result, took] = std::pair<std::optional<std::expected<void, LinkError>>, platform::Duration>{};
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> { result = co_await peer->confirmPath(Route::tailscale); }, w.rt);
  w.rt.runPending();
  w.rt.advance(600ms);
  EXPECT_FALSE(result);
  w.pc().channel("control")->inject(R"({"local":"100.64.0.7","remote":"100.64.0.1","requestsReply":false})");
  w.rt.advance(150ms);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
}

TEST(DesktopPeerPath, StatisticsIntoAReport) {
  std::optional<DesktopPeer::RateSample> sample;
  auto report = pairReport("host", "prflx", "10.1.1.2");
  // No inbound video: counts 0, fps absent, the transport's bytes.
  auto first = DesktopPeer::report(report, 10.0, sample);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->localAddress, "10.1.1.2");
  EXPECT_EQ(first->remoteAddress, "10.1.1.9") << "\"ip\" when there is no \"address\"";
  EXPECT_EQ(first->localType, "host");
  EXPECT_EQ(first->remoteType, "prflx");
  EXPECT_EQ(first->rttMS, 12);
  EXPECT_EQ(first->received, 0);
  EXPECT_EQ(first->lost, 0);
  EXPECT_EQ(first->fps, std::nullopt);
  EXPECT_EQ(first->bitrate, std::nullopt) << "the first reading gives no bit rate";
  EXPECT_EQ(first->receivedBytes, 900);
  EXPECT_FALSE(first->native);

  report.push_back({"V",
                    "inbound-rtp",
                    {{"kind", std::string("video")},
                     {"bytesReceived", std::int64_t{250000}},
                     {"packetsReceived", std::int64_t{300}},
                     {"packetsLost", std::int64_t{2}},
                     {"framesPerSecond", 29.5}}});
  auto second = DesktopPeer::report(report, 12.0, sample);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bitrate, 1000000.0);
  EXPECT_EQ(second->received, 300);
  EXPECT_EQ(second->fps, 29.5);
  std::get<std::int64_t>(report.back().values["bytesReceived"]) = 999999;
  auto soon = DesktopPeer::report(report, 12.5, sample);
  EXPECT_EQ(soon->bitrate, 1000000.0) << "under 1 s later the last rate is repeated";

  struct Bad {
    const char* name;
    std::function<void(rtc::StatisticsReport&)> change;
  };
  const Bad bad[] = {
      {"no transport", [](auto& r) { r.erase(r.begin()); }},
      {"pair id not a text", [](auto& r) { r[0].values["selectedCandidatePairId"] = std::int64_t{1}; }},
      {"no remote candidate", [](auto& r) { r.erase(r.begin() + 3); }},
  };
  for (const auto& row : bad) {
    auto changed = pairReport("host", "host", "10.1.1.2");
    row.change(changed);
    std::optional<DesktopPeer::RateSample> s;
    EXPECT_FALSE(DesktopPeer::report(changed, 1, s)) << row.name;
  }
  for (const double rtt : {std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
    auto changed = pairReport("host", "host", "10.1.1.2");
    changed[1].values["currentRoundTripTime"] = rtt;
    std::optional<DesktopPeer::RateSample> s;
    EXPECT_EQ(DesktopPeer::report(changed, 1, s)->rttMS, std::nullopt) << rtt;
  }
}

TEST(DesktopPeerState, IceStateReactions) {
  World w;
  auto peer = w.peer(Route::local);
  auto& pc = w.pc();
  pc.changeIceState(rtc::IceConnectionState::connected);
  EXPECT_TRUE(peer->isConnected());
  pc.changeIceState(rtc::IceConnectionState::disconnected);
  EXPECT_FALSE(peer->isConnected());
  w.rt.advance(1s);
  pc.changeIceState(rtc::IceConnectionState::connected);
  w.rt.advance(5s);
  EXPECT_EQ(w.ends, 0) << "recovered within 2.5 s";

  pc.changeIceState(rtc::IceConnectionState::disconnected);
  w.rt.advance(2400ms);
  EXPECT_EQ(w.ends, 0);
  w.rt.advance(200ms);
  EXPECT_EQ(w.ends, 1) << "still disconnected after 2.5 s";

  pc.changeIceState(rtc::IceConnectionState::failed);
  pc.changeIceState(rtc::IceConnectionState::closed);
  EXPECT_EQ(w.ends, 1) << "queued on the main actor";
  w.rt.runPending();
  EXPECT_EQ(w.ends, 3) << "each failed or closed state queues one";
}

TEST(DesktopPeerState, ControlStateAndClose) {
  World w;
  auto peer = w.peer(Route::local);
  auto& pc = w.pc();
  EXPECT_TRUE(peer->controlReady());
  pc.channel("control")->state = rtc::ChannelState::connecting;
  EXPECT_FALSE(peer->controlReady());
  EXPECT_EQ(peer->controlPath(), "WebRTC DataChannel");
  pc.changeIceState(rtc::IceConnectionState::connected);
  peer->close();
  EXPECT_EQ(pc.closes, 1);
  EXPECT_FALSE(peer->isConnected()) << "the closed connection still answers";
}

}  // namespace
