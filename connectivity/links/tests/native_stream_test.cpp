// NativeStream over the recording media socket, fake codecs and a virtual
// encoder queue, in virtual time: sends and their kinds, the finish drain,
// the reader's rules and its end, the path report, the link sample and the
// track checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "brimlock/log.hpp"
#include "connectivity/codecs/testing/VirtualWorkQueue.hpp"
#include "connectivity/links/NativeStream.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"
#include "platform/codecs/testing/FakeCodecs.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "protocol/XText.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::LinkError;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::NativePlan;
using brimlock::connectivity::NativeStream;
using brimlock::connectivity::testing::ScriptedMediaSocket;
using brimlock::connectivity::testing::VirtualWorkQueue;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::XText;

// The session id holds digits only and the region has upper-case hex letters. The track test
// relies on those letters to tell an exact match from one in the other letter case.
const Uuid session = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const Uuid region = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");

DesktopMessage message(DesktopAction action) {
  return DesktopMessage(session, region, std::move(action));
}
const DesktopAction click = DesktopAction::Click{};
const DesktopAction move = DesktopAction::Move{.gesture = {}, .sequence = 1, .point = {0.5, 0.5}};
const DesktopAction hover = DesktopAction::Hover{};
const DesktopAction finish = DesktopAction::Finish{};

// Gives the exact text a send is compared with. The result of encoded() is dereferenced unchecked,
// so pass only messages that can be encoded.
std::string json(const DesktopMessage& m) {
  return *m.encoded();
}

// One stream with everything it is built from. The runtime and the codecs are declared before the
// stream, so they are destroyed after it; keep that order, since the stream is made with
// references to both.
struct Rig {
  platform::VirtualRuntime rt;
  platform::codecs::testing::FakeCodecs codecs;
  VirtualWorkQueue* queue = nullptr;
  std::shared_ptr<ScriptedMediaSocket> socket = std::make_shared<ScriptedMediaSocket>();
  std::shared_ptr<ScriptedMediaSocket> linkSocket = std::make_shared<ScriptedMediaSocket>();
  std::shared_ptr<NativePlan> plan;
  std::shared_ptr<NativeStream> stream;
  // Stands for the stream's owner. Only its lifetime matters, not the number: a test drops it to
  // play a peer that has gone away.
  std::shared_ptr<int> peer = std::make_shared<int>(0);
  std::vector<std::pair<DesktopMessage, bool>> delivered;
  int ends = 0;

  // With `overlay` set, the plan also carries a link over linkSocket; otherwise the link is null
  // and linkSocket stays unused.
  explicit Rig(Route route = Route::local, bool overlay = false) {
    plan = std::make_shared<NativePlan>(
        brimlock::session::NativeMedia{std::string(64, 'b'), std::nullopt, std::nullopt},
        overlay ? std::make_shared<NativeLink>(linkSocket) : nullptr, route, true, nullptr, nullptr, nullptr, rt);
    auto work = std::make_unique<VirtualWorkQueue>();
    // Taken before the move below, which leaves `work` empty. The pointer owns nothing, so it is
    // good only while the queue's new owner keeps it.
    queue = work.get();
    stream = NativeStream::make(plan, brimlock::protocol::VideoQuality::clear, std::nullopt,
                                {.runtime = rt, .codecs = codecs, .work = std::move(work)});
  }
  // Closes first and then runs the runtime dry, so a reader or close timer still under way
  // finishes while the members its callbacks write to exist.
  ~Rig() {
    stream->close();
    rt.runUntilIdle();
  }
  // The callbacks capture this Rig, so it has to stay in place for as long as the stream may call
  // them. They record only; the tests judge the counts.
  NativeStream::Receiver receiver() {
    return {.peer = peer,
            .onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(m, motion); },
            .onEnd = [this] { ++ends; }};
  }
  // Activates and then runs what that queued, so on return the reader already waits in a receive.
  // An ASSERT leaves only this function, not the calling test, which goes on to its own checks.
  void activate() {
    ASSERT_TRUE(stream->activate(socket, region, receiver()));
    rt.runPending();
  }
  std::vector<std::uint8_t> kindsSent() const {
    std::vector<std::uint8_t> kinds;
    for (const auto& [bytes, kind] : socket->sendCalls) kinds.push_back(kind);
    return kinds;
  }
};

TEST(NativeStreamSend, KindByActionAndSlashesLeftAlone) {
  struct Case {
    const char* name;
    DesktopAction action;
    std::uint8_t kind;
  };
  for (const auto& c : {Case{"click", click, 1}, Case{"move", move, 3}, Case{"hover", hover, 3},
                        Case{"text with a slash", DesktopAction::Text{.text = "a/b"}, 1}}) {
    SCOPED_TRACE(c.name);
    // A fresh Rig for each case keeps the count of send calls at one and stops one action from
    // affecting the next.
    Rig rig;
    rig.activate();
    EXPECT_TRUE(rig.stream->send(message(c.action)));
    ASSERT_EQ(rig.socket->sendCalls.size(), 1u);
    const auto& [bytes, kind] = rig.socket->sendCalls[0];
    EXPECT_EQ(kind, c.kind);
    // Compares the whole payload with the encoder's text, so a slash escaped on one side only, as
    // in "a\/b" against "a/b", would fail here.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), json(message(c.action)));
  }
}

TEST(NativeStreamSend, TheEnginesRefusalIsTheResult) {
  // The host's engine refuses kind 3, so move and hover report false.
  Rig rig;
  rig.activate();
  rig.socket->sendResult = false;
  EXPECT_FALSE(rig.stream->send(message(move)));
  // A finish that does go out makes later sends return false. The click sent after this one
  // therefore shows whether a refused finish was wrongly remembered.
  EXPECT_FALSE(rig.stream->send(message(finish)));
  rig.socket->sendResult = true;
  EXPECT_TRUE(rig.stream->send(message(click))) << "a refused finish does not drain";
}

TEST(NativeStreamSend, NothingWithoutAnActiveSocket) {
  Rig rig;
  EXPECT_FALSE(rig.stream->send(message(click)));
  rig.activate();
  rig.stream->close();
  EXPECT_FALSE(rig.stream->send(message(click)));
  // Both refusals come from the stream itself: the socket saw no call, neither before activation
  // nor after the close.
  EXPECT_TRUE(rig.socket->sendCalls.empty());
}

TEST(NativeStreamClose, AFinishSentDrainsThenClosesAfterThreeTenths) {
  Rig rig;
  rig.activate();
  ASSERT_TRUE(rig.stream->send(message(finish)));
  EXPECT_FALSE(rig.stream->send(message(click)));
  EXPECT_FALSE(rig.stream->send(message(finish)));
  EXPECT_EQ(rig.socket->sendCalls.size(), 1u) << "nothing after the finish";

  rig.stream->close();
  // Runs what close() queued before the clock moves, so the wait counts from here: 299 ms leaves
  // the socket open, and 1 ms more makes the 300.
  rig.rt.runPending();
  rig.rt.advance(299ms);
  EXPECT_EQ(rig.socket->closes(), 0) << "the finish may still be leaving";
  rig.rt.advance(1ms);
  EXPECT_EQ(rig.socket->closes(), 1);
  EXPECT_EQ(rig.ends, 0) << "a stream the host closed never calls onEnd";
}

TEST(NativeStreamClose, TwiceClosesOnceAndTheReaderStaysQuiet) {
  Rig rig;
  rig.activate();
  // The reader must really be waiting at this point, or the later check that it ended would prove
  // nothing.
  ASSERT_TRUE(rig.socket->receiving());
  rig.stream->close();
  rig.stream->close();
  rig.rt.runUntilIdle();
  EXPECT_EQ(rig.socket->closes(), 1);
  EXPECT_EQ(rig.ends, 0);
  EXPECT_FALSE(rig.socket->receiving()) << "the reader ended with the socket";
  EXPECT_FALSE(rig.stream->isActive());
}

TEST(NativeStreamClose, BeforeActivationClosesTheOverlayLinkAndActivationFails) {
  Rig rig(Route::tailscale, true);
  rig.stream->close();
  // Checked without running the runtime, so the overlay link has to be closed within close()
  // itself, not by a queued task.
  EXPECT_EQ(rig.linkSocket->closes(), 1);
  // The socket was never part of the stream, yet a refused activation still has to close it,
  // because the caller hands it over with the call.
  const auto result = rig.stream->activate(rig.socket, region, rig.receiver());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LinkError::closed);
  EXPECT_EQ(rig.socket->closes(), 1) << "the new socket is closed";
  EXPECT_EQ(std::ranges::count(rig.socket->calls, "start"), 0);
}

TEST(NativeStreamActivate, StartsTheSocketAndReadsOnceActiveOnly) {
  Rig rig;
  rig.activate();
  EXPECT_EQ(std::ranges::count(rig.socket->calls, "start"), 1);
  ASSERT_FALSE(rig.socket->receiveCalls.empty());
  EXPECT_FALSE(std::get<0>(rig.socket->receiveCalls[0])) << "not a bootstrap receive";

  // A second activation is refused with the same error as one after a close. Only the newcomer is
  // closed, and the running socket must not notice.
  auto second = std::make_shared<ScriptedMediaSocket>();
  const auto again = rig.stream->activate(second, region, rig.receiver());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), LinkError::closed);
  EXPECT_EQ(second->closes(), 1);
  EXPECT_EQ(rig.socket->closes(), 0) << "the first socket stays";
}

TEST(NativeStreamReader, MessagesKindsAndCounters) {
  Rig rig;
  rig.activate();
  // A click whose session is 36 characters but no UUID.
  std::string badSession = json(message(click));
  const auto at = badSession.find(session.string());
  ASSERT_NE(at, std::string::npos);
  // Swaps the last digit for a Z and keeps the length at 36, so a check of the length alone would
  // let this frame through.
  badSession.replace(at, 36, "11111111-2222-3333-4444-55555555555Z");
  struct Frame {
    std::uint8_t kind;
    std::string bytes;
  };
  // Eight frames, of which only the first two reach the receiver. The other six must neither be
  // delivered nor stop the reader, and the order matters because the checks below index the
  // deliveries.
  const std::vector<Frame> frames = {
      {1, json(message(click))},   // delivered, not motion
      {3, json(message(move))},    // delivered on the motion lane
      {3, json(message(click))},   // a click off its lane: dropped
      {1, json(message(move))},    // a move off its lane: dropped
      {1, badSession},             // no UUID: ignored
      {1, "{"},                    // undecodable: ignored
      {4, "sound"},                // audio: counted only
      {2, std::string(20, '\0')},  // video: counted
  };
  std::int64_t bytes = 0;
  for (const auto& f : frames) {
    rig.socket->push(f.kind, f.bytes);
    bytes += static_cast<std::int64_t>(f.bytes.size());
    // Runs the reader after each push, so each frame is handled before the next one arrives.
    rig.rt.runPending();
  }
  ASSERT_EQ(rig.delivered.size(), 2u);
  EXPECT_EQ(json(rig.delivered[0].first), json(message(click)));
  EXPECT_FALSE(rig.delivered[0].second);
  EXPECT_EQ(json(rig.delivered[1].first), json(message(move)));
  EXPECT_TRUE(rig.delivered[1].second);
  const auto report = rig.stream->selectedPath();
  ASSERT_TRUE(report);
  // The counters take in frames that were dropped or ignored as well: all 8 count, with the sum of
  // their payload sizes.
  EXPECT_EQ(report->received, static_cast<std::int64_t>(frames.size()));
  EXPECT_EQ(report->receivedBytes, bytes);
  EXPECT_TRUE(rig.socket->receiving()) << "still reading";
}

TEST(NativeStreamReader, AFrameAfterThePeerWentEndsTheReader) {
  Rig rig;
  rig.activate();
  // Dropping the owner alone does not wake a reader that is waiting. The click pushed next does,
  // and the reader then finds the owner gone, delivers nothing and stops.
  rig.peer.reset();
  rig.socket->push(1, json(message(click)));
  rig.rt.runPending();
  EXPECT_TRUE(rig.delivered.empty());
  EXPECT_FALSE(rig.socket->receiving());
}

TEST(NativeStreamReader, TheMediaSessionsEndIsLoggedClosesAndCallsOnEndOnce) {
  std::vector<std::string> lines;
  // The sink holds `lines` by reference, so it has to be removed before the vector goes out of
  // scope. The inner block ends the Rig first, which puts anything logged during its teardown in
  // the list too.
  brimlock::log::setSink(
      [&lines](brimlock::log::Level, std::string_view target, std::string_view text) {
        lines.push_back(std::string(target) + ": " + std::string(text));
      },
      brimlock::log::Level::info);
  {
    Rig rig;
    rig.activate();
    rig.socket->push(2, std::string(16, '\0'));
    rig.socket->push(1, json(message(click)));
    // An empty push plays the end of the media session. It is no packet itself, so the log line
    // counts 2: the video frame and the click.
    rig.socket->push(std::nullopt);
    rig.rt.runUntilIdle();
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.socket->closes(), 1);
    EXPECT_FALSE(rig.stream->isActive());
    // A close after the stream has ended by itself must not report the end again.
    rig.stream->close();
    rig.rt.runUntilIdle();
    EXPECT_EQ(rig.ends, 1);
  }
  brimlock::log::setSink({});
  // Compares the whole list, so a second line at info level or above would fail the test just as a
  // wrong count would.
  EXPECT_EQ(lines, std::vector<std::string>{"Brimlock: native media ended after 2 packets"});
}

TEST(NativeStreamReport, PathTitles) {
  struct Case {
    const char* name;
    std::uint8_t code;
    Route route;
    bool tcp;
    std::string title;
  };
  // The title depends on the path code and the route together: code 4 reads DERP on the overlay
  // route and as a plain relay elsewhere. TCP adds a suffix, and code 5, which has no title of its
  // own, falls back to the route's.
  for (const auto& c : {
           Case{"the overlay relay on the TCP fallback", 4, Route::tailscale, true, "DERP · TCP"},
           Case{"a relay off the overlay route", 4, Route::direct, false, XText::text("中继")},
           Case{"direct", 0, Route::direct, false, XText::text("直连")},
           Case{"local network", 1, Route::local, false, XText::text("局域网")},
           Case{"punched over TCP", 2, Route::direct, true, XText::text("ICE 直连") + " · TCP"},
           Case{"peer relay", 3, Route::tailscale, false, XText::text("节点中继")},
           Case{"unknown: the route's title", 5, Route::tailscale, false, Route(Route::tailscale).title()},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig(c.route);
    rig.socket->pathCodeResult = c.code;
    rig.socket->onTcpResult = c.tcp;
    rig.socket->rttMsResult = 23;
    EXPECT_FALSE(rig.stream->selectedPath()) << "no report before activation";
    rig.activate();
    const auto report = rig.stream->selectedPath();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->remoteType, c.title);
    EXPECT_EQ(report->localType, "HEVC");
    EXPECT_TRUE(report->native);
    EXPECT_EQ(report->rttMS, 23);
    EXPECT_EQ(report->lost, 0);
    // These are optionals, so the test is that none is set, not that their values are zero.
    EXPECT_FALSE(report->localAddress || report->remoteAddress || report->decodeMS);
  }
}

TEST(NativeStreamReport, RatesAppearASecondAfterTheFirstSample) {
  Rig rig;
  rig.activate();
  // The first report sets the starting point for the rates, so it can't contain any yet.
  auto first = rig.stream->selectedPath();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->fps || first->renderedFPS || first->bitrate);
  for (int i = 0; i < 30; ++i) rig.socket->push(2, std::string(100, '\0'));
  rig.rt.runPending();
  // The rates follow the work queue's clock, not the runtime's, so this is the clock to move.
  rig.queue->advance(0.5);
  EXPECT_FALSE(rig.stream->selectedPath()->fps) << "under a second: the old rates";
  rig.queue->advance(0.5);
  // A full second has now passed since the first report. The read at half a second must not have
  // restarted the interval, or the rates would still be missing.
  const auto later = rig.stream->selectedPath();
  ASSERT_TRUE(later->fps && later->bitrate && later->renderedFPS);
  EXPECT_DOUBLE_EQ(*later->fps, 30);
  // 30 frames of 100 bytes in one second are 3000 bytes, or 24000 bits a second.
  EXPECT_DOUBLE_EQ(*later->bitrate, 30 * 100 * 8);
  EXPECT_DOUBLE_EQ(*later->renderedFPS, 0);
}

TEST(NativeStreamLink, SamplesCountOnlyNewBytes) {
  Rig rig;
  EXPECT_FALSE(rig.stream->takeLink());
  rig.activate();
  // The socket reports an unsigned 64-bit number and the sample holds a signed one. The largest
  // value must be capped at the signed maximum, not wrap to a negative capacity.
  rig.socket->capacityKbpsResult = std::numeric_limits<std::uint64_t>::max();
  rig.socket->push(2, std::string(40, '\0'));
  rig.rt.runPending();
  EXPECT_EQ(rig.stream->takeLink(),
            (brimlock::protocol::LinkSample{.bytes = 40, .capacity = std::numeric_limits<std::int64_t>::max()}));
  // Taking a sample moves the mark: the 40 bytes went with the first one, so with no new frame the
  // second has 0.
  EXPECT_EQ(rig.stream->takeLink()->bytes, 0);
}

TEST(NativeStreamTrack, NamesAndAnswers) {
  Rig rig;
  EXPECT_EQ(rig.stream->accept("hevc/2/00112233-4455-6677-8899-AABBCCDDEEFF").error(), LinkError::invalid)
      << "no region yet";
  rig.activate();
  EXPECT_TRUE(rig.stream->accept("hevc/2/00112233-4455-6677-8899-AABBCCDDEEFF"));
  // The same id in lower case is refused, so the name has to match the text exactly and not just
  // parse to an equal id.
  EXPECT_EQ(rig.stream->accept("hevc/2/00112233-4455-6677-8899-aabbccddeeff").error(), LinkError::invalid);
  const auto other = *Uuid::parse("99999999-8888-7777-6666-555555555555");
  // The track name is built from the new region, and from then on accept() answers for that name.
  EXPECT_EQ(rig.stream->replaceTrack(other), "hevc/2/99999999-8888-7777-6666-555555555555");
  EXPECT_TRUE(rig.stream->accept("hevc/2/99999999-8888-7777-6666-555555555555"));
}

TEST(NativeStreamMedia, VideoGoesToTheEncoderOnlyOnceActive) {
  Rig rig;
  const auto frame =
      std::make_shared<const platform::capture::PixelBuffer>(platform::capture::PixelBuffer::filled(64, 32));
  rig.stream->publish(frame, rig.queue->hostNanos());
  rig.queue->run();
  // Not even an encoder session was opened, so the early frame was dropped before any codec work.
  EXPECT_TRUE(rig.codecs.sessions.empty()) << "dropped before activation";
  rig.activate();
  rig.stream->publish(frame, rig.queue->hostNanos());
  rig.queue->run();
  ASSERT_EQ(rig.codecs.sessions.size(), 1u);
  // One encode, not two: the frame published before activation was not kept for later.
  EXPECT_EQ(rig.codecs.sessions[0]->encodes.size(), 1u);
}

TEST(NativeStreamMedia, SoundGoesAsKindFourWhileSent) {
  Rig rig;
  rig.activate();
  auto pcm = *platform::audio::PCMBuffer::make(brimlock::connectivity::AudioEncoder::workingFormat(), 480);
  // Making the buffer only reserves room for 480 frames; the length says how many of them hold
  // sound.
  pcm.frameLength = 480;
  // Each of the two channels has its own buffer of 4-byte floats, so sample i starts at byte i *
  // 4.
  for (std::uint32_t c = 0; c < 2; ++c)
    for (std::uint32_t i = 0; i < 480; ++i) {
      const float v = 0.25f;
      std::memcpy(pcm.buffers[c].data->data() + i * 4, &v, 4);
    }
  const auto buffer = std::make_shared<const platform::audio::PCMBuffer>(std::move(pcm));
  rig.stream->publishAudio(buffer);
  EXPECT_TRUE(rig.socket->sendCalls.empty()) << "sound is off by default";
  rig.stream->setSendsAudio(true);
  rig.stream->publishAudio(buffer);
  // Exactly one packet: the buffer published while sound was off is gone, not queued until the
  // switch.
  EXPECT_EQ(rig.kindsSent(), std::vector<std::uint8_t>{4});
}

}  // namespace
