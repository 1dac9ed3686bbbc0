#pragma once
// The receiving tasks of a QUIC connection, all feeding its one bounded
// receive queue:
//
//   frame_reader_task     the control stream, in order; answers pings
//   datagram_reader_task  datagrams of the one channel this end may receive
//                         (Input on the accepting end, Audio on the dialing
//                         end), dropping late and repeated ones
//   accept_uni_task       one reader per video stream, put back in order by
//                         VideoOrder
//
// Anything that does not decode closes the connection with application
// code 1 and "protocol error", and queues the wire error. The video stream
// readers of one connection share a byte budget (kVideoReadBudget): a peer
// that makes them hold more than that is closed the same way.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/quic/connection.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/transport/sender.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace brimlock_net::transport {

inline constexpr std::uint64_t kProtocolErrorCode = 1;
inline constexpr char kProtocolErrorReason[] = "protocol error";
inline constexpr std::size_t kReadChunk = 65'536;
// Bytes the video stream readers of one connection may hold at once: two
// of the largest legal frames.
inline constexpr std::uint64_t kVideoReadBudget = 2 * (16 * 1024 * 1024 + 5);

boost::asio::awaitable<void> frame_reader_task(quic::RecvStream control, quic::Connection connection, Sender sender,
                                               async::QueueSender<Received> queue);
boost::asio::awaitable<void> datagram_reader_task(quic::Connection connection, async::QueueSender<Received> queue,
                                                  std::shared_ptr<Link> link);
boost::asio::awaitable<void> accept_uni_task(quic::Connection connection, async::QueueSender<Received> queue,
                                             std::shared_ptr<Link> link);

// Closes the connection when `error` is a wire error, then queues `error`.
boost::asio::awaitable<void> close_protocol_error(quic::Connection connection, async::QueueSender<Received>& queue,
                                                  Error error);

}  // namespace brimlock_net::transport
