#pragma once
// The received side of a QUIC stream, apart from the connection so that its
// bookkeeping can be checked on its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace brimlock_net::quic::detail {

// A stream's in-order bytes not yet read: one buffer appended at its end and
// read from its front, whose storage stays from one frame to the next (a
// reader that drains it puts it back at the start), so steady reading
// allocates nothing per packet.
class ReceivedBytes {
 public:
  std::size_t size() const noexcept { return bytes_.size() - front_; }
  void append(const std::uint8_t* data, std::size_t length) {
    // Read bytes at the front are dropped before the buffer would grow, once
    // they are at least half of it: moving the unread rest for a few bytes
    // read would cost the whole buffer a packet while a reader lags behind.
    if (front_ > 0 && front_ >= bytes_.size() / 2 && bytes_.size() + length > bytes_.capacity()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
      front_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + length);
  }
  // Copies up to out.size() bytes from the front into `out`; returns how many.
  std::size_t read(std::span<std::uint8_t> out) noexcept {
    const std::size_t n = std::min(out.size(), size());
    if (n > 0) std::memcpy(out.data(), bytes_.data() + front_, n);
    front_ += n;
    if (front_ == bytes_.size()) clear();
    return n;
  }
  void clear() noexcept {
    bytes_.clear();
    front_ = 0;
  }
  // Lets storage grown far beyond a usual frame go (a stream kept for reuse).
  void trim(std::size_t keep) {
    if (bytes_.capacity() > keep) {
      clear();
      bytes_.shrink_to_fit();
    }
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t front_ = 0;
};

}  // namespace brimlock_net::quic::detail
