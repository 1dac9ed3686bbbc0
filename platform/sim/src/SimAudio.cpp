/*
 * Simulates the audio calls for tapping a process's sound, and feeds IO blocks with a tone or
 * silence from AudioWorld at the pace of the runtime's clock. A client makes a tap and an
 * aggregate device, creates an IO proc on the aggregate and starts it. Starting posts to the main
 * queue, from where tick schedules itself again and again and hands samples to the blocks through
 * cycle. Calls can be made to fail by name through failures, and the creating, starting, stopping
 * and destroying calls leave a line in calls.
 */
#include "platform/sim/SimAudio.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/runtime/SerialQueue.hpp"

namespace platform::sim {

using audio::AudioObjectID;
using audio::Status;

namespace {
// 480 frames at 48000 Hz last exactly 10 ms, so this and cycleTime must change together, along
// with the rate used in next and reported by tapFormat.
constexpr std::uint32_t cycleFrames = 480;
constexpr Duration cycleTime = std::chrono::milliseconds(10);
constexpr int maxCatchUp = 50;  // half a second
// kAudioHardwareBadObjectError ('!obj')
constexpr Status badObject = 560947818;
}  // namespace

// Returns interleaved stereo, so 480 frames give 960 floats, with the same value left and right.
// Without a tone the buffer stays zero.
std::vector<float> AudioWorld::next(std::uint32_t frames) {
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2, 0.0f);
  if (sound == Sound::tone)
    for (std::uint32_t i = 0; i < frames; ++i) {
      // Time counts from all frames played so far, which keeps the wave unbroken between calls:
      // after one call of 480 frames, the next starts at 0.01 s.
      const double t = static_cast<double>(played + i) / 48000.0;
      const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * toneHz * t));
      samples[2 * i] = samples[2 * i + 1] = v;
    }
  // Advances during silence too, so a tone switched on later starts at the phase for its place in
  // the stream, not at zero.
  played += frames;
  return samples;
}

SimAudio::SimAudio(Mac& mac, Runtime& runtime) : mac_(mac), runtime_(runtime), world_(mac.state<AudioWorld>()) {}

SimAudio::~SimAudio() = default;

// Looks up a scripted status; 0 means the call goes ahead. The entry is not used up, so the call
// keeps failing until the entry is removed. The destroy, stop and remove calls do not ask here.
Status SimAudio::failing(const std::string& call) const {
  auto it = failures.find(call);
  return it == failures.end() ? 0 : it->second;
}

Status SimAudio::translatePID(int pid, AudioObjectID& process) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("translate")) return s;
  // The Mac's own pid is accepted even when it is not among the apps.
  if (!mac_.app(pid) && pid != mac_.ownPid) return badObject;
  // The id follows from the pid: 103 becomes 10103.
  process = 10000 + static_cast<AudioObjectID>(pid);
  return 0;
}

Status SimAudio::createProcessTap(const audio::TapDescription& description, AudioObjectID& tap) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("tap")) return s;
  // Taps and aggregates draw from the same counter, so an id never stands for one of each. A
  // scripted failure returns before this point and leaves no id, record or log line.
  tap = nextObject_++;
  taps.insert(tap);
  tapDescriptions.push_back(description);
  calls.push_back("createTap " + std::to_string(tap));
  return 0;
}

Status SimAudio::destroyProcessTap(AudioObjectID tap) {
  std::lock_guard lock(mutex_);
  // Logged before the lookup, so the log shows the attempt even when the tap is unknown or already
  // destroyed.
  calls.push_back("destroyTap " + std::to_string(tap));
  return taps.erase(tap) ? 0 : badObject;
}

Status SimAudio::tapFormat(AudioObjectID tap, audio::AudioFormat& format) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("format")) return s;
  if (!taps.contains(tap)) return badObject;
  format = {.sampleRate = 48000, .channels = 2, .sampleType = audio::SampleType::float32, .interleaved = true};
  return 0;
}

Status SimAudio::defaultOutputDevice(AudioObjectID& device) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("output")) return s;
  device = world_.defaultOutput;
  return 0;
}

Status SimAudio::deviceUID(AudioObjectID device, std::string& uid) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("uid")) return s;
  // Only the outputs are searched; asking for the uid of an aggregate made here gives badObject
  // unless an output has the same id.
  for (const auto& o : world_.outputs)
    if (o.id == device) {
      uid = o.uid;
      return 0;
    }
  return badObject;
}

Status SimAudio::createAggregateDevice(const defaults::Dictionary& description, AudioObjectID& device) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("aggregate")) return s;
  device = nextObject_++;
  aggregates.insert(device);
  aggregateDescriptions.push_back(description);
  calls.push_back("createAggregate " + std::to_string(device));
  return 0;
}

Status SimAudio::destroyAggregateDevice(AudioObjectID device) {
  std::lock_guard lock(mutex_);
  calls.push_back("destroyAggregate " + std::to_string(device));
  return aggregates.erase(device) ? 0 : badObject;
}

Status SimAudio::createIOProc(AudioObjectID device, audio::IOBlock block, audio::IOProcID& proc) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("ioproc")) return s;
  // IO procs attach only to aggregates, so an ordinary output device is refused.
  if (!aggregates.contains(device)) return badObject;
  proc = nextProc_++;
  procs_.emplace(proc, Proc{device, std::move(block)});
  calls.push_back("createIOProc " + std::to_string(device));
  return 0;
}

Status SimAudio::destroyIOProc(AudioObjectID device, audio::IOProcID proc) {
  std::lock_guard lock(mutex_);
  calls.push_back("destroyIOProc " + std::to_string(device));
  return procs_.erase(proc) ? 0 : badObject;
}

Status SimAudio::startDevice(AudioObjectID device, audio::IOProcID proc) {
  std::lock_guard lock(mutex_);
  if (auto s = failing("start")) return s;
  auto it = procs_.find(proc);
  if (it == procs_.end() || it->second.device != device) return badObject;
  calls.push_back("startDevice " + std::to_string(device));
  // Starting twice succeeds, but a second chain of ticks must not begin, or the blocks would get
  // sound at double speed.
  if (it->second.running) return 0;
  it->second.running = true;
  // Each start gets a new number. After start, stop and start within 10 ms, the tick left from run
  // 1 finds run 2 here and ends, so only one chain goes on.
  const auto run = ++it->second.run;
  // The weak pointer lets the posted call do nothing once this object, and with it alive_, is
  // gone.
  runtime_.main().post([this, alive = std::weak_ptr<int>(alive_), proc, run] {
    if (alive.lock()) tick(proc, run, runtime_.now() + cycleTime);
  });
  return 0;
}

Status SimAudio::stopDevice(AudioObjectID device, audio::IOProcID proc) {
  std::lock_guard lock(mutex_);
  calls.push_back("stopDevice " + std::to_string(device));
  auto it = procs_.find(proc);
  if (it == procs_.end()) return badObject;
  // Nothing is cancelled: the tick already scheduled sees the flag and ends without scheduling
  // another.
  it->second.running = false;
  return 0;
}

void SimAudio::tick(audio::IOProcID proc, std::uint64_t run, Instant due) {
  runtime_.clock().schedule(due, [this, alive = std::weak_ptr<int>(alive_), proc, run, due] {
    if (!alive.lock()) return;
    std::lock_guard lock(mutex_);
    auto found = procs_.find(proc);
    if (found == procs_.end() || !found->second.running || found->second.run != run) return;
    // A late wake makes up the cycles it missed, as a device keeps its
    // sample rate; one that fell far behind starts afresh.
    const auto now = runtime_.now();
    // With due at 100 ms and a wake at 135 ms, the loop counts the cycles for 100, 110, 120 and
    // 130, so four are delivered and next is 140.
    auto next = due + cycleTime;
    int cycles = 1;
    for (; next <= now && cycles < maxCatchUp; ++cycles) next = next + cycleTime;
    // Still behind after 50 cycles, so the rest are dropped and the schedule restarts from now.
    if (next <= now) next = now + cycleTime;
    const auto device = found->second.device;
    // Schedules the next wake before the blocks run; if a block stops the proc, that wake finds
    // running false and ends.
    tick(proc, run, next);
    for (int i = 0; i < cycles; ++i) {
      const auto samples = world_.next(cycleFrames);
      audio::AudioBuffer buffer;
      buffer.data.emplace(samples.size() * sizeof(float));
      // The buffer was sized from the same samples, 3840 bytes for 960 floats, so the copy fits
      // exactly.
      std::memcpy(buffer.data->data(), samples.data(), buffer.data->size());
      cycle(device, {buffer});
    }
  });
}

void SimAudio::cycle(AudioObjectID device, const audio::BufferList& input) {
  // tick's callback already holds mutex_ when it calls this, so the mutex must be recursive. The
  // blocks run under it while procs_ is being walked, so a block must not destroy an IO proc.
  std::lock_guard lock(mutex_);
  for (auto& [id, proc] : procs_)
    if (proc.device == device) proc.block(input);
}

Status SimAudio::addDefaultOutputListener(SerialQueue& queue, std::function<void()> changed, audio::ListenerID& id) {
  if (auto s = failing("listener")) return s;
  id = nextListener_++;
  // The queue is kept as a plain pointer, so it must outlive the listener.
  listeners_.emplace(id, std::pair{&queue, std::move(changed)});
  return 0;
}

Status SimAudio::removeDefaultOutputListener(audio::ListenerID id) {
  std::lock_guard lock(mutex_);
  return listeners_.erase(id) ? 0 : badObject;
}

// Makes id the default, adding it to the outputs first if it is new; for a known id the uid passed
// in is ignored. Listeners are told through their own queues, even when the default stays the
// same.
void SimAudio::setDefaultOutput(AudioObjectID id, std::string uid) {
  std::lock_guard lock(mutex_);
  bool known = false;
  for (const auto& o : world_.outputs) known = known || o.id == id;
  if (!known) world_.outputs.push_back({id, std::move(uid)});
  world_.defaultOutput = id;
  for (auto& [listener, entry] : listeners_) entry.first->async(entry.second);
}

}  // namespace platform::sim
