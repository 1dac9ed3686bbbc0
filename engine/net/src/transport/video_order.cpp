#include "brimlock_net/transport/video_order.hpp"

#include "brimlock/bytes.hpp"

namespace brimlock_net::transport {

std::expected<std::vector<VideoOrder::Entry>, wire::Error> VideoOrder::take(wire::Frame frame, async::Duration took) {
  const auto& payload = frame.payload();
  if (payload.size() < kMinPayload) return std::unexpected(wire::Error::malformed(wire::Channel::Video));
  const bool key = payload[0] == 1;
  const std::uint32_t number = brimlock::load_be32(payload.data() + 1);
  std::vector<Entry> out;
  if (number == next_) {
    hand_on(number, {std::move(frame), took}, out);
    return out;
  }
  if (!newer(number, next_)) return out;  // late: its place has passed
  if (key) {
    std::erase_if(waiting_, [&](const auto& item) { return !newer(item.first, number); });
    waiting_bytes_ = 0;
    for (const auto& [n, entry] : waiting_) waiting_bytes_ += entry.frame.payload().size();
    hand_on(number, {std::move(frame), took}, out);
    return out;
  }
  auto existing = waiting_.find(number);
  const std::uint64_t replaced = existing == waiting_.end() ? 0 : existing->second.frame.payload().size();
  const std::uint64_t total = waiting_bytes_ - replaced + payload.size();
  if (total > kMaxWaiting) return std::unexpected(wire::Error::oversize(wire::Channel::Video, total));
  waiting_bytes_ = total;
  waiting_.insert_or_assign(number, Entry{std::move(frame), took});
  return out;
}

void VideoOrder::hand_on(std::uint32_t number, Entry entry, std::vector<Entry>& out) {
  out.push_back(std::move(entry));
  next_ = number + 1;
  for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
    waiting_bytes_ -= it->second.frame.payload().size();
    out.push_back(std::move(it->second));
    waiting_.erase(it);
    ++next_;
  }
}

}  // namespace brimlock_net::transport
