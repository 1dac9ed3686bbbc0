#pragma once
// The receiving end's video records: a decoder of native video packets, an
// inbox of received packets for an asynchronous consumer, a key-frame
// recovery and a one-shot resume guard. The host only sends video and makes
// none of them; what they hold and how they go is fixed here, their working
// belongs to the phone.
//
// Task handles are shared and opaque: dropping one does not cancel its task.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/PixelBuffer.hpp"
#include "platform/codecs/CompressionSession.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::connectivity {

using TaskHandle = std::shared_ptr<void>;

class HEVCDecoder {
 public:
  struct Output {
    platform::capture::PixelBufferRef image;
  };

  // Invalidates the decompression session when there is one.
  ~HEVCDecoder();

  std::shared_ptr<platform::codecs::DecompressionSession> decoder;
  std::shared_ptr<const platform::codecs::FormatDescription> format;
  std::optional<protocol::Uuid> region;
  std::optional<std::uint32_t> sequence;
  bool needSync = false;
};

struct VideoInbox {
  struct Item {
    platform::codecs::Bytes bytes;
    protocol::Uuid region;
    double arrival = 0;  // s
  };

  std::vector<Item> pending;
  TaskHandle active;
  bool stopped = false;
  // Run on the main actor; calls `done` when the item has been consumed.
  std::function<void(Item, std::function<void()> done)> consume;
};

struct KeyframeRecovery {
  TaskHandle firstFrame;
  TaskHandle retry;
  std::optional<protocol::Uuid> region;
  double lastRequest = 0;  // s
};

// Lets exactly one of several parties resume a continuation that delivers an
// optional T. Dropping the guard drops a continuation still held.
template <class T>
class ResumeOnce {
 public:
  using Continuation = std::function<void(std::optional<T>)>;

  explicit ResumeOnce(Continuation continuation) : continuation_(std::move(continuation)) {}

  // True for the one call that resumed it.
  bool resume(std::optional<T> value) {
    std::optional<Continuation> taken;
    {
      std::lock_guard guard(lock_);
      taken.swap(continuation_);
    }
    if (!taken || !*taken) return false;
    (*taken)(std::move(value));
    return true;
  }

 private:
  std::mutex lock_;
  std::optional<Continuation> continuation_;
};

}  // namespace brimlock::connectivity
