#pragma once
// The peer transport's test helpers: QUIC endpoints on loopback, frames to
// send, pinned TLS identities for both ends, and readable frames in failures.

#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "brimlock_net/wire/frame.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::wire {
// Readable frames in test failures.
inline void PrintTo(const Frame& f, std::ostream* os) {
  *os << channel_name(f.channel()) << "[" << f.payload().size() << "]";
  if (f.payload().size() <= 64) *os << " \"" << f.payload().text() << "\"";
}
}  // namespace brimlock_net::wire

namespace brimlock::testing {

// A QUIC endpoint on a fresh UDP socket (127.0.0.1, a free port, unless
// told otherwise).
inline std::shared_ptr<brimlock_net::quic::Endpoint> endpoint_on(const brimlock_net::async::Runtime& runtime,
                                                                 brimlock_net::quic::SocketAddr where = {
                                                                     boost::asio::ip::make_address("127.0.0.1"), 0}) {
  boost::system::error_code ec;
  auto socket = brimlock_net::quic::AsioUdpSocket::bind(runtime.executor(), where, ec);
  EXPECT_FALSE(ec) << ec.message();
  return brimlock_net::quic::Endpoint::make(runtime, socket);
}

inline brimlock_net::wire::Frame frame(brimlock_net::wire::Channel channel, std::string_view text) {
  return {channel, brimlock_net::wire::Bytes::copy(text)};
}

// A video frame of `size` bytes: the keyframe flag, then its number in
// bytes 1 to 4.
inline brimlock_net::wire::Frame video(std::uint32_t number, bool key, std::size_t size) {
  std::vector<std::uint8_t> payload(size, 0x5a);
  payload[0] = key ? 1 : 0;
  for (int i = 0; i < 4; ++i) payload[1 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  return {brimlock_net::wire::Channel::Video, brimlock_net::wire::Bytes::adopt(std::move(payload))};
}

// Two identities that pin each other.
struct Pair {
  brimlock_net::tls::Identity dialer = brimlock_net::tls::Identity::generate().value();
  brimlock_net::tls::Identity listener = brimlock_net::tls::Identity::generate().value();

  std::shared_ptr<const brimlock_net::tls::ClientConfig> client(std::optional<std::string> accepted = {}) const {
    return brimlock_net::tls::client_config(dialer, brimlock_net::tls::Only{{accepted.value_or(listener.pin)}}).value();
  }
  std::shared_ptr<const brimlock_net::tls::ServerConfig> server(std::optional<std::string> accepted = {}) const {
    return std::make_shared<const brimlock_net::tls::ServerConfig>(
        brimlock_net::tls::server_config(listener, brimlock_net::tls::Only{{accepted.value_or(dialer.pin)}}).value());
  }
};

}  // namespace brimlock::testing
