#include "brimlock_net/wire/frame_decoder.hpp"

#include <algorithm>
#include <cstring>

#include "wire/frame_parse.hpp"

namespace brimlock_net::wire {
namespace {

// Below this a new chunk is not worth making: the transports read up to
// 64 KiB at a time.
constexpr std::size_t min_chunk = 128 * 1024;

void append(std::vector<std::uint8_t>& to, const Bytes& bytes) {
  if (bytes.empty()) return;
  const std::size_t at = to.size();
  to.resize(at + bytes.size());
  std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

}  // namespace

FrameDecoder::FrameDecoder(bool dialing) noexcept
    : control_limit_(dialing ? control_limit_dialing : control_limit_accepting), dialing_(dialing) {}

void FrameDecoder::raise_control_limit(std::size_t limit) noexcept {
  control_limit_ = std::max(control_limit_, limit);
}

void FrameDecoder::make_room(std::size_t n) {
  if (capacity_ - end_ >= n) return;
  const std::size_t pending = end_ - begin_;
  if (!sliced_ && chunk_ && capacity_ >= pending + n) {
    std::memmove(chunk_.get(), chunk_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
    return;
  }
  // A new chunk. When the header of a frame is already in (and acceptable),
  // make it large enough for that whole frame, so that a large frame is
  // copied at most once on its way in.
  std::size_t whole_frame = 0;
  if (chunk_) {
    const FrameRules rules{dialing_, control_limit_, assembly_.size()};
    const auto total = check_header({chunk_.get() + begin_, pending}, rules);
    if (total) whole_frame = *total;
  }
  const std::size_t capacity = std::max({pending + n, whole_frame, min_chunk, pending + pending / 2});
  std::shared_ptr<std::uint8_t[]> chunk = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
  if (pending > 0) std::memcpy(chunk.get(), chunk_.get() + begin_, pending);
  chunk_ = std::move(chunk);
  capacity_ = capacity;
  begin_ = 0;
  end_ = pending;
  sliced_ = false;
}

void FrameDecoder::push(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  make_room(bytes.size());
  std::memcpy(chunk_.get() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

std::span<std::uint8_t> FrameDecoder::read_buffer(std::size_t n) {
  make_room(n);
  return {chunk_.get() + end_, capacity_ - end_};
}

void FrameDecoder::commit_read(std::size_t n) noexcept {
  end_ += std::min(n, capacity_ - end_);
}

std::expected<std::optional<Frame>, Error> FrameDecoder::next_wire_frame() {
  if (end_ - begin_ < header_size) return std::nullopt;
  const Bytes window(chunk_, chunk_.get() + begin_, end_ - begin_);
  const FrameRules rules{dialing_, control_limit_, assembly_.size()};
  auto parsed = parse_frame(window, rules);
  if (!parsed) return std::unexpected(parsed.error());
  if (!*parsed) return std::nullopt;
  begin_ += (*parsed)->consumed;
  // An inflated payload is a copy; any other is a slice of the chunk.
  if ((*parsed)->frame.payload().shares_storage_with(window)) sliced_ = true;
  return std::move((*parsed)->frame);
}

std::expected<std::optional<Frame>, Error> FrameDecoder::next_frame() {
  for (;;) {
    auto next = next_wire_frame();
    if (!next || !*next) return next;
    Frame& frame = **next;
    if (frame.channel() == Channel::VideoPart) {
      append(assembly_, frame.payload());
      continue;
    }
    if (frame.channel() != Channel::Video || assembly_.empty()) return next;
    append(assembly_, frame.payload());
    Bytes joined = Bytes::adopt(std::move(assembly_));
    assembly_ = {};
    return Frame(Channel::Video, std::move(joined));
  }
}

std::expected<Frame, Error> FrameDecoder::only_frame() {
  auto next = next_wire_frame();
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::unexpected(Error::truncated());
  if (buffered() > 0) return std::unexpected(Error::trailing_bytes());
  return std::move(**next);
}

}  // namespace brimlock_net::wire
