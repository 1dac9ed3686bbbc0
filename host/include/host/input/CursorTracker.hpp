#pragma once
// The cursor tracker: while the phone draws the Mac's pointer itself, it
// polls the system cursor ten times a second, renders it into a small PNG
// (at most 64 points on its longer side, twice that in pixels) with its hot
// spot, and sends the picture whenever the shape or the hot spot changed.
// A failed send is tried again on the next tick. Main actor only.

#include <functional>
#include <optional>

#include "brimlock/bytes.hpp"
#include "platform/events/Events.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Published.hpp"
#include "protocol/Geometry.hpp"
#include "protocol/StatusRecords.hpp"

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

class CursorTracker final {
 public:
  using Send = std::function<bool(const protocol::CursorImage&)>;

  struct Rendered {
    Bytes pixels;  // the raw 2W x 2H premultiplied RGBA bitmap
    protocol::CursorImage image;
  };
  struct Last {
    Bytes pixels;
    protocol::Point hotSpot;
  };

  CursorTracker(platform::events::Events& events, Send send, platform::Runtime& runtime = platform::Runtime::current());
  CursorTracker(const CursorTracker&) = delete;
  CursorTracker& operator=(const CursorTracker&) = delete;

  // Polls at once, then every 0.1 s; nothing when already running.
  void start();
  void poll();
  // Stops polling and forgets what went out, so a new start sends again.
  void stop();
  // Forgets what went out (the coordinator's way to have the shape sent again).
  void forget() { last_ = std::nullopt; }
  bool running() const { return static_cast<bool>(timer_.task()); }
  const std::optional<Last>& last = last_;

  // The picture of a cursor; none for an empty one or when nothing could be drawn.
  static std::optional<Rendered> render(const platform::events::Cursor& cursor);

 private:
  platform::events::Events& events_;
  Send send_;
  platform::Runtime& runtime_;
  platform::TaskSlot timer_;
  std::optional<Last> last_;
  WeakAnchor<CursorTracker> anchor_{this};
};

}  // namespace brimlock::host
