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
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <format>
#include <mutex>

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

// Blocks of kBlock bytes for the kernel to receive into. A block taken
// comes back when the last view of it goes (on whatever thread drops it);
// a few are kept for the next receives, the rest freed.
class BlockPool : public std::enable_shared_from_this<BlockPool> {
 public:
  using Block = std::array<std::uint8_t, Udp::kBlock>;
  static constexpr std::size_t kKept = 32;

  std::shared_ptr<Block> take() {
    std::unique_ptr<Block> block;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!block) block = std::make_unique<Block>();
    return {block.release(), [pool = weak_from_this()](Block* gone) {
              std::unique_ptr<Block> owned(gone);
              if (auto self = pool.lock()) {
                std::lock_guard lock(self->mutex_);
                if (self->free_.size() < kKept) self->free_.push_back(std::move(owned));
              }
            }};
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> free_;
};

// The socket task's receiving side: reads what is waiting into pooled
// blocks, keeping only the peer's datagrams.
class Reader {
 public:
  Reader() : pool_(std::make_shared<BlockPool>()) {}

  // Appends one batch to `out`; would_block once the socket has no more
  // for now, another error when it failed.
  boost::system::error_code read(udp::socket& socket, bool coalesced, const quic::SocketAddr& remote,
                                 std::vector<Received>& out) {
    return coalesced ? read_runs(socket, remote, out) : read_slots(socket, remote, out);
  }

 private:
  // Up to kRunsPerBatch coalesced receives, one block each.
  boost::system::error_code read_runs(udp::socket& socket, const quic::SocketAddr& remote, std::vector<Received>& out) {
    while (out.size() < Udp::kRunsPerBatch) {
      if (!block_) block_ = pool_->take();
      quic::SocketAddr from;
      const auto got = quic::receive_coalesced(socket.native_handle(), {block_->data(), block_->size()}, from, true);
      if (got.bytes < 0) return last_error();
      if ((got.flags & MSG_TRUNC) != 0 || !from_remote(from, remote)) continue;
      const auto length = static_cast<std::size_t>(got.bytes);
      out.push_back({view(std::move(block_), 0, length), got.segment < length ? got.segment : 0});
    }
    return {};
  }

  // One recvmmsg into the slots of one block.
  boost::system::error_code read_slots(udp::socket& socket, const quic::SocketAddr& remote,
                                       std::vector<Received>& out) {
    if (!block_) block_ = pool_->take();
    for (std::size_t i = 0; i < Udp::kSlots; ++i) {
      iovs_[i] = {block_->data() + i * Udp::kSlot, Udp::kSlot};
      messages_[i] = {};
      messages_[i].msg_hdr.msg_name = from_[i].data();
      messages_[i].msg_hdr.msg_namelen = static_cast<socklen_t>(from_[i].capacity());
      messages_[i].msg_hdr.msg_iov = &iovs_[i];
      messages_[i].msg_hdr.msg_iovlen = 1;
    }
    int got = -1;
    do {
      got = ::recvmmsg(socket.native_handle(), messages_.data(), static_cast<unsigned>(Udp::kSlots), 0, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return last_error();
    const std::shared_ptr<const void> owner = std::move(block_);
    const auto* base = static_cast<const BlockPool::Block*>(owner.get())->data();
    for (int i = 0; i < got; ++i) {
      const auto& hdr = messages_[static_cast<std::size_t>(i)].msg_hdr;
      auto& from = from_[static_cast<std::size_t>(i)];
      from.resize(hdr.msg_namelen);
      if ((hdr.msg_flags & MSG_TRUNC) != 0 || !from_remote(from, remote)) continue;
      const auto length = static_cast<std::size_t>(messages_[static_cast<std::size_t>(i)].msg_len);
      out.push_back({wire::Bytes(owner, base + static_cast<std::size_t>(i) * Udp::kSlot, length), 0});
    }
    // Fewer than asked for: the socket is empty for now.
    if (static_cast<std::size_t>(got) < Udp::kSlots) return boost::asio::error::would_block;
    return {};
  }

  static wire::Bytes view(std::shared_ptr<BlockPool::Block> block, std::size_t at, std::size_t length) {
    const auto* data = block->data() + at;
    return {std::move(block), data, length};
  }

  static boost::system::error_code last_error() {
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return boost::asio::error::would_block;
    return {e, boost::system::system_category()};
  }

  std::shared_ptr<BlockPool> pool_;
  std::shared_ptr<BlockPool::Block> block_;  // taken, not yet received into
  std::array<mmsghdr, Udp::kSlots> messages_{};
  std::array<iovec, Udp::kSlots> iovs_{};
  std::array<quic::SocketAddr, Udp::kSlots> from_{};
};

}  // namespace

Udp::Udp(quic::SocketAddr remote, udp::socket socket, PathKind kind, quic::UdpOffload offload)
    : remote_(std::move(remote)),
      socket_(std::make_shared<udp::socket>(std::move(socket))),
      kind_(kind),
      offload_(offload) {
  boost::system::error_code ec;
  socket_->non_blocking(true, ec);
  coalesce(*socket_);
}

void Udp::coalesce(udp::socket& socket) {
  const int on = 1;
  coalescing_ = offload_.receive && socket.is_open() &&
                ::setsockopt(socket.native_handle(), IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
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
  Reader reader;
  std::vector<Received> batch;
  batch.reserve(std::max(kRunsPerBatch, kSlots));
  for (;;) {
    auto current = way->socket();
    boost::system::error_code ec;
    co_await current->async_wait(udp::socket::wait_read, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::operation_aborted) co_return;
    if (!ec) {
      // What else is waiting is read without a wait of its own, and handed
      // over a batch at a time, waiting only when the Mux's queue is full.
      for (;;) {
        ec = reader.read(*current, way->coalesces(), way->remote_, batch);
        if (!batch.empty()) {
          auto side = inbound.lock();  // held weakly between batches
          if (!side) co_return;
          co_await side->deliver_all(id, batch);
          batch.clear();
        }
        if (ec) break;
        // The endpoint reads each batch before the next comes in (the task
        // runs on the endpoint's strand when the path set starts it).
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      }
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) continue;
    }
    brimlock::log::warn(kTarget, "the socket to {} failed ({}); replacing it", text(way->remote_), ec.message());
    co_await runtime.sleep(kRebindPause);
    auto fresh = open_toward(current->get_executor(), way->remote_);
    if (!fresh) continue;
    fresh->non_blocking(true, ec);
    way->coalesce(*fresh);
    std::unique_lock write(way->mutex_);
    way->socket_ = std::make_shared<udp::socket>(std::move(*fresh));
  }
}

}  // namespace brimlock_net::transport::paths
