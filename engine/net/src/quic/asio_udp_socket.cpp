/*
 * Carries QUIC datagrams over one non-blocking UDP socket, using the kernel's segmentation and
 * coalescing of UDP where it accepts them. Sockets enter through a factory that makes them
 * non-blocking first, because the raw sendmsg and recvmsg calls rely on getting an error back
 * instead of stalling the thread. The try_ calls move data at once or report that they would
 * block; the caller then awaits the matching readiness coroutine and tries again. Both offload
 * flags belong to the socket object: receiving settles its flag at construction, while sending may
 * turn its own off after a refusal.
 */
#include "brimlock_net/quic/asio_udp_socket.hpp"

#include "brimlock_net/async/detail/ready_wait.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace brimlock_net::quic {
namespace {

// Reads errno, so it must run straight after the failed call, before anything else can overwrite
// it.
boost::system::error_code last_error() {
  return {errno, boost::system::system_category()};
}

}  // namespace

std::shared_ptr<AsioUdpSocket> AsioUdpSocket::adopt(boost::asio::ip::udp::socket socket, boost::system::error_code& ec,
                                                    Offload offload) {
  // Has to succeed before the object exists: on a blocking descriptor try_send and try_receive
  // could stall the whole executor thread.
  socket.non_blocking(true, ec);
  if (ec) return nullptr;
  return std::make_shared<AsioUdpSocket>(std::move(socket), offload);
}

std::shared_ptr<AsioUdpSocket> AsioUdpSocket::bind(const boost::asio::any_io_executor& executor,
                                                   const SocketAddr& address, boost::system::error_code& ec,
                                                   Offload offload) {
  boost::asio::ip::udp::socket socket(executor);
  socket.open(address.protocol(), ec);
  if (!ec) socket.bind(address, ec);
  if (ec) return nullptr;
  return adopt(std::move(socket), ec, offload);
}

AsioUdpSocket::AsioUdpSocket(boost::asio::ip::udp::socket socket, Offload offload)
    : socket_(std::move(socket)), send_offload_(offload.send) {
  if (offload.receive && socket_.is_open()) {
    const int on = 1;
    // A kernel that refuses the option just leaves the flag false, and each receive then yields a
    // single datagram.
    receive_offload_ = ::setsockopt(socket_.native_handle(), IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
  }
}

SocketAddr AsioUdpSocket::local_addr() const {
  boost::system::error_code ec;
  // The error is dropped on purpose: on failure the caller gets a default-constructed address.
  return socket_.local_endpoint(ec);
}

boost::system::error_code AsioUdpSocket::send_one(const SocketAddr& to, std::span<const std::uint8_t> bytes,
                                                  std::size_t segment_size) {
  iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_name = const_cast<void*>(static_cast<const void*>(to.data()));
  msg.msg_namelen = static_cast<socklen_t>(to.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
  // A segment size of 0 means one plain datagram with no control message. Otherwise the kernel
  // cuts the payload into datagrams of that size, the last one possibly shorter.
  if (segment_size > 0) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(segment_size);
    std::memcpy(CMSG_DATA(cm), &size, sizeof size);
  }
  for (;;) {
    if (::sendmsg(socket_.native_handle(), &msg, 0) >= 0) return {};
    if (errno != EINTR) return last_error();
  }
}

boost::system::error_code AsioUdpSocket::try_send(const Transmit& transmit) {
  const auto& contents = transmit.contents;
  // The floor of 1 keeps the loop below advancing when the segment size is 0. With 3000 bytes and
  // a step of 1200, the datagrams are 1200, 1200 and 600 bytes, whichever route sends them.
  const std::size_t step = std::max<std::size_t>(transmit.segment_size.value_or(contents.size()), 1);
  if (contents.size() > step && send_offload_.load()) {
    const auto ec = send_one(transmit.destination, contents, step);
    // Only system-category values can be compared with errno constants. EMSGSIZE falls through to
    // single datagrams for this transmit but leaves offload on for later ones.
    const int refused = ec.category() == boost::system::system_category() ? ec.value() : 0;
    if (refused == EINVAL || refused == EIO || refused == ENOPROTOOPT) {
      // The kernel refuses segmented sends on this socket: one datagram each from now on.
      send_offload_ = false;
    } else if (refused != EMSGSIZE) {
      return ec;  // sent, or a plain send error (would_block included)
    }
  }
  for (std::size_t at = 0; at < contents.size(); at += step) {
    const auto ec = send_one(transmit.destination, contents.subspan(at, std::min(step, contents.size() - at)), 0);
    // Once part of the transmit is out, the rest is lost like any datagram
    // a full socket drops: trying the whole again would send the part twice.
    if (ec == boost::asio::error::would_block && at > 0) return {};
    if (ec) return ec;
  }
  return {};
}

boost::asio::awaitable<void> AsioUdpSocket::writable() {
  co_await async::detail::ready_wait(
      [&](auto handler) { socket_.async_wait(boost::asio::socket_base::wait_write, std::move(handler)); });
}

CoalescedReceive receive_coalesced(int fd, std::span<std::uint8_t> into, SocketAddr& from, bool offload) {
  iovec iov{into.data(), into.size()};
  msghdr msg{};
  msg.msg_name = from.data();
  msg.msg_namelen = static_cast<socklen_t>(from.capacity());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  if (offload) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
  }
  CoalescedReceive got;
  do {
    got.bytes = ::recvmsg(fd, &msg, 0);
  } while (got.bytes < 0 && errno == EINTR);
  if (got.bytes < 0) return got;
  // The kernel has stored the real address length in msg_namelen; until this resize the endpoint's
  // size does not match its contents.
  from.resize(msg.msg_namelen);
  got.flags = msg.msg_flags;
  if (offload) {
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level == IPPROTO_UDP && cm->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(cm), sizeof size);
        if (size > 0) got.segment = static_cast<std::size_t>(size);
      }
    }
  }
  return got;
}

std::optional<RecvMeta> AsioUdpSocket::try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) {
  ec.clear();
  RecvMeta meta;
  const auto got = receive_coalesced(socket_.native_handle(), buffer, meta.source, receive_offload_);
  if (got.bytes < 0) {
    // This errno is still the one recvmsg set, so receive_coalesced must do nothing after a
    // failure that could change it. An empty result with a clear ec means "wait for readable()".
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    ec = last_error();
    return std::nullopt;
  }
  meta.length = static_cast<std::size_t>(got.bytes);
  // The caller splits the buffer by stride: 3000 bytes with a stride of 1200 hold datagrams of
  // 1200, 1200 and 600. Without a coalescing report the stride is the whole length.
  meta.stride = got.segment > 0 ? got.segment : meta.length;
  return meta;
}

boost::asio::awaitable<void> AsioUdpSocket::readable() {
  // Readable is one side of the accepting end's race with its other sources.
  co_await async::detail::ready_wait(
      [&](auto handler) { socket_.async_wait(boost::asio::socket_base::wait_read, std::move(handler)); });
}

}  // namespace brimlock_net::quic
