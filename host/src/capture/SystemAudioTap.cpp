/*
 * Captures the sound other processes play, using a Core Audio process tap read through a private
 * aggregate device, and delivers it as PCM buffers on a serial queue. Starting builds the whole
 * chain and then listens for a new default output, upon which the chain is torn down and built
 * again. The chain is shared so that the listener can hold it weakly, and its teardown copes with
 * a chain that is half built.
 */
#include "host/capture/SystemAudioTap.hpp"

#include <algorithm>
#include <cstring>
#include <format>

#include "brimlock/systemlog.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

using namespace platform::audio;
using platform::defaults::Array;
using platform::defaults::Dictionary;
using platform::defaults::Value;

std::string SystemAudioTap::Refused::text() const {
  return std::format("the system audio tap was refused at step {} (status {})", step, status);
}

// Holds the Core Audio objects; an id of 0 or an empty optional means there is nothing to destroy.
// The constructor passes the first four members by position, so their order matters.
struct SystemAudioTap::Chain {
  AudioHardware& hardware;
  int ownPid;
  platform::SerialQueue& queue;
  std::function<void(PCMBufferRef)> onBuffer;
  AudioObjectID tap = 0;
  AudioObjectID aggregate = 0;
  std::optional<IOProcID> procID;
  std::optional<ListenerID> listener;

  std::optional<Refused> build() {
    // Leave this process out; when it has no audio object, nothing is excluded.
    TapDescription description{.muteBehavior = 2, .isPrivate = true, .uuid = protocol::Uuid::random().string()};
    AudioObjectID self = 0;
    if (hardware.translatePID(ownPid, self) == 0) description.excludedProcesses.push_back(self);

    // Core Audio reports success as 0, so a non-zero status enters the branch and becomes part of
    // the refusal.
    if (auto s = hardware.createProcessTap(description, tap)) return refuse("tap", s);
    AudioFormat format;
    // The one-frame buffer is a trial: it shows before any sound flows that copyCycle can allocate
    // this format.
    if (hardware.tapFormat(tap, format) != 0 || !PCMBuffer::make(format, 1)) return refuse("format", 0);
    AudioObjectID output = 0;
    std::string outputUID;
    if (hardware.defaultOutputDevice(output) != 0 || hardware.deviceUID(output, outputUID) != 0)
      return refuse("output", 0);

    // A fresh uid for each build keeps a rebuilt device distinct from the one before it. The tap
    // is tied in through the uuid from its description.
    const Dictionary aggregateDescription{
        {"name", deviceName},
        {"uid", protocol::Uuid::random().string()},
        {"master", outputUID},
        {"private", true},
        {"tapautostart", true},
        {"subdevices", Array{Dictionary{{"uid", outputUID}}}},
        {"taps", Array{Dictionary{{"drift", true}, {"uid", description.uuid}}}},
    };
    if (auto s = hardware.createAggregateDevice(aggregateDescription, aggregate)) return refuse("aggregate", s);

    // Runs on the real-time I/O thread: copy, post, nothing else.
    IOProcID proc = 0;
    // The block captures no pointer to the chain. The input memory is valid just during the call,
    // so it is copied before being posted.
    auto block = [format, &queue = queue, onBuffer = onBuffer](const BufferList& input) {
      auto copied = copyCycle(format, input);
      if (!copied) return;
      auto buffer = std::make_shared<const PCMBuffer>(std::move(*copied));
      queue.async([onBuffer, buffer] { onBuffer(buffer); });
    };
    if (auto s = hardware.createIOProc(aggregate, std::move(block), proc)) return refuse("read", s);
    // Recorded before the device starts, so that a refused start also destroys the I/O proc.
    procID = proc;
    if (auto s = hardware.startDevice(aggregate, proc)) return refuse("start", s);
    return std::nullopt;
  }

  Refused refuse(std::string step, Status status) {
    teardown();
    return {std::move(step), status};
  }

  // Undoes build in reverse order: the proc needs the aggregate device, which in turn uses the
  // tap. Clearing each id makes a second call do nothing.
  void teardown() {
    if (procID) {
      hardware.stopDevice(aggregate, *procID);
      hardware.destroyIOProc(aggregate, *procID);
      procID.reset();
    }
    if (aggregate) {
      hardware.destroyAggregateDevice(aggregate);
      aggregate = 0;
    }
    if (tap) {
      hardware.destroyProcessTap(tap);
      tap = 0;
    }
  }
};

SystemAudioTap::SystemAudioTap(AudioHardware& hardware, int ownPid, platform::SerialQueue& queue,
                               std::function<void(PCMBufferRef)> onBuffer)
    : chain_(std::make_shared<Chain>(hardware, ownPid, queue, std::move(onBuffer))) {}

SystemAudioTap::~SystemAudioTap() {
  stop();
}

std::optional<SystemAudioTap::Refused> SystemAudioTap::start() {
  if (auto refused = chain_->build()) return refused;
  // The listener holds the chain weakly: a change after release does nothing.
  std::weak_ptr<Chain> weak = chain_;
  ListenerID id = 0;
  auto changed = [weak] {
    auto chain = weak.lock();
    // stop clears the listener, so a change already waiting on the queue cannot rebuild a stopped
    // chain.
    if (!chain || !chain->listener) return;
    chain->teardown();
    if (chain->build()) log::error(log::host, "the new output refused the sound tap");
  };
  // A listener that cannot be added is not a refusal: the tap runs on, tied to the output it was
  // built with.
  if (chain_->hardware.addDefaultOutputListener(chain_->queue, std::move(changed), id) == 0) chain_->listener = id;
  return std::nullopt;
}

void SystemAudioTap::stop() {
  // The listener goes first, so that an output change cannot bring the chain back after the
  // teardown.
  if (chain_->listener) {
    chain_->hardware.removeDefaultOutputListener(*chain_->listener);
    chain_->listener.reset();
  }
  chain_->teardown();
}

// Copies one I/O cycle, taking the frame count from the first buffer: 4096 bytes at 8 bytes a
// frame make 512 frames. Less than one frame gives nothing.
std::optional<PCMBuffer> SystemAudioTap::copyCycle(const AudioFormat& format, const BufferList& input) {
  const std::uint32_t bytesPerFrame = format.bytesPerFrame();
  if (bytesPerFrame == 0 || input.empty()) return std::nullopt;
  const std::size_t firstBytes = input.front().byteSize();
  if (firstBytes < bytesPerFrame) return std::nullopt;
  const auto frames = static_cast<std::uint32_t>(firstBytes / bytesPerFrame);
  auto buffer = PCMBuffer::make(format, frames);
  if (!buffer) return std::nullopt;
  buffer->frameLength = frames;
  const std::size_t pairs = std::min(input.size(), buffer->buffers.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto& to = buffer->buffers[i].data;
    const auto& from = input[i].data;
    if (!to || !from) continue;
    // The smaller size bounds the copy, so neither side is overrun when the buffers differ.
    std::memcpy(to->data(), from->data(), std::min(to->size(), from->size()));
  }
  return buffer;
}

}  // namespace brimlock::host
