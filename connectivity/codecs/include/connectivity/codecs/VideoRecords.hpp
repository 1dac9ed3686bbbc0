#pragma once
// The receiving end's video records: a decoder of native video packets, an
// inbox of received packets for an asynchronous consumer, a key-frame
// recovery and a one-shot resume guard. The host only sends video and makes
// none of them; the phone does.
//
// The decoder takes packets of the current region only. It needs a key frame
// first, after a change of region, after a gap in the sender's frame counter
// (a lost packet), after a packet it cannot read and after a decoding error;
// until one comes it gives no pictures. A key frame whose parameter sets
// differ from those in use starts a new decompression session.
//
// The inbox and the recovery run on the main actor (their working is in the
// codecs_receive target, which needs the runtime seam).
//
// Task handles are shared and opaque: dropping one does not cancel its task.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/PixelBuffer.hpp"
#include "platform/codecs/Codecs.hpp"
#include "protocol/Uuid.hpp"

namespace platform {
class Runtime;
}

namespace brimlock::connectivity {

using TaskHandle = std::shared_ptr<void>;

class HEVCDecoder {
 public:
  struct Output {
    platform::capture::PixelBufferRef image;
  };

  enum class Status {
    picture,       // decoded; the output holds the picture
    noPicture,     // decoded, but the frame gave no picture
    otherRegion,   // a packet of another region, dropped
    stale,         // older than the last packet taken, dropped
    needKeyframe,  // dropped until a key frame comes (needSync is set)
    invalid,       // not a native video packet; a key frame is needed
  };
  struct Decoded {
    Status status = Status::invalid;
    Output output;
    bool keyFrame = false;
    std::uint64_t sendMicros = 0;  // the sender's uptime when it sent the frame
  };

  explicit HEVCDecoder(platform::codecs::Codecs& codecs = platform::codecs::Codecs::system()) : codecs_(&codecs) {}
  // Invalidates the decompression session when there is one.
  ~HEVCDecoder();
  HEVCDecoder(const HEVCDecoder&) = delete;
  HEVCDecoder& operator=(const HEVCDecoder&) = delete;

  // One received packet, for the region now shown.
  Decoded decode(const platform::codecs::Bytes& packet, const protocol::Uuid& currentRegion);

  std::shared_ptr<platform::codecs::DecompressionSession> decoder;
  std::shared_ptr<const platform::codecs::FormatDescription> format;
  std::optional<protocol::Uuid> region;
  std::optional<std::uint32_t> sequence;
  bool needSync = false;

 private:
  platform::codecs::Codecs* codecs_;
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

  VideoInbox() = default;
  ~VideoInbox() { stop(); }
  VideoInbox(const VideoInbox&) = delete;
  VideoInbox& operator=(const VideoInbox&) = delete;

  // On the main actor. Queues a packet (nothing once stopped) and consumes
  // one item at a time, in order: when no consumer runs, the packet is
  // handed over within this call; what arrives while one runs waits and is
  // handed over, once the one before is done, in a main-actor turn of its
  // own. A key frame that arrives while older packets still wait replaces
  // them: it needs none of them and the picture catches up.
  void push(Item item, platform::Runtime& runtime);
  // Drops what waits; an item being consumed finishes, nothing follows it.
  void stop();
};

// Asks the sender for key frames until one arrives: at once (unless a
// request went out within the retry interval), then every retry interval.
// A region that shows no frame within the first-frame wait is asked too.
struct KeyframeRecovery {
  static constexpr double retryInterval = 0.5;   // s
  static constexpr double firstFrameWait = 1.0;  // s

  TaskHandle firstFrame;
  TaskHandle retry;
  std::optional<protocol::Uuid> region;
  double lastRequest = 0;  // s

  KeyframeRecovery() = default;
  ~KeyframeRecovery() { stop(); }
  KeyframeRecovery(const KeyframeRecovery&) = delete;
  KeyframeRecovery& operator=(const KeyframeRecovery&) = delete;

  // All on the main actor; `request` sends one key-frame request.
  // A new region starts: watch for its first frame.
  void expect(const protocol::Uuid& region, platform::Runtime& runtime, std::function<void()> request);
  // The decoder needs a key frame of `region`: ask until one arrives.
  void need(const protocol::Uuid& region, platform::Runtime& runtime, std::function<void()> request);
  // A frame of `region` was decoded (`keyFrame`: it was a key frame): stops
  // the first-frame watch, and on a key frame the asking.
  void arrived(const protocol::Uuid& region, bool keyFrame);
  // Stops asking and watching.
  void stop();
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
