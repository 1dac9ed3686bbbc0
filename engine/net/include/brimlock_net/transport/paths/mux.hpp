#pragma once
// Mux: the multi-way socket under the dialing end's QUIC endpoint. It holds
// every way toward one peer as a Leg, picks for each outgoing QUIC datagram
// the way it leaves by, and labels each incoming datagram with a source
// address that keeps the connection stable while the ways underneath change.
//
// Labels: each way (and each new probe of it) stands inside the endpoint for
// the address fd50:494e::N port 5988, N a 16-bit serial in the last two
// bytes. No real host has such an address. Until a way has answered every
// incoming datagram carries its leg's label; after that, everything but a
// probing leg's long-header packets carries the peer label, so the
// connection sees one peer address whatever way a datagram came by (the
// endpoint routes packets by destination connection ID).
//
// Choosing the way (try_send), for a datagram to the peer label:
//   - the way in use that sent within 3 s but heard nothing for 3 s has
//     stopped answering: it loses its flag and a new probe of it is asked
//     for; after 3 s without sending its silence is forgiven, unless it had
//     sent more than one datagram since it last heard (a retry backing off);
//   - among answering ways the lowest kind wins, then the way in use, then
//     the oldest; with none answering the way in use carries on; a way
//     taken into use counts its silence from then;
//   - long-header packets less than 3 s apart stay on the way that carried
//     the previous one while it answers;
//   - the kind of the chosen way is published to the connections.
// A way may hand over what one receive brought as one batch (deliver_all):
// it is labelled under one hold of the lock and queued for the endpoint as
// it came, a coalesced run staying one item that the endpoint reads in one
// go, where it lies (try_lend). A probing leg's run is cut where long-header packets give way to
// short ones, since the two carry different labels.
//
// Datagrams to a leg's label go by that leg only (a probe's handshake);
// anything else is dropped. The socket never reports an error or a full
// buffer: losses are QUIC's to recover. State lives under one plain mutex,
// held only for short scans; ways are called after it is released.

#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/link.hpp"
#include "brimlock_net/transport/paths/way.hpp"
#include "brimlock_net/transport/port.hpp"
#include "brimlock_net/transport/quic_transport.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brimlock_net::transport::paths {

inline constexpr std::string_view kTarget = "brimlock_net::transport::paths";
inline constexpr std::uint16_t kLabelPort = 5988;
// Items (datagrams or coalesced runs) waiting for the endpoint.
inline constexpr std::size_t kInboundQueue = 256;
// A way that sent within this long without hearing back has stopped answering.
inline constexpr std::chrono::seconds kQuiet{3};

// fd50:494e::N port 5988.
SocketAddr label(std::uint16_t serial);
// The top bit of the first byte: QUIC's Initial, 0-RTT, Handshake and Retry.
// An empty datagram is not long-header.
bool long_header(std::span<const std::uint8_t> datagram) noexcept;
// IPv4 by address and port; IPv6 also by flow information and scope id.
bool same_address(const SocketAddr& a, const SocketAddr& b) noexcept;

// Aborts the task it holds when dropped.
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::optional<async::Task> task) : task_(std::move(task)) {}
  Receiver(Receiver&& other) noexcept : task_(std::exchange(other.task_, std::nullopt)) {}
  Receiver& operator=(Receiver&& other) noexcept;
  ~Receiver();

 private:
  std::optional<async::Task> task_;
};

// One way's entry in the Mux.
struct Leg {
  std::string key;   // the address text for a way added by address
  std::string name;  // for log lines
  async::Instant last_sent{};
  async::Instant last_heard{};
  std::uint32_t sent_unheard = 0;  // connection datagrams sent since it last heard
  SocketAddr label;
  std::shared_ptr<Way> way;
  Receiver receiver;
  std::uint16_t id = 0;
  bool from_address = false;  // survives a failed probe
  bool probing = false;
  bool answering = false;  // known to reach the host
  bool refused = false;    // the last probe met a key the pins refused
};

// A peer address as it was given, with the name it came with.
struct KnownAddress {
  std::string name;
  SocketAddr address;
};

// The handshake of the first probe that reached the host, with the host's pin.
struct Probed {
  quic_transport::Handshake handshake;
  std::string key;
};

struct MuxState {
  std::vector<Leg> legs;  // in the order they were added
  std::vector<PathUpdater> updaters;
  std::vector<KnownAddress> addresses;
  std::optional<Probed> first;
  std::optional<std::string> host_key;
  std::optional<std::pair<std::uint16_t, async::Instant>> handshake_way;
  std::optional<SocketAddr> peer;
  std::optional<std::uint16_t> current;
  std::uint16_t counter = 0;
  PathKind kind = PathKind::Unknown;

  // The counter's next value (wrapping from 65,535 to 0).
  std::uint16_t draw() noexcept { return ++counter; }
  Leg* find(std::uint16_t id) noexcept;
  bool any_answering() const noexcept;
  // Stores `kind` through every updater; forgets those whose connection is gone.
  void publish(PathKind kind);
};

class Mux final : public quic::UdpSocket, public Inbound {
 public:
  static std::shared_ptr<Mux> make(std::shared_ptr<async::Clock> clock);
  explicit Mux(std::shared_ptr<async::Clock> clock);
  ~Mux() override;

  class Guard {
   public:
    MuxState* operator->() const noexcept { return state_; }
    MuxState& operator*() const noexcept { return *state_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class Mux;
    Guard(std::unique_lock<std::mutex> lock, MuxState* state) : lock_(std::move(lock)), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    MuxState* state_;
  };
  // The state; a wait of 50 ms or more is logged.
  Guard lock();

  // Takes the leg out (dropped after the lock is released, which aborts its
  // receiver) and signals a change either way.
  void remove(std::uint16_t id) override;
  // The item for the endpoint, or nothing when no leg has that id.
  std::optional<InboundDatagram> inbound(std::uint16_t id, wire::Bytes datagram);
  // Inbound: hands over waiting for room (closed queue: dropped).
  boost::asio::awaitable<void> deliver(std::uint16_t id, wire::Bytes datagram) override;
  // Hands over without waiting; false when dropped.
  bool offer(std::uint16_t id, wire::Bytes datagram) override;
  // Hands over unless the queue is full.
  bool try_deliver(std::uint16_t id, const wire::Bytes& datagram) override;
  boost::asio::awaitable<void> deliver_all(std::uint16_t id, std::span<Received> received) override;

  // Signals a change of the ways.
  void changed();
  // A receiver that has seen every change so far.
  async::WatchReceiver<std::uint64_t> subscribe() const;
  // Asks for a new probe of the way (read by the path set's refresh task).
  void request_probe(std::uint16_t id);
  // The receiving side of the probe requests (once).
  async::QueueReceiver<std::uint16_t> take_probe_requests();

  async::Clock& clock() const noexcept { return *clock_; }
  async::Instant now() const { return clock_->now(); }

  // quic::UdpSocket
  SocketAddr local_addr() const override;
  bool may_fragment() const override { return true; }
  std::size_t max_receive_segments() const override { return 1; }
  std::size_t max_transmit_segments() const override { return 1; }
  boost::system::error_code try_send(const quic::Transmit& transmit) override;
  boost::asio::awaitable<void> writable() override { co_return; }
  std::optional<quic::RecvMeta> try_receive(std::span<std::uint8_t> buffer, boost::system::error_code& ec) override;
  boost::asio::awaitable<void> readable() override;
  bool lends() const override { return true; }
  std::optional<quic::RecvMeta> try_lend(wire::Bytes& bytes, boost::system::error_code& ec) override;

  std::string debug() const { return "Paths"; }

 private:
  // A datagram, or a run of `stride`-byte ones, for the endpoint.
  struct Queued {
    InboundDatagram datagram;
    std::size_t stride = 0;
  };

  std::shared_ptr<async::Clock> clock_;
  async::QueueSender<Queued> inbound_tx_;
  async::QueueReceiver<Queued> inbound_rx_;
  async::QueueSender<std::uint16_t> probe_tx_;
  async::QueueReceiver<std::uint16_t> probe_rx_;
  async::WatchSender<std::uint64_t> changes_tx_;
  async::WatchReceiver<std::uint64_t> changes_rx_;
  std::mutex mutex_;
  MuxState state_;
};

// For ways that may not wait (the overlay's): offers the datagram to the
// Mux when it still exists; a full or closed queue drops it.
void deliver(const std::weak_ptr<Inbound>& inbound, std::uint16_t id, wire::Bytes datagram);

}  // namespace brimlock_net::transport::paths
