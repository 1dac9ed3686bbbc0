#include "brimlock_net/transport/route.hpp"

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/wire/datagram.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace brimlock_net::transport {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Puts the payload back on the backlog's books however the writer ends.
struct BacklogShare {
  std::shared_ptr<Link> link;
  std::uint64_t bytes;
  ~BacklogShare() { link->video_backlog.fetch_sub(bytes); }
};

boost::asio::awaitable<bool> write_whole(quic::SendStream stream, wire::Frame frame) {
  const auto out = frame.wire();
  auto written = co_await stream.write({wire::Bytes::copy(out.header), out.payload});
  if (!written || !stream.finish()) co_return false;
  co_return (co_await stream.done()).has_value();
}

// One video frame on its own stream; a newer keyframe cuts it off.
boost::asio::awaitable<void> video_writer(quic::SendStream stream, wire::Frame frame,
                                          async::WatchReceiver<std::uint64_t> keyframes, std::shared_ptr<Link> link) {
  BacklogShare share{std::move(link), frame.payload().size()};
  auto outcome = co_await (write_whole(stream, std::move(frame)) || keyframes.changed());
  if (outcome.index() == 1 && std::get<1>(outcome)) stream.reset(0);  // a newer keyframe went out
}

}  // namespace

Route::Route(quic::Connection connection, std::shared_ptr<Link> link, quic::SendStream control, async::Runtime runtime)
    : connection_(std::move(connection)),
      link_(std::move(link)),
      runtime_(std::move(runtime)),
      control_(std::move(control)) {
  auto [pong_tx, pong_rx] = async::make_watch<std::optional<wire::Frame>>(std::nullopt);
  pong_tx_ = std::move(pong_tx);
  pong_rx_ = std::move(pong_rx);
  auto [key_tx, key_rx] = async::make_watch<std::uint64_t>(0);
  keyframes_tx_ = std::move(key_tx);
  keyframes_rx_ = std::move(key_rx);
}

bool Route::fits(std::size_t n) const {
  const std::size_t limit = std::min(connection_.max_datagram_size().value_or(0), kMaxDatagram);
  return n + wire::datagram_header_size <= limit;
}

std::expected<void, Error> Route::send_datagram(wire::Channel channel, wire::Bytes payload) {
  const std::uint32_t number = datagram_number_.fetch_add(1);
  auto bytes = wire::Datagram{channel, number, std::move(payload)}.encode();
  const std::size_t limit = std::min(connection_.max_datagram_size().value_or(0), kMaxDatagram);
  if (bytes.size() > limit) return std::unexpected(Error::datagram_too_large(bytes.size()));
  if (auto sent = connection_.send_datagram(wire::Bytes::adopt(std::move(bytes))); !sent) {
    return std::unexpected(Error::quic_datagram(sent.error()));
  }
  return {};
}

void Route::put_pong(wire::Frame pong) {
  pong_tx_.send(std::move(pong));
}

bool Route::input_may_be_datagram(const wire::Bytes& payload) {
  if (!payload.empty() && payload[0] == '{') return input_state_.exchange(0) == 0;
  if (payload.size() == 10 && payload[0] == 1) return input_state_.exchange(payload[9]) == payload[9];
  return false;
}

boost::asio::awaitable<std::expected<void, Error>> Route::send(wire::Frame frame) {
  switch (frame.channel()) {
    case wire::Channel::Video: co_return co_await send_video(std::move(frame));
    case wire::Channel::Audio: co_return send_datagram(frame.channel(), frame.payload());
    case wire::Channel::Input:
      if (input_may_be_datagram(frame.payload()) && fits(frame.payload().size())) {
        co_return send_datagram(frame.channel(), frame.payload());
      }
      co_return co_await send_control(frame);
    default: co_return co_await send_control(frame);
  }
}

boost::asio::awaitable<std::expected<void, Error>> Route::send_control(const wire::Frame& frame) {
  const auto out = frame.wire();
  auto guard = co_await control_lock_.lock();
  auto written = co_await control_.write({wire::Bytes::copy(out.header), out.payload});
  if (!written) co_return std::unexpected(Error::quic_write(written.error()));
  co_return std::expected<void, Error>{};
}

boost::asio::awaitable<std::expected<void, Error>> Route::send_video(wire::Frame frame) {
  const auto& payload = frame.payload();
  // A keyframe supersedes every older frame still on its way; the writers
  // see the counter move (a receiver made now has seen the new value).
  if (!payload.empty() && payload[0] == 1) keyframes_tx_.modify([](std::uint64_t& n) { ++n; });
  auto stream = co_await connection_.open_uni();
  if (!stream) co_return std::unexpected(Error::quic_connection(stream.error()));
  stream->set_priority(kVideoPriority);
  link_->video_backlog.fetch_add(payload.size());
  async::WatchReceiver<std::uint64_t> keyframes = keyframes_rx_;
  keyframes.borrow_and_mark();
  async::spawn(runtime_, video_writer(std::move(*stream), std::move(frame), std::move(keyframes), link_));
  co_return std::expected<void, Error>{};
}

}  // namespace brimlock_net::transport
