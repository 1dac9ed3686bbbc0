// DERP frames from a stream, each payload split off the read buffer.
#include "brimlock_net/tailnet/derp_client.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <string>

namespace brimlock_net::tailnet::derp {
namespace {

// Header reads take what is there up to this much; payload reads only what
// the frame still lacks.
constexpr std::size_t kHeaderChunk = 2'048;

}  // namespace

FrameReader::FrameReader(brimlock::Bytes initial) : buffer_(std::make_shared<brimlock::Bytes>(std::move(initial))) {}

boost::asio::awaitable<std::expected<void, Error>> FrameReader::fill(tls_http::Stream& stream, std::size_t need,
                                                                     std::size_t chunk) {
  brimlock::Bytes& buffer = *buffer_;
  while (buffer.size() - start_ < need) {
    const std::size_t have = buffer.size();
    const std::size_t want = std::max(chunk, need - (have - start_));
    buffer.resize(have + want);
    auto n = co_await stream.read_some(std::span<std::uint8_t>(buffer.data() + have, want));
    if (!n) {
      buffer.resize(have);
      co_return std::unexpected(n.error());
    }
    buffer.resize(have + *n);
    if (*n == 0) co_return std::unexpected(Error::closed());
  }
  co_return std::expected<void, Error>{};
}

boost::asio::awaitable<std::expected<Frame, Error>> FrameReader::read_frame(tls_http::Stream& stream) {
  if (auto header = co_await fill(stream, 5, kHeaderChunk); !header) co_return std::unexpected(header.error());
  const std::uint8_t* head = buffer_->data() + start_;
  const std::uint8_t type = head[0];
  const std::size_t length = brimlock::load_be32(head + 1);
  if (length > kFrameLimit)
    co_return std::unexpected(Error::protocol("DERP frame size " + std::to_string(length) + " exceeds limit"));
  start_ += 5;
  if (auto body = co_await fill(stream, length, 0); !body) co_return std::unexpected(body.error());
  Frame out{type, wire::Bytes(buffer_, buffer_->data() + start_, length)};
  // The frame keeps this buffer; what was read past it starts the next one.
  auto next = std::make_shared<brimlock::Bytes>(buffer_->begin() + static_cast<std::ptrdiff_t>(start_ + length),
                                                buffer_->end());
  buffer_ = std::move(next);
  start_ = 0;
  co_return out;
}

}  // namespace brimlock_net::tailnet::derp
