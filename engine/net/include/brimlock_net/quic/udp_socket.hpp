#pragma once
// The datagram socket a QUIC endpoint sends and receives through. The
// endpoint never touches a system socket itself: a plain UDP socket
// (AsioUdpSocket), the accepting end's Port and the dialing end's multi-way
// socket all implement this interface, so one connection driver serves them
// all.
//
// The interface is readiness based: try_send and try_receive never wait;
// writable() and readable() complete when trying again may succeed.

#include "brimlock_net/wire/bytes.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brimlock_net::quic {

using SocketAddr = boost::asio::ip::udp::endpoint;

// One datagram (or several of segment_size bytes each, back to back) to send.
struct Transmit {
  SocketAddr destination;
  std::span<const std::uint8_t> contents;
  std::optional<std::size_t> segment_size;
};

// What arrived with one received datagram.
struct RecvMeta {
  SocketAddr source;
  std::size_t length = 0;
  std::size_t stride = 0;
  // The local address it was sent to, when the path knows it.
  std::optional<boost::asio::ip::address> destination;
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;

  virtual SocketAddr local_addr() const = 0;
  virtual bool may_fragment() const = 0;
  virtual std::size_t max_receive_segments() const = 0;
  virtual std::size_t max_transmit_segments() const = 0;

  // Sends one transmit without waiting: success, would_block (wait for
  // writable() and try again) or another error (the datagram is lost).
  virtual boost::system::error_code try_send(const Transmit& transmit) = 0;
  // Completes when try_send may succeed again.
  virtual boost::asio::awaitable<void> writable() = 0;

  // One datagram copied into `buffer` (cut to its size), or nothing when none
  // is ready. `ec` is set for a socket error.
  virtual std::optional<RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) = 0;
  // Completes when try_receive may find a datagram.
  virtual boost::asio::awaitable<void> readable() = 0;

  // A socket that keeps what it received (one fed from a queue) may lend it
  // instead of copying it out: lends() says so, and try_lend then sets
  // `bytes` to the next datagram (or run of them) where it lies, described
  // as try_receive would.
  virtual bool lends() const { return false; }
  virtual std::optional<RecvMeta> try_lend(wire::Bytes& bytes, boost::system::error_code& ec) {
    (void)bytes;
    ec.clear();
    return std::nullopt;
  }
};

}  // namespace brimlock_net::quic
