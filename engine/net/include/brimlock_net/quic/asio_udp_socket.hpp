#pragma once
// A plain, non-blocking UDP socket of the runtime as a QUIC endpoint's
// socket, with segmentation offload where the kernel has it: a transmit of
// several equal segments leaves in one UDP_SEGMENT send, and coalesced
// receives (UDP_GRO) come back whole with their stride. No local destination
// addresses are reported.
//
// Offload is asked for when the socket is adopted. A kernel that refuses
// UDP_GRO leaves receives at one datagram each; a kernel that refuses a
// segmented send (an old kernel, a device without checksum offload) turns
// sending offload off for good, and that transmit and every later one go
// one datagram per send.

#include "brimlock_net/quic/udp_socket.hpp"

#include <boost/asio/ip/udp.hpp>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <span>

namespace brimlock_net::quic {

// One recvmsg on `fd` into `into`, the sender in `from`: the bytes read (-1
// with errno set when it failed), the receive's flags, and, when `offload`
// asked the kernel to coalesce, the size of the segments the receive holds
// (0 when it said none).
struct CoalescedReceive {
  ssize_t bytes = -1;
  int flags = 0;
  std::size_t segment = 0;
};
CoalescedReceive receive_coalesced(int fd, std::span<std::uint8_t> into, SocketAddr& from, bool offload);

// Which offloads a socket tries; tests turn them off to run the plain paths.
struct UdpOffload {
  bool send = true;     // UDP_SEGMENT
  bool receive = true;  // UDP_GRO
};

class AsioUdpSocket final : public UdpSocket {
 public:
  // Segments one offloaded send or receive carries at most.
  static constexpr std::size_t kMaxSegments = 64;

  using Offload = UdpOffload;

  // Takes an open, bound socket and makes it non-blocking.
  static std::shared_ptr<AsioUdpSocket> adopt(boost::asio::ip::udp::socket socket, boost::system::error_code& ec,
                                              Offload offload = {});
  // Binds a new socket of the runtime's executor to `address`.
  static std::shared_ptr<AsioUdpSocket> bind(const boost::asio::any_io_executor& executor, const SocketAddr& address,
                                             boost::system::error_code& ec, Offload offload = {});

  explicit AsioUdpSocket(boost::asio::ip::udp::socket socket, Offload offload = {});

  SocketAddr local_addr() const override;
  bool may_fragment() const override { return true; }
  std::size_t max_receive_segments() const override { return receive_offload_ ? kMaxSegments : 1; }
  std::size_t max_transmit_segments() const override { return send_offload_.load() ? kMaxSegments : 1; }
  boost::system::error_code try_send(const Transmit& transmit) override;
  boost::asio::awaitable<void> writable() override;
  std::optional<RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> readable() override;

 private:
  boost::system::error_code send_one(const SocketAddr& to, std::span<const std::uint8_t> bytes,
                                     std::size_t segment_size);

  boost::asio::ip::udp::socket socket_;
  std::atomic<bool> send_offload_;
  bool receive_offload_ = false;
};

}  // namespace brimlock_net::quic
