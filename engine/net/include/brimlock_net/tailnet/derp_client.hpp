#pragma once
// The client side of one DERP relay connection: TLS (or plain TCP for a test
// node on port 80), the HTTP upgrade to "DERP", the key exchange, then frames.
//
//   auto handle = spawn_connection(region, node_key, preferred, node.derp_events());
//   handle->send(peer_node_key, datagram);   // false: full or closed, dropped
//   ...                                      // DerpPacket events, then one DerpClosed
//
// Nodes are tried in map order (STUN-only ones skipped) until one completes
// the handshake. The upgrade answer, ServerKey and ServerInfo must arrive
// within 10 s of the end of the TLS handshake; afterwards any 130 s without a
// frame ends the connection. Pings are answered with Pongs; every other
// frame the relay sends and this client does not use is read and ignored.
// The connection never restarts itself: a handle whose connection ended
// reports is_closed, and releasing the last handle ends the connection.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/queue.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/tailnet/derp.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/tls_http.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brimlock_net::tailnet::derp {

inline constexpr std::size_t kCommandQueue = 256;
inline constexpr std::size_t kFrameLimit = 0x40000;
inline constexpr std::size_t kWriterBufferStart = 2'048;
inline constexpr std::chrono::seconds kReadIdleBound{130};
// From the end of the TLS handshake to ServerInfo, so that a relay that
// accepts TLS and stays silent cannot hold the region's handle.
inline constexpr std::chrono::seconds kGreetingBound{10};
inline constexpr std::uint16_t kDefaultPort = 443;

namespace frame {
inline constexpr std::uint8_t kServerKey = 0x01;
inline constexpr std::uint8_t kClientInfo = 0x02;
inline constexpr std::uint8_t kServerInfo = 0x03;
inline constexpr std::uint8_t kSendPacket = 0x04;
inline constexpr std::uint8_t kRecvPacket = 0x05;
inline constexpr std::uint8_t kNotePreferred = 0x07;
inline constexpr std::uint8_t kPing = 0x12;
inline constexpr std::uint8_t kPong = 0x13;
}  // namespace frame

inline constexpr std::array<std::uint8_t, 8> kServerKeyMagic{0x44, 0x45, 0x52, 0x50, 0xF0, 0x9F, 0x94, 0x91};
inline constexpr std::string_view kClientInfoJson = R"({"version":2,"CanAckPings":true})";

// What the writer puts on the wire.
struct SendCommand {
  keys::Key32 destination{};
  brimlock::Bytes packet;
};
struct PongCommand {
  std::array<std::uint8_t, 8> data{};
};
struct NotePreferredCommand {
  bool preferred = false;
};
using DerpCommand = std::variant<SendCommand, PongCommand, NotePreferredCommand>;

class DerpHandle {
 public:
  DerpHandle(async::QueueSender<DerpCommand> commands, std::uint16_t region);
  ~DerpHandle();
  DerpHandle(const DerpHandle&) = delete;
  DerpHandle& operator=(const DerpHandle&) = delete;

  // The connection and its writer have ended (or every node failed).
  bool is_closed() const { return commands_.closed(); }
  // Queues a SendPacket without waiting; false (the packet dropped) when the
  // queue is full or closed.
  bool send(const keys::Key32& destination, brimlock::Bytes packet);
  // Queues a NotePreferred without waiting; dropped when full or closed.
  void note_preferred(bool preferred);
  std::uint16_t region() const noexcept { return region_; }

 private:
  friend std::shared_ptr<DerpHandle> spawn_connection(const DerpRegion&, const keys::PrivateKey&, bool,
                                                      async::QueueSender<DerpEvent>);
  async::QueueSender<DerpCommand> commands_;
  async::Task task_;
  std::uint16_t region_;
};

// Starts the connection task for `region` on the current runtime; never
// fails (a region that cannot be reached shows as DerpClosed and a closed
// handle).
std::shared_ptr<DerpHandle> spawn_connection(const DerpRegion& region, const keys::PrivateKey& node_key, bool preferred,
                                             async::QueueSender<DerpEvent> events);

// Where one node is reached: the address to connect (IPv4, else IPv6, else
// the host name; "none" and empty are absent), the port (443 for 0), the TLS
// name (none: plain TCP, only port 80 with the test flag) and the Host header.
struct DialTarget {
  std::string address;
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> tls_name;
  std::string host;
  bool operator==(const DialTarget&) const = default;
};
// Protocol "DERP node has no host or IP" when none of the three is there.
std::expected<DialTarget, Error> dial_target(const DerpNode& node);

struct Frame {
  std::uint8_t type = 0;
  wire::Bytes payload;  // shares the read buffer
};

// Frames from a stream. Each payload is split off the buffer and handed on
// as it is; only bytes read past a frame are moved to a new buffer.
class FrameReader {
 public:
  // `initial`: bytes that arrived with the upgrade answer.
  explicit FrameReader(brimlock::Bytes initial = {});

  // One frame. A length above 0x40000 fails (Protocol "DERP frame size N
  // exceeds limit"), an end of stream inside a frame is Closed, a read
  // error Io.
  boost::asio::awaitable<std::expected<Frame, Error>> read_frame(tls_http::Stream& stream);

 private:
  boost::asio::awaitable<std::expected<void, Error>> fill(tls_http::Stream& stream, std::size_t need,
                                                          std::size_t chunk);
  std::shared_ptr<brimlock::Bytes> buffer_;
  std::size_t start_ = 0;
};

// The 5-byte header, then the payload, both written whole.
boost::asio::awaitable<std::expected<void, Error>> write_frame(tls_http::Stream& stream, std::uint8_t type,
                                                               std::span<const std::uint8_t> payload);

// Puts commands on the wire until the queue ends or a write fails; one
// buffer, grown as needed, for every frame.
boost::asio::awaitable<void> run_writer(tls_http::Stream& stream, async::QueueReceiver<DerpCommand>& commands);

// The connection task's inputs.
struct ConnectionInputs {
  std::vector<DerpNode> nodes;
  keys::PrivateKey node_key;
  std::uint16_t region = 0;
  bool preferred = false;
  async::QueueSender<DerpEvent> events;
  async::QueueSender<DerpCommand> pong;  // the task's own sender, for Pongs
  async::QueueReceiver<DerpCommand> commands;
};
boost::asio::awaitable<void> run_connection(ConnectionInputs inputs);

}  // namespace brimlock_net::tailnet::derp
