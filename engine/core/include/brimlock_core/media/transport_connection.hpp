#pragma once
// A media session over the peer transport's connection.

#include <memory>

#include "brimlock_core/media/connection.hpp"
#include "brimlock_net/transport/connection.hpp"

namespace brimlock_core::media {

// Takes the connection whole: its pin, its sender and its frames.
std::unique_ptr<Connection> over_transport(brimlock_net::transport::Connection connection);

}  // namespace brimlock_core::media
