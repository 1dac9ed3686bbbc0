#include "brimlock_net/transport/paths/udp.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/paths/mux.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <format>

namespace brimlock_net::transport::paths {

using boost::asio::ip::udp;

namespace {

bool from_remote(const quic::SocketAddr& from, const quic::SocketAddr& remote) {
  if (from.address().is_v4() != remote.address().is_v4() || from.port() != remote.port()) return false;
  if (from.address().is_v4()) return from.address() == remote.address();
  // Flow information and scope id play no part.
  return from.address().to_v6().to_bytes() == remote.address().to_v6().to_bytes();
}

std::string text(const quic::SocketAddr& a) {
  if (a.address().is_v6()) return std::format("[{}]:{}", a.address().to_string(), a.port());
  return std::format("{}:{}", a.address().to_string(), a.port());
}

}  // namespace

Udp::Udp(quic::SocketAddr remote, udp::socket socket, PathKind kind)
    : remote_(std::move(remote)), socket_(std::make_shared<udp::socket>(std::move(socket))), kind_(kind) {
  boost::system::error_code ec;
  socket_->non_blocking(true, ec);
}

std::expected<udp::socket, boost::system::error_code> Udp::open_toward(const boost::asio::any_io_executor& executor,
                                                                       const quic::SocketAddr& remote) {
  boost::system::error_code ec;
  udp::socket socket(executor);
  const udp protocol = remote.address().is_v4() ? udp::v4() : udp::v6();
  socket.open(protocol, ec);
  if (!ec)
    socket.bind({remote.address().is_v4() ? boost::asio::ip::address(boost::asio::ip::address_v4::any())
                                          : boost::asio::ip::address(boost::asio::ip::address_v6::any()),
                 0},
                ec);
  if (ec) return std::unexpected(ec);
  return socket;
}

std::shared_ptr<udp::socket> Udp::socket() const {
  std::shared_lock read(mutex_);
  return socket_;
}

quic::SocketAddr Udp::local() const {
  boost::system::error_code ec;
  return socket()->local_endpoint(ec);
}

std::optional<async::Task> Udp::receive(std::shared_ptr<Way> self, std::weak_ptr<Inbound> inbound, std::uint16_t id) {
  const auto runtime = async::Runtime::current();
  if (!runtime) return std::nullopt;
  return async::spawn(*runtime, socket_task(std::static_pointer_cast<Udp>(std::move(self)), std::move(inbound), id));
}

void Udp::send(std::span<const std::uint8_t> datagram) {
  auto current = socket();
  boost::system::error_code ec;
  current->send_to(boost::asio::buffer(datagram.data(), datagram.size()), remote_, 0, ec);
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    if (const auto runtime = async::Runtime::current()) {
      async::spawn(*runtime, send_task(std::move(current), remote_, {datagram.begin(), datagram.end()}));
    }
  }
}

boost::asio::awaitable<void> Udp::send_task(std::shared_ptr<udp::socket> socket, quic::SocketAddr remote,
                                            std::vector<std::uint8_t> datagram) {
  boost::system::error_code ec;
  co_await socket->async_wait(udp::socket::wait_write, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return;
  socket->send_to(boost::asio::buffer(datagram), remote, 0, ec);
}

boost::asio::awaitable<void> Udp::socket_task(std::shared_ptr<Udp> way, std::weak_ptr<Inbound> inbound,
                                              std::uint16_t id) {
  const auto runtime = async::Runtime::current().value();
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  for (;;) {
    auto current = way->socket();
    quic::SocketAddr from;
    boost::system::error_code ec;
    const std::size_t n = co_await current->async_receive_from(
        boost::asio::buffer(buffer), from, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::operation_aborted) co_return;
    if (!ec) {
      // What else is waiting is read without a wait of its own, and handed
      // over as inbound_task would, waiting only when the Mux's queue is full.
      auto side = inbound.lock();
      if (!side) co_return;
      for (std::size_t got = n;;) {
        if (from_remote(from, way->remote_)) {
          auto datagram = wire::Bytes::copy(std::span(buffer.data(), got));
          if (!side->try_deliver(id, datagram)) co_await side->deliver(id, std::move(datagram));
        }
        got = current->receive_from(boost::asio::buffer(buffer), from, 0, ec);
        if (ec) break;
      }
      side.reset();  // held weakly between waits
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) continue;
    }
    brimlock::log::warn(kTarget, "the socket to {} failed ({}); replacing it", text(way->remote_), ec.message());
    co_await runtime.sleep(kRebindPause);
    auto fresh = open_toward(current->get_executor(), way->remote_);
    if (!fresh) continue;
    fresh->non_blocking(true, ec);
    std::unique_lock write(way->mutex_);
    way->socket_ = std::make_shared<udp::socket>(std::move(*fresh));
  }
}

}  // namespace brimlock_net::transport::paths
