#pragma once
// A way toward the peer: one path that the dialing end's QUIC datagrams may
// travel by (a plain UDP path, a selected ICE pair, the overlay). Ways hand
// their incoming datagrams to an inbound side (the multi-way socket), which
// knows each way by its id.

#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/wire/bytes.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brimlock_net::transport::paths {

// What one receive brought: a datagram, or (stride > 0) a run of datagrams
// of `stride` bytes back to back, the last maybe shorter, as the kernel
// coalesces them.
struct Received {
  wire::Bytes bytes;
  std::size_t stride = 0;
};

// Where a way's incoming datagrams go.
class Inbound {
 public:
  virtual ~Inbound() = default;
  // Hands one datagram of way `id` over, waiting for room.
  virtual boost::asio::awaitable<void> deliver(std::uint16_t id, wire::Bytes datagram) = 0;
  // Hands one datagram over without waiting; false when it was dropped.
  virtual bool offer(std::uint16_t, wire::Bytes) { return false; }
  // Hands one datagram over if that needs no wait; false (the datagram
  // untouched) when the caller must wait in deliver() instead.
  virtual bool try_deliver(std::uint16_t, const wire::Bytes&) { return false; }
  // Hands over, in order, what way `id` received in one go, waiting for
  // room.
  virtual boost::asio::awaitable<void> deliver_all(std::uint16_t id, std::span<Received> received);
  // Takes way `id` out, for good.
  virtual void remove(std::uint16_t id) = 0;
};

// Delivers when the inbound side still exists; false when it is gone (the
// datagram is dropped and the caller's pump ends).
boost::asio::awaitable<bool> inbound_task(std::weak_ptr<Inbound> inbound, std::uint16_t id, wire::Bytes datagram);

// A way whose incoming side ended for good takes itself out.
void withdraw(const std::weak_ptr<Inbound>& inbound, std::uint16_t id);

class Way {
 public:
  virtual ~Way() = default;
  // Starts what pumps this way's incoming datagrams into `inbound`; called
  // once, when the way is added. Returns that task, if any.
  virtual std::optional<async::Task> receive(std::shared_ptr<Way> self, std::weak_ptr<Inbound> inbound,
                                             std::uint16_t id) = 0;
  // One datagram toward the peer; never blocks, loses what it cannot send.
  virtual void send(std::span<const std::uint8_t> datagram) = 0;
  virtual PathKind kind() const = 0;
  // The far end's IP address.
  virtual boost::asio::ip::address remote() const = 0;
  // Taken out once the endpoint has stood idle.
  virtual bool transient() const = 0;
};

}  // namespace brimlock_net::transport::paths
