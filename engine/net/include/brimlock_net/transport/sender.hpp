#pragma once
// Sender: the sending handle of a connection, shared by copies. Over QUIC it
// hands each frame to the connection's Route; over TLS on TCP it puts it on
// one of the stream connection's bounded queues (a StreamRoute), which the
// connection's pump writes out in order of priority.
//
// Every send stamps the link's sent time, so the liveness task only pings
// when nothing else went out.

#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/transport/route.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace brimlock_net::transport {

// The sending sides of a stream connection's queues; the pump holds the
// receiving sides.
struct StreamRoute {
  static constexpr std::size_t kQueue = 64;

  StreamRoute(std::shared_ptr<Link> l, async::WatchSender<std::optional<wire::Frame>> p,
              async::QueueSender<wire::Frame> o, async::QueueSender<wire::Frame> a, async::QueueSender<wire::Frame> v,
              std::shared_ptr<async::Notify> w)
      : link(std::move(l)),
        pong(std::move(p)),
        ordered(std::move(o)),
        audio(std::move(a)),
        video(std::move(v)),
        wake(std::move(w)) {}
  StreamRoute(StreamRoute&&) noexcept = default;
  StreamRoute& operator=(StreamRoute&&) noexcept = default;
  // The pump learns that the sending sides are gone.
  ~StreamRoute() {
    if (!wake) return;
    auto w = std::move(wake);
    pong = {};
    ordered = {};
    audio = {};
    video = {};
    w->notify();
  }

  std::shared_ptr<Link> link;
  async::WatchSender<std::optional<wire::Frame>> pong;  // the newest pong, or none
  async::QueueSender<wire::Frame> ordered;              // every channel but Audio and Video
  async::QueueSender<wire::Frame> audio;
  async::QueueSender<wire::Frame> video;
  std::shared_ptr<async::Notify> wake;  // wakes the pump's writing side
};

class Sender {
 public:
  Sender(std::shared_ptr<Route> route, std::shared_ptr<Link> link);
  Sender(StreamRoute route, std::shared_ptr<Link> link);

  // Hands one frame on (waiting for room on a stream connection's queue).
  boost::asio::awaitable<std::expected<void, Error>> send(wire::Frame frame);
  // Answers a received Ping with a Pong of the same 8 bytes; a pong not yet
  // written is replaced by the newer one.
  void pong(const wire::Frame& ping);

  // The round-trip estimate of a QUIC connection; nothing over TCP.
  std::optional<async::Duration> rtt() const;
  void admit();
  void enter_session();
  PathKind path_kind() const;
  std::uint64_t video_backlog() const;

  const std::shared_ptr<Link>& link() const noexcept { return state_->link; }
  // The QUIC route, for the media session's own datagrams; null over TCP.
  Route* route() const noexcept;

  struct State {
    std::shared_ptr<Link> link;
    std::variant<std::shared_ptr<Route>, StreamRoute> route;
  };
  // A handle that does not keep the sending sides alive (for the stream
  // pump, which must see them go).
  std::weak_ptr<State> weak() const { return state_; }
  explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brimlock_net::transport
