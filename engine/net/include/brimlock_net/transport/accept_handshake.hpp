#pragma once
// The handshake task of one incoming attempt, QUIC or TCP: the carrier's
// accept handshake under a 10-second limit; a Connection that comes out of
// it goes to the listener's accepted queue (waiting for room). A failed or
// late attempt is dropped quietly; it never reaches the listener's owner.

#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/port.hpp"
#include "brimlock_net/async/queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>

namespace brimlock_net::transport {

inline constexpr std::chrono::seconds kAcceptHandshakeLimit{10};

// `way`: the Reply the attempt came by, told about the accepted connection.
boost::asio::awaitable<void> accept_handshake_task(boost::asio::awaitable<std::expected<Connection, Error>> handshake,
                                                   std::shared_ptr<Reply> way, async::QueueSender<Connection> accepted);

}  // namespace brimlock_net::transport
