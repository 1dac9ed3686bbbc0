#pragma once
// The native link's video encoder: captured frames in, one native video
// packet (VideoPacket.hpp) per encoded frame out through the media socket's
// send with kind 2.
//
// Everything runs on the encoder's own serial queue "app.brimlock.hevc".
// submit() blocks its caller (the capture's frames queue) until the frame has
// been handed to the compression session; videoState(), takeEncodeDelay() and
// teardown() wait for the queue too; the phone's controls are queued and
// return at once.
//
// A compression session lives while frames keep one pixel size and region; a
// change of either makes a new one with a new generation (output of older
// sessions is ignored), forces a key frame and holds every packet back until
// a key frame has gone out. Failures, refused sends and oversized packets do
// the same. When no session can be made the socket is closed.
//
// Rate control (the rate steps, the ceilings from quality, limits, the
// phone's cap and saving flag, the link capacity), frame pacing and the still
// refresh of the last frame follow VideoPacing and StillRefresh. `probing`
// (the fast start) ends at the first congestion and never returns; the phone's
// cap, saving, pause and capacity survive sessions.

#include <cstdint>
#include <memory>
#include <optional>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/codecs/WorkQueue.hpp"
#include "platform/capture/PixelBuffer.hpp"
#include "platform/codecs/Codecs.hpp"
#include "protocol/StatusRecords.hpp"
#include "protocol/Uuid.hpp"
#include "protocol/VideoQuality.hpp"

namespace brimlock::connectivity {

class HEVCEncoder {
 public:
  using Socket = BrimlockEngine::MediaSocketProtocol;

  // `work` defaults to a DispatchWorkQueue "app.brimlock.hevc".
  HEVCEncoder(protocol::VideoQuality quality, std::optional<protocol::VideoLimits> limits,
              platform::codecs::Codecs& codecs = platform::codecs::Codecs::system(),
              std::unique_ptr<WorkQueue> work = nullptr);
  // Ends the session as teardown() does.
  ~HEVCEncoder();
  HEVCEncoder(const HEVCEncoder&) = delete;
  HEVCEncoder& operator=(const HEVCEncoder&) = delete;

  // A frame captured at `nanoseconds` (host clock) for `region`.
  void submit(const platform::capture::PixelBufferRef& frame, std::int64_t nanoseconds, const protocol::Uuid& region,
              const std::shared_ptr<Socket>& socket);
  // Makes and warms a compression session for frames of this pixel size
  // ahead of the first frame (queued), so the first frame of that size and
  // region finds it ready instead of making its own. Until that frame the
  // encoder shows no session; a frame of another size drops it.
  void prepare(int width, int height);
  void requestKeyframe();
  // Size, measured frame rate and bit rate; none without a session.
  std::optional<protocol::VideoState> videoState();
  // The largest capture-to-output delay since the last call, in whole ms.
  std::optional<std::int64_t> takeEncodeDelay();
  // Ends the session: the next frame starts a new one with a key frame.
  void teardown();

  // The phone's controls.
  void setPhoneCap(std::int64_t bitsPerSecond);  // taken within 300000...50000000
  void setSaving(bool saving);
  void setPaused(bool paused);
  void setCapacity(std::int64_t kbps);  // ignored when <= 0
  void report(std::int64_t queued);     // the phone's receive delay, ms

  WorkQueue& work() { return *work_; }

  struct Core;

 private:
  std::unique_ptr<WorkQueue> work_;
  std::shared_ptr<Core> core_;
};

}  // namespace brimlock::connectivity
