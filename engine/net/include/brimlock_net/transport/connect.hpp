#pragma once
// transport::connect: dials the peer a path set leads to. The path race
// (paths::Paths::race) gives the QUIC connection of the first way that
// reached the host or, after QUIC's head start of 300 ms, a TLS-over-TCP
// connection; the winner gets the preamble and becomes a Connection with
// dialed set.
//
// Over QUIC the connection keeps the path set alive, and its path kind
// follows the way the multi-way socket uses. Over TCP it is not registered
// with the socket: its path kind stays Direct. With no way answering and no
// TCP attempt succeeding this waits: the caller bounds it.

#include "brimlock_net/transport/connection.hpp"
#include "brimlock_net/transport/error.hpp"
#include "brimlock_net/transport/paths/paths.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>

namespace brimlock_net::transport {

boost::asio::awaitable<std::expected<Connection, Error>> connect(paths::Paths paths);

}  // namespace brimlock_net::transport
