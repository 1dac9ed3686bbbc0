#pragma once
// The handshake task of one incoming attempt, QUIC or TCP: the carrier's
// accept handshake under a 10-second limit; a Connection that comes out of
// it goes to the listener's accepted queue (waiting for room). A failed or
// late attempt is dropped quietly; it never reaches the listener's owner.

#include "brimlock/admission_budget.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/port.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace brimlock_net::transport {

inline constexpr std::chrono::seconds kAcceptHandshakeLimit{10};

// `way`: the Reply the attempt came by, told about the accepted connection.
// `place`: the attempt's place in its listener's admission budget, given
// back when the handshake ends, before the wait for room in `accepted`.
// `taken`: notified when the budget gives that place to a newer attempt,
// which drops this one.
boost::asio::awaitable<void> accept_handshake_task(boost::asio::awaitable<std::expected<Connection, Error>> handshake,
                                                   std::shared_ptr<Reply> way, async::QueueSender<Connection> accepted,
                                                   std::optional<brimlock::AdmissionBudget::Ticket> place = {},
                                                   std::shared_ptr<async::Notify> taken = nullptr);

}  // namespace brimlock_net::transport
