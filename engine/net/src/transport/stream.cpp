#include "brimlock_net/transport/stream.hpp"

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/accept_handshake.hpp"
#include "brimlock_net/transport/frame_reader.hpp"
#include "brimlock_net/transport/sender.hpp"
#include "brimlock_net/wire/parts.hpp"
#include "brimlock_net/wire/preamble.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace brimlock_net::transport::stream {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;

inline constexpr std::size_t kReadRoom = 65'536;
inline constexpr std::size_t kWriteBatch = 64 * 1024;

std::expected<std::string, tls::Error> check_peer(SSL* ssl) {
  const unsigned char* alpn = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &length);
  const std::string_view agreed(reinterpret_cast<const char*>(alpn), alpn ? length : 0);
  if (agreed != tls::kApplicationProtocol)
    return std::unexpected(tls::Error{tls::Error::Kind::NoApplicationProtocol, {}});
  return tls::peer_key(ssl);
}

bool peer_closed(const boost::system::error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

// The two sides of the pump, on the stream task's strand (where every
// operation on the TLS stream runs).
struct Pump {
  std::shared_ptr<TlsStream> stream;
  std::shared_ptr<Link> link;
  std::weak_ptr<Sender::State> sender;  // for pongs; does not keep the sending sides alive
  async::WatchReceiver<std::optional<wire::Frame>> pong;
  async::QueueReceiver<wire::Frame> ordered, audio, video;
  std::shared_ptr<async::Notify> wake;
  async::QueueSender<Received> received;
  std::optional<wire::Parts> video_rest;  // the pieces of a video frame still to write

  boost::asio::awaitable<Error> read_side() {
    FrameReader reader(link->dialed, link->now());
    for (;;) {
      auto room = reader.buffer(kReadRoom);
      boost::system::error_code ec;
      const std::size_t n = co_await stream->async_read_some(boost::asio::buffer(room.data(), room.size()),
                                                             boost::asio::redirect_error(use_awaitable, ec));
      if (ec) co_return peer_closed(ec) ? Error::closed() : Error::io(ec);
      if (n == 0) continue;
      link->touch_received();
      reader.commit(n, link->now());
      for (;;) {
        auto out = reader.next(link->admitted.load());
        if (!out) co_return Error::wire(out.error());
        if (!*out) break;
        if (auto* ping = std::get_if<FrameReader::Ping>(&**out)) {
          if (auto state = sender.lock()) Sender(std::move(state)).pong(ping->frame);
          continue;
        }
        if (!co_await received.send(std::get<Inbound>(std::move(**out)))) co_return Error::closed();
      }
    }
  }

  // The next frame to write, in order of priority; VideoPart pieces of a
  // large video frame come one at a time.
  std::optional<wire::Frame> next_ready() {
    if (pong.has_changed()) {
      if (auto p = pong.borrow_and_mark()) return p;
    }
    if (auto f = ordered.try_receive()) return f;
    if (auto f = audio.try_receive()) return f;
    if (!video_rest) {
      if (auto f = video.try_receive()) video_rest.emplace(std::move(*f));
    }
    if (video_rest) {
      if (auto piece = video_rest->next()) return piece;
      video_rest.reset();
    }
    return std::nullopt;
  }

  bool all_gone() const {
    return !pong.sender_alive() && ordered.ended() && audio.ended() && video.ended() && !video_rest;
  }

  boost::asio::awaitable<Error> write_side() {
    std::vector<std::uint8_t> batch;
    for (;;) {
      auto frame = next_ready();
      if (!frame) {
        if (all_gone()) co_return Error::closed();
        co_await wake->notified();
        continue;
      }
      batch.clear();
      std::uint64_t video_bytes = 0;
      // Frames that are ready together share one write (and its TLS records).
      while (frame) {
        const auto out = frame->wire();
        batch.insert(batch.end(), out.header.begin(), out.header.end());
        batch.insert(batch.end(), out.payload.begin(), out.payload.end());
        if (frame->channel() == wire::Channel::Video || frame->channel() == wire::Channel::VideoPart) {
          video_bytes += frame->payload().size();
        }
        // A write ends after each piece of a cut video frame, so what was
        // queued meanwhile (audio, control, pongs) is looked at before the
        // next piece.
        if (frame->channel() == wire::Channel::VideoPart || batch.size() >= kWriteBatch) break;
        frame = next_ready();
      }
      boost::system::error_code ec;
      co_await boost::asio::async_write(*stream, boost::asio::buffer(batch),
                                        boost::asio::redirect_error(use_awaitable, ec));
      if (ec) co_return Error::io(ec);
      if (video_bytes) link->video_backlog.fetch_sub(video_bytes);
    }
  }
};

boost::asio::awaitable<void> stream_task(std::shared_ptr<Pump> pump) {
  auto ended = co_await (pump->read_side() || pump->write_side());
  Error reason = ended.index() == 0 ? std::get<0>(std::move(ended)) : std::get<1>(std::move(ended));
  co_await pump->received.send(std::unexpected(std::move(reason)));
  // Dropping the pump drops the stream, which closes the TCP connection.
}

boost::asio::awaitable<std::expected<void, Error>> write_all(TlsStream& stream, std::span<const std::uint8_t> bytes) {
  boost::system::error_code ec;
  co_await boost::asio::async_write(stream, boost::asio::buffer(bytes.data(), bytes.size()),
                                    boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  co_return std::expected<void, Error>{};
}

}  // namespace

SocketAddr socket_addr(const tcp::endpoint& e) {
  return {e.address(), e.port()};
}

boost::asio::awaitable<std::expected<std::pair<std::shared_ptr<TlsStream>, std::string>, Error>> connect(
    tcp::endpoint address, std::shared_ptr<const tls::ClientConfig> tls) {
  tcp::socket socket(co_await boost::asio::this_coro::executor);
  boost::system::error_code ec;
  co_await socket.async_connect(address, boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(Error::io(ec));
  auto session = tls->new_session();
  if (!session) co_return std::unexpected(Error::tls(session.error()));
  auto stream = std::make_shared<TlsStream>(std::move(socket), session->release());
  co_await stream->async_handshake(boost::asio::ssl::stream_base::client,
                                   boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  auto pin = check_peer(stream->native_handle());
  if (!pin) co_return std::unexpected(Error::tls(pin.error()));
  co_return std::pair{std::move(stream), std::move(*pin)};
}

boost::asio::awaitable<std::expected<Connection, Error>> accept(tcp::socket socket, tcp::endpoint peer,
                                                                std::shared_ptr<const tls::ServerConfig> tls) {
  // A peer that connects and stays silent holds only its socket: the TLS
  // session and its buffers (some 70 KB) are made once it has sent bytes.
  boost::system::error_code ec;
  co_await socket.async_wait(tcp::socket::wait_read, boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  auto session = tls->new_session();
  if (!session) co_return std::unexpected(Error::tls(session.error()));
  // During the handshake the record buffers go back whenever they are
  // empty; the connection keeps them once it is up.
  SSL_set_mode(session->get(), SSL_MODE_RELEASE_BUFFERS);
  auto stream = std::make_shared<TlsStream>(std::move(socket), session->release());
  co_await stream->async_handshake(boost::asio::ssl::stream_base::server,
                                   boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  SSL_clear_mode(stream->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  auto pin = check_peer(stream->native_handle());
  if (!pin) co_return std::unexpected(Error::tls(pin.error()));

  std::array<std::uint8_t, 4> preamble{};
  co_await boost::asio::async_read(*stream, boost::asio::buffer(preamble),
                                   boost::asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::unexpected(Error::io(ec));
  auto answer = wire::accept_preamble(preamble);
  if (!answer.reply.empty()) {
    if (auto written = co_await write_all(*stream, answer.reply); !written) co_return std::unexpected(written.error());
  }
  if (answer.error) co_return std::unexpected(Error::wire(*answer.error));
  co_return start(std::move(stream), std::move(*pin), socket_addr(peer), false);
}

Connection start(std::shared_ptr<TlsStream> stream, std::string pin, SocketAddr remote, bool dialed) {
  const async::Runtime runtime = async::Runtime::current().value();
  auto link = Link::make(dialed, runtime.shared_clock());
  auto [pong_tx, pong_rx] = async::make_watch<std::optional<wire::Frame>>(std::nullopt);
  auto [ordered_tx, ordered_rx] = async::make_queue<wire::Frame>(StreamRoute::kQueue);
  auto [audio_tx, audio_rx] = async::make_queue<wire::Frame>(StreamRoute::kQueue);
  auto [video_tx, video_rx] = async::make_queue<wire::Frame>(StreamRoute::kQueue);
  auto wake = std::make_shared<async::Notify>();
  Sender sender(
      StreamRoute(link, std::move(pong_tx), std::move(ordered_tx), std::move(audio_tx), std::move(video_tx), wake),
      link);
  auto [received_tx, received_rx] = async::make_queue<Received>(kReceiveQueue);

  auto pump = std::make_shared<Pump>(Pump{std::move(stream), link, sender.weak(), std::move(pong_rx),
                                          std::move(ordered_rx), std::move(audio_rx), std::move(video_rx),
                                          std::move(wake), std::move(received_tx), std::nullopt});
  Tasks tasks;
  tasks.push(async::spawn(runtime, stream_task(std::move(pump))));
  return connection(false, std::move(pin), std::move(remote), std::move(sender), std::move(received_rx),
                    std::move(tasks));
}

namespace {

// One descriptor held back for the moment the process has none left: it is
// given up just long enough to accept and close the waiting connection, so
// that peer is refused at once instead of waiting in the backlog.
class DescriptorReserve {
 public:
  DescriptorReserve() : fd_(open_one()) {}
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;
  ~DescriptorReserve() {
    if (fd_ >= 0) ::close(fd_);
  }

  // True when a waiting connection was refused.
  bool refuse_one(int listener) {
    if (fd_ < 0) return false;
    ::close(fd_);
    const int refused = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (refused >= 0) ::close(refused);
    fd_ = open_one();
    return refused >= 0;
  }

 private:
  static int open_one() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int fd_;
};

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

boost::asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener,
                                         std::shared_ptr<const tls::ServerConfig> tls,
                                         async::QueueSender<Connection> accepted,
                                         std::shared_ptr<brimlock::AdmissionBudget> budget) {
  const async::Runtime runtime = async::Runtime::current().value();
  DescriptorReserve reserve;
  for (;;) {
    tcp::socket socket(runtime.executor());
    boost::system::error_code ec;
    co_await listener->async_accept(socket, boost::asio::redirect_error(use_awaitable, ec));
    if (ec && out_of_descriptors(ec) && reserve.refuse_one(listener->native_handle())) continue;
    if (ec) {
      // Out of file descriptors, say: the listener stays readable, so an
      // immediate retry would spin. Pause, then go on.
      co_await runtime.sleep(kAcceptRetryPause);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) continue;  // the socket is closed as it goes
    const auto peer = socket.remote_endpoint(ec);
    if (ec) continue;
    // Over a cap this attempt takes the place of the oldest one still in
    // its handshake, which is dropped.
    auto taken = std::make_shared<async::Notify>();
    auto place = budget->admit(peer.address().to_string(), runtime.now(), [weak = std::weak_ptr<async::Notify>(taken)] {
      if (auto notify = weak.lock()) notify->notify();
    });
    if (!place) continue;  // closed at once: no place could be taken back
    async::spawn(runtime, accept_handshake_task(accept(std::move(socket), peer, tls), nullptr, accepted,
                                                std::move(place), std::move(taken)));
  }
}

}  // namespace brimlock_net::transport::stream
