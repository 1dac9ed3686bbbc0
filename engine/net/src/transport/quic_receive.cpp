#include "brimlock_net/transport/quic_receive.hpp"

#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/frame_reader.hpp"
#include "brimlock_net/transport/video_order.hpp"
#include "brimlock_net/wire/datagram.hpp"
#include "brimlock_net/wire/frame_decoder.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <optional>
#include <utility>
#include <variant>

namespace brimlock_net::transport {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

inline constexpr std::size_t kMaxVideoStream = 16 * 1024 * 1024 + 5;

Error read_error(const quic::ReadError& e) {
  // A connection closed in order (by this end, or by the peer with no error
  // code) is the session's normal end, not a failure to read.
  if (e.kind == quic::ReadError::Kind::ConnectionLost &&
      (e.connection.kind == quic::ConnectionError::Kind::LocallyClosed ||
       (e.connection.kind == quic::ConnectionError::Kind::ApplicationClosed && e.connection.code == 0)))
    return Error::closed();
  return Error::io(e.text());
}

// What one video stream reader ends with.
struct Finished {
  std::variant<std::monostate, VideoOrder::Entry, wire::Error> outcome;  // nothing: the stream failed or was reset
};

// The bytes a connection's video readers hold, against the budget.
struct Budget {
  std::atomic<std::uint64_t> held{0};
};

struct Hold {
  Budget& budget;
  std::uint64_t bytes = 0;
  // False once the readers together hold more than the budget.
  bool add(std::uint64_t n) {
    bytes += n;
    return budget.held.fetch_add(n) + n <= kVideoReadBudget;
  }
  // The reader is done with its bytes (the frame goes on to the order).
  void release() { budget.held.fetch_sub(std::exchange(bytes, 0)); }
  ~Hold() { release(); }
};

// What the video readers of one connection share. Each reader puts its own
// outcome in order as it finishes, under the lock (served first come, first
// served), so a frame reaches the receive queue with no task between.
struct Videos {
  Videos(quic::Connection c, async::QueueSender<Received> q) : connection(std::move(c)), queue(std::move(q)) {}
  quic::Connection connection;
  async::QueueSender<Received> queue;
  Budget budget;
  async::AsyncLock lock;
  VideoOrder order;
  std::atomic<std::size_t> waiting{0};  // finished readers waiting for their turn
  bool ended = false;                   // closed for a protocol error, or the receiver is gone (under the lock)
  async::Notify stop;                   // ends the accepting loop (and with it every reader)
};

// The reader's outcome into the order, and what is due from it into the
// queue, in the reader's turn. As many finished readers as the receive
// queue holds wait for their turn outside the byte budget; further ones
// keep their bytes on it until then.
boost::asio::awaitable<void> deliver(Videos& videos, Finished finished, Hold& hold) {
  struct Waiting {
    std::atomic<std::size_t>& count;
    ~Waiting() { count.fetch_sub(1); }
  };
  std::optional<async::AsyncLock::Guard> guard;
  {
    Waiting waiting{videos.waiting};
    if (videos.waiting.fetch_add(1) < kReceiveQueue) hold.release();
    guard.emplace(co_await videos.lock.lock());
  }
  hold.release();
  if (videos.ended) co_return;
  // Ends the accepting loop, which aborts every reader; this one has queued what it had to.
  auto end = [&] {
    videos.ended = true;
    videos.stop.notify();
  };
  if (auto* error = std::get_if<wire::Error>(&finished.outcome)) {
    co_await close_protocol_error(videos.connection, videos.queue, Error::wire(*error));
    end();
    co_return;
  }
  auto* entry = std::get_if<VideoOrder::Entry>(&finished.outcome);
  if (!entry) co_return;  // a stream the sender reset: the gap closes at the next keyframe
  auto due = videos.order.take(std::move(entry->frame), entry->took);
  if (!due) {
    co_await close_protocol_error(videos.connection, videos.queue, Error::wire(due.error()));
    end();
    co_return;
  }
  for (auto& item : *due) {
    if (!co_await videos.queue.send(Inbound{std::move(item.frame), item.took})) {
      end();
      co_return;
    }
  }
}

boost::asio::awaitable<void> uni_reader_task(quic::RecvStream stream, std::shared_ptr<Link> link,
                                             std::shared_ptr<Videos> videos) {
  wire::FrameDecoder decoder(link->dialed);
  Hold hold{videos->budget};
  std::optional<async::Instant> first;
  for (;;) {
    auto room = decoder.read_buffer(kReadChunk);
    auto n = co_await stream.read(room.subspan(0, std::min(room.size(), kReadChunk)));
    if (!n) co_return;  // failed or reset by the sender: no result
    if (!*n) break;
    decoder.commit_read(**n);
    link->touch_received();
    if (!first) first = link->now();
    if (!hold.add(**n)) {
      co_await deliver(*videos, Finished{wire::Error::oversize(wire::Channel::Video, videos->budget.held.load())},
                       hold);
      co_return;
    }
    if (decoder.buffered() > kMaxVideoStream) {
      co_await deliver(*videos, Finished{wire::Error::oversize(wire::Channel::Video, decoder.buffered())}, hold);
      co_return;
    }
  }
  auto frame = decoder.next_wire_frame();
  Finished finished;
  if (!frame) {
    finished.outcome = frame.error();
  } else if (!*frame) {
    finished.outcome = wire::Error::truncated();
  } else if (decoder.buffered() > 0) {
    finished.outcome = wire::Error::trailing_bytes();
  } else if ((*frame)->channel() != wire::Channel::Video) {
    finished.outcome = wire::Error::unexpected_channel((*frame)->channel());
  } else {
    finished.outcome = VideoOrder::Entry{std::move(**frame), first ? link->now() - *first : async::Duration{}};
  }
  co_await deliver(*videos, std::move(finished), hold);
}

boost::asio::awaitable<void> accept_streams(quic::Connection connection, std::shared_ptr<Link> link,
                                            std::shared_ptr<Videos> videos, async::TaskList& readers) {
  const auto runtime = connection.runtime();
  for (;;) {
    auto stream = co_await connection.accept_uni();
    if (!stream) co_return;  // the connection is closed
    readers.push(async::spawn(runtime, uni_reader_task(std::move(*stream), link, videos)));
  }
}

}  // namespace

boost::asio::awaitable<void> close_protocol_error(quic::Connection connection, async::QueueSender<Received>& queue,
                                                  Error error) {
  if (error.kind() == Error::Kind::Wire) {
    connection.close(kProtocolErrorCode, kProtocolErrorReason);
  }
  co_await queue.send(std::unexpected(std::move(error)));
}

boost::asio::awaitable<void> frame_reader_task(quic::RecvStream control, quic::Connection connection, Sender sender,
                                               async::QueueSender<Received> queue) {
  auto link = sender.link();
  FrameReader reader(link->dialed, link->now());
  for (;;) {
    auto room = reader.buffer(kReadChunk);
    auto n = co_await control.read(room);
    if (!n) {
      co_await queue.send(std::unexpected(read_error(n.error())));
      co_return;
    }
    if (!*n) {
      co_await queue.send(std::unexpected(Error::closed()));
      co_return;
    }
    link->touch_received();
    reader.commit(**n, link->now());
    for (;;) {
      auto out = reader.next(link->admitted.load());
      if (!out) {
        co_await close_protocol_error(connection, queue, Error::wire(out.error()));
        co_return;
      }
      if (!*out) break;
      if (auto* ping = std::get_if<FrameReader::Ping>(&**out)) {
        sender.pong(ping->frame);
        continue;
      }
      if (!co_await queue.send(std::get<Inbound>(std::move(**out)))) co_return;
    }
  }
}

boost::asio::awaitable<void> datagram_reader_task(quic::Connection connection, async::QueueSender<Received> queue,
                                                  std::shared_ptr<Link> link) {
  const wire::Channel expected = link->dialed ? wire::Channel::Audio : wire::Channel::Input;
  std::optional<std::uint32_t> last;
  for (;;) {
    auto bytes = co_await connection.read_datagram();
    if (!bytes) co_return;  // the connection is gone
    auto datagram = wire::Datagram::decode(*bytes);
    if (!datagram) {
      co_await close_protocol_error(connection, queue, Error::wire(datagram.error()));
      co_return;
    }
    if (datagram->channel != expected) {
      co_await close_protocol_error(connection, queue, Error::wire(wire::Error::unexpected_channel(datagram->channel)));
      co_return;
    }
    link->touch_received();
    if (last && !VideoOrder::newer(datagram->number, *last)) continue;  // late or repeated
    last = datagram->number;
    if (!co_await queue.send(Inbound{wire::Frame(datagram->channel, std::move(datagram->payload)), {}})) co_return;
  }
}

boost::asio::awaitable<void> accept_uni_task(quic::Connection connection, async::QueueSender<Received> queue,
                                             std::shared_ptr<Link> link) {
  auto videos = std::make_shared<Videos>(connection, std::move(queue));
  async::TaskList readers;  // aborted when this task ends
  co_await (accept_streams(connection, link, videos, readers) || videos->stop.notified());
}

}  // namespace brimlock_net::transport
