#include "brimlock_net/transport/sender.hpp"

namespace brimlock_net::transport {

Sender::Sender(std::shared_ptr<Route> route, std::shared_ptr<Link> link)
    : state_(std::make_shared<State>(State{std::move(link), std::move(route)})) {}

Sender::Sender(StreamRoute route, std::shared_ptr<Link> link)
    : state_(std::make_shared<State>(State{std::move(link), std::move(route)})) {}

boost::asio::awaitable<std::expected<void, Error>> Sender::send(wire::Frame frame) {
  auto& link = *state_->link;
  link.touch_sent();
  if (auto* quic = std::get_if<std::shared_ptr<Route>>(&state_->route))
    co_return co_await (*quic)->send(std::move(frame));

  auto& stream = std::get<StreamRoute>(state_->route);
  bool queued = false;
  switch (frame.channel()) {
    case wire::Channel::Video: {
      const auto size = frame.payload().size();
      link.video_backlog.fetch_add(size);
      queued = co_await stream.video.send(std::move(frame));
      if (!queued) link.video_backlog.fetch_sub(size);
      break;
    }
    case wire::Channel::Audio: queued = co_await stream.audio.send(std::move(frame)); break;
    default: queued = co_await stream.ordered.send(std::move(frame));
  }
  if (!queued) co_return std::unexpected(Error::closed());
  stream.wake->notify();
  co_return std::expected<void, Error>{};
}

void Sender::pong(const wire::Frame& ping) {
  state_->link->touch_sent();
  auto answer = wire::Frame::pong(ping);
  if (auto* quic = std::get_if<std::shared_ptr<Route>>(&state_->route)) {
    (*quic)->put_pong(std::move(answer));
  } else {
    auto& stream = std::get<StreamRoute>(state_->route);
    stream.pong.send(std::move(answer));
    stream.wake->notify();
  }
}

std::optional<async::Duration> Sender::rtt() const {
  if (auto* quic = std::get_if<std::shared_ptr<Route>>(&state_->route)) return (*quic)->rtt();
  return std::nullopt;
}

void Sender::admit() {
  state_->link->admitted.store(true);
}

void Sender::enter_session() {
  auto& link = *state_->link;
  link.in_session.store(true);
  link.touch_received();  // the shorter dead limit starts from a fresh stamp
  link.wake.notify();
}

PathKind Sender::path_kind() const {
  return path_kind_from_code(state_->link->path->load());
}

std::uint64_t Sender::video_backlog() const {
  return state_->link->video_backlog.load();
}

Route* Sender::route() const noexcept {
  if (auto* quic = std::get_if<std::shared_ptr<Route>>(&state_->route)) return quic->get();
  return nullptr;
}

}  // namespace brimlock_net::transport
