// The endpoint's UDP socket: segmented sends and coalesced receives where the
// kernel has them, and the plain paths when they are turned off or refused.

#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "engine_testing/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <sys/socket.h>

#include <vector>

namespace brimlock_net::quic {
namespace {

using brimlock::testing::LiveRuntime;
using Offload = AsioUdpSocket::Offload;

const SocketAddr kLoopback{boost::asio::ip::make_address("127.0.0.1"), 0};

// Six packets: five of 1,000 bytes and a shorter last one, each filled with
// its own index.
std::vector<std::uint8_t> six_packets() {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 6; ++i) bytes.insert(bytes.end(), i < 5 ? 1000 : 300, static_cast<std::uint8_t>(i));
  return bytes;
}

struct Received {
  std::vector<std::vector<std::uint8_t>> packets;  // split by stride
  std::size_t receives = 0;
};

boost::asio::awaitable<Received> receive_bytes(AsioUdpSocket& socket, std::size_t total) {
  Received got;
  std::vector<std::uint8_t> buffer(65'536);
  std::size_t bytes = 0;
  while (bytes < total) {
    boost::system::error_code ec;
    auto meta = socket.try_receive(buffer, ec);
    EXPECT_FALSE(ec) << ec.message();
    if (!meta) {
      co_await socket.readable();
      continue;
    }
    ++got.receives;
    bytes += meta->length;
    for (std::size_t at = 0; at < meta->length; at += meta->stride) {
      const auto end = std::min(meta->length, at + meta->stride);
      got.packets.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                               buffer.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  co_return got;
}

TEST(QuicUdpSocketTest, SegmentedTransmitsArriveAsTheSamePacketsWhateverTheOffload) {
  struct Row {
    const char* name;
    Offload sender, receiver;
    bool kernel_refuses_segments;  // checksums off on the sender: the kernel refuses UDP_SEGMENT
    std::size_t segments_after;    // the sender's offload once it sent
    std::size_t receives;          // how many receives brought the six
  };
  const Row rows[] = {
      {"both offloads", {}, {}, false, AsioUdpSocket::kMaxSegments, 1},
      {"no receive offload", {}, {.send = true, .receive = false}, false, AsioUdpSocket::kMaxSegments, 6},
      {"no send offload", {.send = false, .receive = true}, {}, false, 1, 6},
      {"kernel refuses segmented sends", {}, {}, true, 1, 6},
  };
  LiveRuntime live;
  const auto packets = six_packets();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boost::system::error_code ec;
    boost::asio::ip::udp::socket raw(live.runtime().executor());
    raw.open(kLoopback.protocol(), ec);
    raw.bind(kLoopback, ec);
    ASSERT_FALSE(ec) << ec.message();
    if (row.kernel_refuses_segments) {
      const int on = 1;
      ASSERT_EQ(::setsockopt(raw.native_handle(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
    }
    auto sender = AsioUdpSocket::adopt(std::move(raw), ec, row.sender);
    auto receiver = AsioUdpSocket::bind(live.runtime().executor(), kLoopback, ec, row.receiver);
    ASSERT_TRUE(sender && receiver) << ec.message();

    EXPECT_FALSE(sender->try_send({receiver->local_addr(), packets, 1000}));
    EXPECT_EQ(sender->max_transmit_segments(), row.segments_after);
    auto got = live.run(receive_bytes(*receiver, packets.size()));
    EXPECT_EQ(got.receives, row.receives);
    ASSERT_EQ(got.packets.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(got.packets[i], std::vector<std::uint8_t>(i < 5 ? 1000 : 300, static_cast<std::uint8_t>(i)));
    }
  }
}

}  // namespace
}  // namespace brimlock_net::quic
