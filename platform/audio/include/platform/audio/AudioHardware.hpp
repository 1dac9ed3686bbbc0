#pragma once
// The CoreAudio calls of the system-audio tap: translating a process id to its
// audio object, process taps, private aggregate devices built from a
// property-list description, an I/O block per device, starting and stopping
// it, and the listener for the default output device.
//
// Every call answers a CoreAudio status: 0 for success. SimAudio
// (platform/sim) plays the virtual Mac's sound (a tone or silence) through it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/defaults/Value.hpp"

namespace platform {
class SerialQueue;
}

namespace platform::audio {

using AudioObjectID = std::uint32_t;
using Status = std::int32_t;
using IOProcID = std::uint64_t;
using ListenerID = std::uint64_t;

// A stereo global tap (CATapDescription): every process but the excluded ones.
struct TapDescription {
  std::vector<AudioObjectID> excludedProcesses{};
  int muteBehavior = 0;  // 2: muted while tapped
  bool isPrivate = false;
  std::string uuid{};  // the description's UUID text
};

// The input of one I/O cycle (an AudioBufferList).
using BufferList = std::vector<AudioBuffer>;
// Runs on the device's real-time I/O thread.
using IOBlock = std::function<void(const BufferList& input)>;

class AudioHardware {
 public:
  virtual ~AudioHardware() = default;
  // The process object of a process id ('id2p').
  virtual Status translatePID(int pid, AudioObjectID& process) = 0;
  virtual Status createProcessTap(const TapDescription& description, AudioObjectID& tap) = 0;
  virtual Status destroyProcessTap(AudioObjectID tap) = 0;
  // The tap's stream format ('tfmt').
  virtual Status tapFormat(AudioObjectID tap, AudioFormat& format) = 0;
  // The default output device ('dOut') and a device's UID ('uid ').
  virtual Status defaultOutputDevice(AudioObjectID& device) = 0;
  virtual Status deviceUID(AudioObjectID device, std::string& uid) = 0;
  virtual Status createAggregateDevice(const defaults::Dictionary& description, AudioObjectID& device) = 0;
  virtual Status destroyAggregateDevice(AudioObjectID device) = 0;
  virtual Status createIOProc(AudioObjectID device, IOBlock block, IOProcID& proc) = 0;
  virtual Status destroyIOProc(AudioObjectID device, IOProcID proc) = 0;
  virtual Status startDevice(AudioObjectID device, IOProcID proc) = 0;
  virtual Status stopDevice(AudioObjectID device, IOProcID proc) = 0;
  // Calls `changed` on `queue` after every change of the default output.
  virtual Status addDefaultOutputListener(SerialQueue& queue, std::function<void()> changed, ListenerID& id) = 0;
  virtual Status removeDefaultOutputListener(ListenerID id) = 0;
};

}  // namespace platform::audio
