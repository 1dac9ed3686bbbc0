// The system-audio tap on the virtual Mac's CoreAudio: what one I/O cycle
// copies, the chain it builds and tears down, a failure at each step, and the
// rebuild when the default output changes.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "brimlock/systemlog.hpp"
#include "host/capture/SystemAudioTap.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimAudio.hpp"
#include "protocol/Uuid.hpp"

namespace {

using namespace brimlock;
using namespace brimlock::host;
using namespace std::chrono_literals;
using namespace platform::audio;
using platform::defaults::Array;
using platform::defaults::Dictionary;
using platform::defaults::Value;

AudioBuffer bytes(std::size_t n, std::uint8_t fill) {
  return AudioBuffer{std::vector<std::uint8_t>(n, fill)};
}

// Two float channels interleaved make 8 bytes a frame. The planar format below has one buffer per
// channel, so 4 bytes a frame in each.
const AudioFormat tapFormat{.sampleRate = 48000, .channels = 2, .sampleType = SampleType::float32, .interleaved = true};
const AudioFormat planar{.sampleRate = 48000, .channels = 2, .sampleType = SampleType::float32, .interleaved = false};

TEST(SystemAudioTapCycle, CopiesWholeFramesOfTheCommonBuffers) {
  struct Row {
    const char* name;
    AudioFormat format;
    BufferList input;
    std::optional<std::uint32_t> frames;
    std::vector<std::uint8_t> firstBytes;  // first byte of each output buffer
  };
  // The first input buffer sets the frame count: 963 / 8 gives 120 frames with 3 bytes left over,
  // and 400 / 4 gives 100. The format sets the number of output buffers, so a surplus input is
  // ignored and a missing one stays zero. Zero channels mean zero bytes a frame, which must give
  // no result rather than a division by zero.
  const Row rows[] = {
      {"960 bytes at 8 bytes a frame", tapFormat, {bytes(960, 7)}, 120, {7}},
      {"a partial frame is left out", tapFormat, {bytes(963, 7)}, 120, {7}},
      {"less than one frame", tapFormat, {bytes(7, 7)}, std::nullopt, {}},
      {"no input buffers", tapFormat, {}, std::nullopt, {}},
      {"frames without bytes", AudioFormat{.channels = 0, .interleaved = true}, {bytes(960, 7)}, std::nullopt, {}},
      {"more input buffers than the buffer has", tapFormat, {bytes(960, 7), bytes(960, 9)}, 120, {7}},
      {"fewer input buffers", planar, {bytes(400, 7)}, 100, {7, 0}},
      {"a buffer without data is skipped", planar, {bytes(400, 7), AudioBuffer{}}, 100, {7, 0}},
  };
  for (const auto& row : rows) {
    auto out = SystemAudioTap::copyCycle(row.format, row.input);
    ASSERT_EQ(out.has_value(), row.frames.has_value()) << row.name;
    if (!out) continue;
    EXPECT_EQ(out->frameLength, *row.frames) << row.name;
    EXPECT_EQ(out->format, row.format) << row.name;
    ASSERT_EQ(out->buffers.size(), row.firstBytes.size()) << row.name;
    for (std::size_t i = 0; i < out->buffers.size(); ++i) {
      // The size is that of the whole frames, so 963 input bytes still give 120 * 8 = 960.
      EXPECT_EQ(out->buffers[i].data->size(), *row.frames * row.format.bytesPerFrame()) << row.name;
      EXPECT_EQ(out->buffers[i].data->front(), row.firstBytes[i]) << row.name;
      EXPECT_EQ(out->buffers[i].data->back(), row.firstBytes[i]) << row.name;
    }
  }
  // The shorter of a pair is copied: a short second buffer leaves the rest zero.
  auto out = SystemAudioTap::copyCycle(planar, {bytes(400, 7), bytes(100, 9)});
  ASSERT_TRUE(out);
  // The first buffer makes the cycle 100 frames, or 400 bytes per output buffer. Byte 99 is the
  // last of the 100 copied from the second input, and byte 100 is the first left at zero.
  EXPECT_EQ((*out->buffers[1].data)[99], 9);
  EXPECT_EQ((*out->buffers[1].data)[100], 0);
}

// Members are destroyed in reverse order. The tap is declared last so that it goes first, while
// the queue, mutex and list used by its callback still exist.
struct Rig {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimAudio audio{mac, rt};
  platform::SerialQueue queue{"app.brimlock.sounds"};
  std::mutex mutex;
  std::vector<PCMBufferRef> heard;
  std::unique_ptr<SystemAudioTap> tap;

  Rig() {
    // The Mac reads its time from the virtual runtime, so advancing the runtime moves both
    // together.
    mac.setClock([this] { return rt.now().sinceOrigin; });
    mac.ownPid = 500;
    tap = std::make_unique<SystemAudioTap>(audio, 500, queue, [this](PCMBufferRef b) {
      std::lock_guard lock(mutex);
      heard.push_back(std::move(b));
    });
  }
  // The owner runs the tap on its queue.
  std::optional<SystemAudioTap::Refused> start() {
    std::optional<SystemAudioTap::Refused> r;
    // The wait for the queue is what makes it right to return a result written by reference from
    // the job.
    queue.sync([&] { r = tap->start(); });
    return r;
  }
  void stop() {
    queue.sync([&] { tap->stop(); });
  }
  std::size_t heardCount() {
    // An empty job on the serial queue returns after the jobs queued before it, so buffers already
    // on their way are counted.
    queue.sync([] {});
    std::lock_guard lock(mutex);
    return heard.size();
  }
};

TEST(SystemAudioTapChain, BuildsThePrivateMutedChainAndDeliversOnTheQueue) {
  Rig rig;
  ASSERT_FALSE(rig.start());
  ASSERT_EQ(rig.audio.tapDescriptions.size(), 1u);
  const auto& d = rig.audio.tapDescriptions[0];
  EXPECT_EQ(d.muteBehavior, 2);
  EXPECT_TRUE(d.isPrivate);
  // The object id is the simulator's translation of pid 500, which the rig gives to both the Mac
  // and the tap.
  EXPECT_EQ(d.excludedProcesses, (std::vector<AudioObjectID>{10500})) << "this process is not tapped";

  ASSERT_EQ(rig.audio.aggregateDescriptions.size(), 1u);
  auto description = rig.audio.aggregateDescriptions[0];
  ASSERT_EQ(description.size(), 7u);
  EXPECT_EQ(description.at("name"), Value("Tovik System Audio"));
  EXPECT_EQ(description.at("master"), Value("BuiltInSpeakerDevice"));
  EXPECT_EQ(description.at("private"), Value(true));
  EXPECT_EQ(description.at("tapautostart"), Value(true));
  EXPECT_EQ(description.at("subdevices"), Value(Array{Dictionary{{"uid", "BuiltInSpeakerDevice"}}}));
  EXPECT_EQ(description.at("taps"), Value(Array{Dictionary{{"drift", true}, {"uid", d.uuid}}}));
  auto uid = description.at("uid").as<std::string>();
  ASSERT_TRUE(uid && protocol::Uuid::parse(*uid)) << "a fresh UUID";
  EXPECT_NE(*uid, d.uuid);

  // At 48000 Hz a cycle of 480 frames lasts 10 ms, so 30 ms give three buffers.
  rig.rt.advance(30ms);
  ASSERT_EQ(rig.heardCount(), 3u);
  EXPECT_EQ(rig.heard[0]->frameLength, 480u);
  EXPECT_NE(rig.heard[0]->floatSample(0, 10), 0.0f) << "the tone";

  rig.stop();
  const auto& calls = rig.audio.calls;
  ASSERT_GE(calls.size(), 4u);
  // Teardown order matters: the device stops before its I/O proc goes, and the aggregate goes
  // before the tap it contains. Looking at the last four calls leaves out those made while
  // building.
  EXPECT_EQ(
      std::vector(calls.end() - 4, calls.end()),
      (std::vector<std::string>{"stopDevice 101", "destroyIOProc 101", "destroyAggregate 101", "destroyTap 100"}));
  EXPECT_EQ(rig.audio.listeners(), 0u);
  rig.rt.advance(30ms);
  EXPECT_EQ(rig.heardCount(), 3u);
  rig.stop();  // twice: harmless
  EXPECT_EQ(std::vector(calls.end() - 1, calls.end()), (std::vector<std::string>{"destroyTap 100"}));
}

TEST(SystemAudioTapChain, AFailureAtEachStepLeavesNothingBehind) {
  struct Row {
    const char* call;
    SystemAudioTap::Refused expected;
  };
  // The expected step is the one the tap reports, not the call that was made to fail: a failing
  // uid lookup counts as output and a failing ioproc as read. The format, output and uid rows
  // expect status 0 although -1 is scripted.
  const Row rows[] = {
      {"tap", {"tap", -1}},     {"format", {"format", 0}},        {"output", {"output", 0}},
      {"uid", {"output", 0}},   {"aggregate", {"aggregate", -1}}, {"ioproc", {"read", -1}},
      {"start", {"start", -1}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.audio.failures[row.call] = -1;
    auto refused = rig.start();
    ASSERT_TRUE(refused) << row.call;
    EXPECT_EQ(*refused, row.expected) << row.call;
    // Whatever was built before the failing step must be taken down by start itself, since these
    // checks run before stop is called.
    EXPECT_TRUE(rig.audio.taps.empty() && rig.audio.aggregates.empty()) << row.call;
    EXPECT_EQ(rig.audio.procs(), 0u) << row.call;
    EXPECT_EQ(rig.audio.listeners(), 0u) << row.call;
    rig.stop();  // after a failed start: harmless
  }
  // Two failures are not fatal. Without a translated process id nothing is excluded, and without a
  // listener the tap runs but has no notice of a changed output.
  Rig untranslated;
  untranslated.audio.failures["translate"] = -1;
  EXPECT_FALSE(untranslated.start()) << "nothing excluded, the tap still runs";
  EXPECT_TRUE(untranslated.audio.tapDescriptions[0].excludedProcesses.empty());
  Rig unheard;
  unheard.audio.failures["listener"] = -1;
  EXPECT_FALSE(unheard.start()) << "runs without the listener";
  EXPECT_EQ(unheard.audio.listeners(), 0u);
}

TEST(SystemAudioTapChain, RebuildsOnTheNewOutputAndRetriesAfterAFailure) {
  Rig rig;
  ASSERT_FALSE(rig.start());
  // The capture begins after the first start, so the exact comparison below covers just the two
  // output changes.
  log::Capture logged;
  rig.audio.setDefaultOutput(51, "USBHeadset");
  // The rebuild runs on the tap's queue, so the test waits for that queue before looking at the
  // result.
  rig.queue.sync([] {});
  ASSERT_EQ(rig.audio.aggregateDescriptions.size(), 2u);
  EXPECT_EQ(rig.audio.aggregateDescriptions[1].at("master"), Value("USBHeadset"));
  EXPECT_EQ(rig.audio.aggregates.size(), 1u) << "the old device went first";

  rig.audio.failures["aggregate"] = -1;
  rig.audio.setDefaultOutput(52, "AirPlay");
  rig.queue.sync([] {});
  EXPECT_EQ(logged.text(), "Brimlock: the new output refused the sound tap\n");
  EXPECT_TRUE(rig.audio.aggregates.empty() && rig.audio.taps.empty());
  // The listener has to outlive a failed rebuild, because the next output change is what triggers
  // another attempt.
  EXPECT_EQ(rig.audio.listeners(), 1u) << "still listening";

  rig.audio.failures.clear();
  rig.audio.setDefaultOutput(50, "BuiltInSpeakerDevice");
  rig.queue.sync([] {});
  EXPECT_EQ(rig.audio.aggregates.size(), 1u);
  rig.rt.advance(10ms);
  // Virtual time stood still until the 10 ms just before, so the one buffer heard comes from the
  // rebuilt chain.
  EXPECT_EQ(rig.heardCount(), 1u);

  rig.stop();
  rig.audio.setDefaultOutput(51, "USBHeadset");
  rig.queue.sync([] {});
  EXPECT_TRUE(rig.audio.aggregates.empty()) << "no rebuild after stop";
}

}  // namespace
