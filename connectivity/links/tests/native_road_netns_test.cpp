// The native road end to end through the real engine: a phone dials the
// Mac's standing direct port, the host's plan rides on the link that gave,
// and the virtual Mac's capture goes out as HEVC (kind 2) and AAC-ELD
// (kind 4) that the phone's decoders turn back into the picture and the tone;
// messages go both ways, and the stream ends once, with its log line, when
// the host's engine refuses a frame or the phone closes.
//
// The standing port is fixed (49542 on every address), so each test runs in
// a namespace of its own: the test thread enters it before any thread starts,
// and every thread and socket of the test lives there. Waits for the engine's
// threads are real; the host's own timers run in virtual time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "brimlock/log.hpp"
#include "connectivity/codecs/AudioEncoder.hpp"
#include "connectivity/codecs/VideoRecords.hpp"
#include "connectivity/codecs/testing/Tones.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "connectivity/links/NativeLink.hpp"
#include "connectivity/links/NativePlan.hpp"
#include "connectivity/sim/SimEmbeddedNetwork.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/FrameRenderer.hpp"
#include "platform/sim/SimScreenCapture.hpp"
#include "platform/webrtc/testing/FakeWebRtc.hpp"
#include "testing/NetnsPair.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::AudioDecoder;
using brimlock::connectivity::DesktopPeer;
using brimlock::connectivity::HEVCDecoder;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::NativePlan;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::session::NativeMedia;
using brimlock::testing::Actor;
using brimlock::testing::Detached;
using brimlock::testing::NetnsPair;
using Bytes = std::vector<std::uint8_t>;

const Uuid session = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const Uuid region = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
std::string json(DesktopAction action) {
  return *DesktopMessage(session, region, std::move(action)).encoded();
}

// The capture's frames and sounds into the peer, as the host wires them.
struct CaptureOutput final : platform::capture::StreamOutput {
  std::shared_ptr<DesktopPeer> peer;
  void didOutputSampleBuffer(platform::capture::Stream&, const platform::capture::SampleBufferRef& sample,
                             platform::capture::OutputType type) override {
    if (type == platform::capture::OutputType::screen) {
      peer->publish(sample->imageBuffer, std::int64_t(sample->presentationSeconds * 1e9));
    } else {
      peer->publishAudio(*sample);
    }
  }
};

// The phone's end: every frame it receives, decoded as it comes.
struct Phone {
  std::shared_ptr<BrimlockEngine::MediaSocket> socket;
  HEVCDecoder video;
  AudioDecoder audio;
  std::vector<std::uint8_t> kinds;
  std::vector<std::string> messages;
  int pictures = 0;
  platform::capture::PixelBufferRef last;
  std::vector<float> sound;  // the right channel
  bool ended = false;

  void take(const BrimlockEngine::MediaFrame& frame) {
    kinds.push_back(frame.kind);
    if (frame.kind == 2) {
      auto got = video.decode(frame.bytes, region);
      if (got.status == HEVCDecoder::Status::picture) {
        ++pictures;
        last = got.output.image;
      }
    } else if (frame.kind == 4) {
      if (auto pcm = audio.decode(frame.bytes))
        for (std::uint32_t i = 0; i < pcm->frameLength; ++i) sound.push_back(pcm->floatSample(1, i));
    } else if (frame.kind == 1) {
      messages.emplace_back(frame.bytes.begin(), frame.bytes.end());
    }
  }
  static Detached read(Phone* phone) {
    auto socket = phone->socket;
    while (auto frame = co_await socket->receive(false)) phone->take(*frame);
    phone->ended = true;
  }
};

struct NativeRoad : ::testing::Test {
  std::unique_ptr<NetnsPair> pair;
  int home = -1;
  std::unique_ptr<platform::VirtualRuntime> rt;
  std::unique_ptr<Actor> general;
  platform::webrtc::testing::FakeWebRtc webrtc;
  brimlock::connectivity::sim::SimEmbeddedNetwork network;
  std::shared_ptr<BrimlockEngine::MediaIdentity> phoneKey;
  std::shared_ptr<BrimlockEngine::DirectListener> listener;
  std::shared_ptr<DesktopPeer> peer;
  int ends = 0;
  std::vector<std::pair<std::string, bool>> delivered;
  Phone phone;
  platform::sim::Mac mac;
  std::shared_ptr<platform::sim::SimStream> capture;
  std::shared_ptr<CaptureOutput> output = std::make_shared<CaptureOutput>();
  std::unique_ptr<platform::SerialQueue> frames, sounds;
  std::vector<std::string> logged;

  void SetUp() override {
    if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
    pair = std::make_unique<NetnsPair>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(pair->ok());
    home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inside = pair->in_a([] { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); });
    ASSERT_GE(inside, 0);
    ASSERT_EQ(setns(inside, CLONE_NEWNET), 0);
    close(inside);

    rt = std::make_unique<platform::VirtualRuntime>();
    general = std::make_unique<Actor>();
    BrimlockEngine::installAsyncExecutor({[this](std::function<void()> w) { general->post(std::move(w)); },
                                          [this](std::function<void()> w) { rt->main().post(std::move(w)); }});
    brimlock::log::setSink(
        [this](brimlock::log::Level, std::string_view target, std::string_view text) {
          std::lock_guard guard(logLock);
          logged.push_back(std::string(target) + ": " + std::string(text));
        },
        brimlock::log::Level::info);
    network.identity = *BrimlockEngine::newMediaIdentity();
    phoneKey = *BrimlockEngine::newMediaIdentity();

    mac.desktop = {20, 40, 90};
    mac.displays = {{.id = 1, .bounds = {0, 0, 640, 360}, .mode = platform::sim::DisplayMode{640, 360}}};
    mac.mainDisplay = 1;
    mac.windows = {
        {.number = 1, .ownerPid = 10, .name = "Red", .frame = {40, 40, 160, 100}, .fill = {220, 30, 30}},
        {.number = 2, .ownerPid = 11, .name = "Green", .frame = {320, 160, 240, 140}, .fill = {40, 200, 60}},
    };
  }

  void TearDown() override {
    release();
    if (phone.socket) phone.socket->close();
    if (listener) listener->close();
    if (rt) {
      rt->runUntil([&] { return !phone.socket || phone.ended; }, 5s);
      rt->runUntilIdle();
    }
    listener.reset();
    phone.socket.reset();
    brimlock::log::setSink({});
    general.reset();
    if (home >= 0) {
      setns(home, CLONE_NEWNET);
      close(home);
    }
  }

  std::mutex logLock;
  std::vector<std::string> lines() {
    std::lock_guard guard(logLock);
    return logged;
  }

  template <class T>
  std::optional<T> live(BrimlockEngine::EngineAwaitable<T> call, std::chrono::milliseconds limit = 20s) {
    auto out = std::make_shared<std::optional<T>>();
    [](BrimlockEngine::EngineAwaitable<T> c, std::shared_ptr<std::optional<T>> o) -> Detached {
      o->emplace(co_await c);
    }(std::move(call), out);
    rt->runUntil([&] { return out->has_value(); }, limit);
    return *out;
  }
  template <class T>
  std::optional<T> live(QCoro::Task<T> task, std::chrono::milliseconds limit = 20s) {
    std::optional<T> result;
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
    platform::Task::start(
        [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
        *rt);
    rt->runUntil([&] { return result.has_value(); }, limit);
    return result;
  }

  // The phone dials the standing port; the host's plan rides on the link
  // the listener handed over; the peer is activated and the capture runs.
  void connect() {
    auto bound = live(BrimlockEngine::bindDirectListener(network.identity, {phoneKey->pin()}));
    ASSERT_TRUE(bound && *bound);
    listener = **bound;
    auto accepted = std::make_shared<std::optional<std::optional<std::shared_ptr<BrimlockEngine::MediaSocket>>>>();
    [](BrimlockEngine::EngineAwaitable<std::optional<std::shared_ptr<BrimlockEngine::MediaSocket>>> c,
       auto out) -> Detached { out->emplace(co_await c); }(listener->accept(), accepted);
    auto dialed =
        live(BrimlockEngine::dialDirectMedia(phoneKey, network.identity->pin(), {pair->local_a + ":49542"}, 10000));
    ASSERT_TRUE(dialed && *dialed) << "the phone's dial";
    phone.socket = **dialed;
    rt->runUntil([&] { return accepted->has_value(); }, 10s);
    ASSERT_TRUE(accepted->has_value() && **accepted) << "the host's accept";
    auto link = std::make_shared<NativeLink>(***accepted);
    EXPECT_EQ(link->pin(), phoneKey->pin());
    EXPECT_EQ(phone.socket->remotePin(), network.identity->pin());

    const NativeMedia phoneMedia{phoneKey->pin(), std::nullopt, std::nullopt};
    auto plan = live(NativePlan::prepare(Route::local, network, link, phoneMedia, NativePlan::Environment{*rt}));
    ASSERT_TRUE(plan && *plan);
    ASSERT_EQ((**plan)->overlay(), link);
    peer = DesktopPeer::makeNative(**plan, brimlock::protocol::VideoQuality::clear, std::nullopt, [this] { ++ends; },
                                   {.webrtc = webrtc, .runtime = *rt}, {.runtime = *rt});
    peer->onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(*m.encoded(), motion); };
    auto activated = live(peer->activate(phoneMedia, region));
    ASSERT_TRUE(activated && *activated);
    peer->setSendsAudio(true);
    Phone::read(&phone);

    frames = std::make_unique<platform::SerialQueue>("frames");
    sounds = std::make_unique<platform::SerialQueue>("sounds");
    output->peer = peer;
    capture = std::make_shared<platform::sim::SimStream>(
        mac, *rt, platform::capture::ContentFilter{.display = 1},
        platform::capture::StreamConfiguration{
            .width = 640, .height = 360, .minimumFrameInterval = {1, 60}, .capturesAudio = true},
        std::weak_ptr<platform::capture::StreamDelegate>{});
    ASSERT_FALSE(capture->addStreamOutput(output, platform::capture::OutputType::screen, *frames));
    ASSERT_FALSE(capture->addStreamOutput(output, platform::capture::OutputType::audio, *sounds));
    capture->startCapture([](std::optional<platform::capture::Error>) {});
    rt->runPending();
  }

  // One frame interval of the capture at a time, each waited for at the phone.
  void stream(int count) {
    for (int i = 0; i < count; ++i) {
      mac.windows[0].frame.x += 2;
      const auto before = phone.kinds.size();
      rt->advance(platform::seconds(1.0 / 60));
      rt->runUntil([&] { return phone.kinds.size() > before; }, 2s);
    }
    rt->runUntil([&] { return false; }, 200ms);  // what is still on its way
  }

  // What the host lets go when a session has ended: the capture, the peer
  // and with it the plan, its link and the socket.
  void release() {
    if (capture) capture->fail({});
    frames.reset();
    sounds.reset();
    output->peer.reset();
    if (peer) peer->close();
    peer.reset();
  }

  void expectOneEnd() {
    rt->runUntil([&] { return ends > 0; }, 20s);
    rt->runUntil([] { return false; }, 300ms);  // room for a second call, which must not come
    EXPECT_EQ(ends, 1);
    const auto all = lines();
    ASSERT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) {
                              return l.starts_with("Brimlock: native media ended after ") && l.ends_with(" packets");
                            }),
              1);
    EXPECT_FALSE(peer->isConnected());
  }
};

TEST_F(NativeRoad, PicturesSoundAndMessagesCrossAndARefusedFrameEndsTheStreamOnce) {
  connect();
  if (HasFatalFailure()) return;
  stream(90);

  // The picture: the preset's size, the windows where and as the Mac shows them.
  EXPECT_GE(phone.pictures, 30);
  EXPECT_FALSE(phone.video.needSync);
  ASSERT_TRUE(phone.last);
  EXPECT_EQ(phone.last->width, 640);
  EXPECT_EQ(phone.last->height, 360);
  struct Spot {
    const char* name;
    int x, y;
    platform::sim::Colour colour;
  };
  for (const Spot& spot : {Spot{"green window", 440, 230, {40, 200, 60}}, Spot{"desktop", 600, 20, {20, 40, 90}}}) {
    const auto want = platform::sim::toVideoRange(spot.colour);
    const auto* c = phone.last->chroma.data() + (spot.y / 2) * 640 + (spot.x / 2) * 2;
    EXPECT_NEAR(phone.last->luma[std::size_t(spot.y) * 640 + std::size_t(spot.x)], want.y, 8) << spot.name;
    EXPECT_NEAR(c[0], want.cb, 8) << spot.name;
    EXPECT_NEAR(c[1], want.cr, 8) << spot.name;
  }
  // The sound: the Mac's 1000 Hz tone.
  ASSERT_GT(phone.sound.size(), 24000u);
  EXPECT_GT(brimlock::connectivity::testing::toneShare(std::vector<float>(phone.sound.end() - 12000, phone.sound.end()),
                                                       1000),
            0.9);

  // Messages both ways: the host's as kind 1; the phone's click and move
  // reach the host's handler, the move as motion.
  ASSERT_TRUE(peer->send(DesktopMessage(session, region, DesktopAction::HostDelay{{12}})));
  ASSERT_TRUE(phone.socket->send(bytesOf(json(DesktopAction::Click{})), 1));
  ASSERT_TRUE(
      phone.socket->send(bytesOf(json(DesktopAction::Move{.gesture = {}, .sequence = 1, .point = {0.25, 0.75}})), 3));
  rt->runUntil([&] { return delivered.size() >= 2 && !phone.messages.empty(); }, 10s);
  EXPECT_EQ(phone.messages, std::vector<std::string>{json(DesktopAction::HostDelay{{12}})});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], std::make_pair(json(DesktopAction::Click{}), false));
  EXPECT_EQ(delivered[1].second, true);
  EXPECT_EQ(ends, 0);

  // Raw control bytes are no message the host's engine hands over.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(phone.socket->send(bytesOf("abc"), 0));
  rt->runUntil([&] { return ends > 0; }, 10s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("brimlock media: refused Control frame of 3 bytes: "), std::string::npos) << err;
  expectOneEnd();
  // Once the host lets the ended session go, the phone's reading ends too.
  release();
  rt->runUntil([&] { return phone.ended; }, 15s);
  EXPECT_TRUE(phone.ended);
}

TEST_F(NativeRoad, ThePhonesCloseEndsTheStreamOnce) {
  connect();
  if (HasFatalFailure()) return;
  stream(10);
  EXPECT_GT(phone.pictures, 0);
  // The phone closes and lets its socket go (its reader holds the last copy
  // until its receive ends).
  phone.socket->close();
  phone.socket.reset();
  rt->runUntil([&] { return phone.ended; }, 5s);
  ASSERT_TRUE(phone.ended);
  expectOneEnd();
  release();
  rt->runPending();
  EXPECT_EQ(ends, 1) << "a stream that has ended does not end again when the host closes it";
}

}  // namespace
