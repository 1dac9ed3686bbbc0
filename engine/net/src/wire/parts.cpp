#include "brimlock_net/wire/parts.hpp"

namespace brimlock_net::wire {

std::optional<Frame> Parts::next() {
  if (!pending_) return std::nullopt;
  if (pending_->channel() == Channel::Video && pending_->payload().size() > video_part_size) {
    const Bytes& payload = pending_->payload();
    Frame part(Channel::VideoPart, payload.slice(0, video_part_size));
    pending_ = Frame(Channel::Video, payload.slice(video_part_size, payload.size() - video_part_size));
    return part;
  }
  std::optional<Frame> last = std::move(pending_);
  pending_.reset();
  return last;
}

}  // namespace brimlock_net::wire
