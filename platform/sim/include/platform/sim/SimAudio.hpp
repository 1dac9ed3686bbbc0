#pragma once
// The virtual Mac's sound and CoreAudio: output devices, the default output,
// and what the Mac plays (a tone or silence). A started aggregate device runs
// its I/O block every 10 ms on the runtime's clock with 480 frames of the
// tap's format (interleaved float stereo at 48 kHz); tests run cycles of
// their own with cycle(). Failures are scripted per call. The calls may come
// from any thread (the tap runs on its owner's queue); the cycles run on the
// main actor.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/AudioHardware.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

struct AudioWorld {
  enum class Sound { silence, tone };
  Sound sound = Sound::tone;
  double toneHz = 1000;
  float amplitude = 0.25f;
  struct Output {
    audio::AudioObjectID id = 0;
    std::string uid{};
  };
  std::vector<Output> outputs{{50, "BuiltInSpeakerDevice"}};
  audio::AudioObjectID defaultOutput = 50;
  std::uint64_t played = 0;  // frames produced so far (the tone's phase)

  // The next `frames` frames of what the Mac plays, interleaved stereo.
  std::vector<float> next(std::uint32_t frames);
};

class SimAudio final : public audio::AudioHardware {
 public:
  SimAudio(Mac& mac, Runtime& runtime);
  ~SimAudio() override;

  audio::Status translatePID(int pid, audio::AudioObjectID& process) override;
  audio::Status createProcessTap(const audio::TapDescription& description, audio::AudioObjectID& tap) override;
  audio::Status destroyProcessTap(audio::AudioObjectID tap) override;
  audio::Status tapFormat(audio::AudioObjectID tap, audio::AudioFormat& format) override;
  audio::Status defaultOutputDevice(audio::AudioObjectID& device) override;
  audio::Status deviceUID(audio::AudioObjectID device, std::string& uid) override;
  audio::Status createAggregateDevice(const defaults::Dictionary& description, audio::AudioObjectID& device) override;
  audio::Status destroyAggregateDevice(audio::AudioObjectID device) override;
  audio::Status createIOProc(audio::AudioObjectID device, audio::IOBlock block, audio::IOProcID& proc) override;
  audio::Status destroyIOProc(audio::AudioObjectID device, audio::IOProcID proc) override;
  audio::Status startDevice(audio::AudioObjectID device, audio::IOProcID proc) override;
  audio::Status stopDevice(audio::AudioObjectID device, audio::IOProcID proc) override;
  audio::Status addDefaultOutputListener(SerialQueue& queue, std::function<void()> changed,
                                         audio::ListenerID& id) override;
  audio::Status removeDefaultOutputListener(audio::ListenerID id) override;

  // Runs the I/O blocks of `device` with this input.
  void cycle(audio::AudioObjectID device, const audio::BufferList& input);
  // Makes another output the default one (adding it when new) and tells the listeners.
  void setDefaultOutput(audio::AudioObjectID id, std::string uid);

  // A call named here answers its status: "translate", "tap", "format",
  // "output", "uid", "aggregate", "ioproc", "start", "listener".
  std::map<std::string, audio::Status> failures;
  // What was asked, in order ("createTap 1", "stopDevice 2", ...).
  std::vector<std::string> calls;
  std::vector<audio::TapDescription> tapDescriptions;
  std::vector<defaults::Dictionary> aggregateDescriptions;
  std::set<audio::AudioObjectID> taps, aggregates;
  std::size_t procs() const {
    std::lock_guard lock(mutex_);
    return procs_.size();
  }
  std::size_t listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }

 private:
  struct Proc {
    audio::AudioObjectID device;
    audio::IOBlock block;
    bool running = false;
    std::uint64_t run = 0;  // which start the scheduled cycles belong to
  };
  audio::Status failing(const std::string& call) const;
  // Schedules the next cycle of a started device; call on the main actor.
  void tick(audio::IOProcID proc, std::uint64_t run, Instant due);

  // The tap calls in from its queue while the clock runs cycles on the main actor.
  mutable std::recursive_mutex mutex_;
  Mac& mac_;
  Runtime& runtime_;
  AudioWorld& world_;
  audio::AudioObjectID nextObject_ = 100;
  audio::IOProcID nextProc_ = 1;
  audio::ListenerID nextListener_ = 1;
  std::map<audio::IOProcID, Proc> procs_;
  std::map<audio::ListenerID, std::pair<SerialQueue*, std::function<void()>>> listeners_;
  // Scheduled cycles hold it weakly, so none outlives this object.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform::sim
