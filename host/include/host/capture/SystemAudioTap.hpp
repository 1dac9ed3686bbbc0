#pragma once
// The sound the Mac plays, from every process but this one, as PCM buffers:
// a muted-when-tapped private process tap read by a private aggregate device
// on the default output. The I/O block only copies each cycle into a fresh
// buffer and posts it to `queue`, where `onBuffer` receives it. When the
// default output changes, the chain is rebuilt on the new output (on
// `queue`); a rebuild that fails logs and leaves the chain down until the
// next change.
//
// The owner starts and stops the tap on `queue` too, so a teardown never
// races a rebuild.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioHardware.hpp"

namespace platform {
class SerialQueue;
}

namespace brimlock::host {

class SystemAudioTap final {
 public:
  // Which step of building the chain failed, with CoreAudio's status.
  struct Refused {
    std::string step;  // "tap", "format", "output", "aggregate", "read" or "start"
    std::int32_t status = 0;
    std::string text() const;
    friend bool operator==(const Refused&, const Refused&) = default;
  };

  static constexpr const char* deviceName = "Tovik System Audio";

  SystemAudioTap(platform::audio::AudioHardware& hardware, int ownPid, platform::SerialQueue& queue,
                 std::function<void(platform::audio::PCMBufferRef)> onBuffer);
  ~SystemAudioTap();
  SystemAudioTap(const SystemAudioTap&) = delete;
  SystemAudioTap& operator=(const SystemAudioTap&) = delete;

  // Builds the chain, then listens for output changes (without the listener
  // when it cannot be registered). A failure leaves the tap idle.
  std::optional<Refused> start();
  // Removes the listener, then tears the chain down. Harmless when idle.
  void stop();

  // One I/O cycle: a buffer of the tap's format holding the first input
  // buffer's whole frames, with the buffers copied pairwise (the shorter of
  // each pair) up to the shorter list; none when a frame has no bytes, the
  // first buffer holds less than one frame, or no buffer can be made.
  static std::optional<platform::audio::PCMBuffer> copyCycle(const platform::audio::AudioFormat& format,
                                                             const platform::audio::BufferList& input);

 private:
  struct Chain;
  std::shared_ptr<Chain> chain_;
};

}  // namespace brimlock::host
