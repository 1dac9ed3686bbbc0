#pragma once
// WireGuard with one peer, in user space and without a tunnel device: the
// Noise IKpsk2 handshake (X25519, ChaCha20-Poly1305, BLAKE2s; the pre-shared
// key all zero), transport data, and the rules for when to handshake. There
// are no timers: handshakes start, repeat and rotate only as a side effect of
// sends and receives, and every call returns the datagrams to send.
//
//   WgPeer wg(node_key, peer_node_key);
//   auto out = wg.encrypt({}, inner_len, from, to, payload);  // [data?, initiation?]
//   auto got = wg.receive(datagram);                          // inner packet? + replies
//
// Messages: initiation (type 1, 148 bytes), response (type 2, 92 bytes),
// data (type 4, 16-byte header, the inner packet zero-padded to 16, tag);
// cookie replies (type 3) are refused, MAC2 is sent as zeros and never
// checked. A send on a session 120 s old starts a new handshake; an
// unanswered one is repeated by a send 5 s later; while no session can send,
// up to 64 inner packets wait (the oldest dropped first). The replay window
// holds 128 counters.
//
// Sessions. `current` is confirmed and sends; `previous` (the one before it)
// still receives. A session made by answering the peer's initiation waits as
// `next`: it receives, and its first accepted data message makes it current
// (current becoming previous, the queue drained). So when both sides start a
// handshake at once (as at each rekey under two-way traffic), each keeps the
// session the other sends on. A session of this side's own handshake becomes
// current at once and leaves a waiting `next` in place; the current one
// becomes previous, unless the peer's latest data came on the previous one
// (it adopted that session when handshakes crossed), which then stays. No
// handshake is started within 5 s of answering one.
//
// Failures are Protocol or Crypto errors with the texts below; any failure
// leaves the peer as it was apart from a send counter already taken, a
// received stamp already stored or a packet already queued.

#include "brimlock/bytes.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/keys_crypto.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brimlock_net::tailnet::wireguard {

using async::Instant;
using SocketAddr = ip_udp::SocketAddr;
// TAI64N: an 8-byte big-endian label (Unix seconds + 2^62 + 10), then 4
// bytes of big-endian nanoseconds.
using Stamp = std::array<std::uint8_t, 12>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::uint8_t kInitiationType = 1;
inline constexpr std::uint8_t kResponseType = 2;
inline constexpr std::uint8_t kDataType = 4;
inline constexpr std::size_t kInitiationSize = 148;
inline constexpr std::size_t kResponseSize = 92;
inline constexpr std::size_t kDataHeader = 16;
inline constexpr std::size_t kKeepAliveSize = 32;
inline constexpr std::size_t kQueueLimit = 64;
inline constexpr std::chrono::seconds kRekeyAfter{120};
inline constexpr std::chrono::seconds kRekeyTimeout{5};

// The 128 counters below and at the highest one accepted.
class ReplayWindow {
 public:
  // Whether `counter` must be refused: at or below the highest and either
  // 128 or more below it or seen already.
  bool refuses(std::uint64_t counter) const noexcept;
  void accept(std::uint64_t counter) noexcept;

  std::uint64_t highest() const noexcept { return highest_; }
  // Bit i set: counter highest - i was accepted (i < 128).
  bool has(unsigned i) const noexcept { return i < 128 && (bits_[i / 64] >> (i % 64) & 1) != 0; }

 private:
  std::uint64_t highest_ = 0;
  std::uint64_t bits_[2] = {0, 0};
};

// One pair of transport keys, prepared once.
class WgSession {
 public:
  WgSession(std::uint32_t local_index, std::uint32_t remote_index, std::span<const std::uint8_t, 32> send_key,
            std::span<const std::uint8_t, 32> receive_key, bool confirmed, Instant created);

  // One data message of `packet` (a keep-alive when empty).
  std::expected<brimlock::Bytes, Error> seal_data(std::span<const std::uint8_t> packet);
  // The same with the inner UDP packet built straight into the message, after
  // `prefix` (written in front, not sealed); `inner_length` is the built
  // packet's length as the caller validated it.
  std::expected<brimlock::Bytes, Error> seal_udp(std::span<const std::uint8_t> prefix, std::size_t inner_length,
                                                 const SocketAddr& source, const SocketAddr& destination,
                                                 std::span<const std::uint8_t> payload);
  // The plaintext (padding included) of the sealed part (bytes 16..) of a
  // data message with `counter`: replay check, decryption, window update.
  std::expected<brimlock::Bytes, Error> open_data(std::uint64_t counter, std::span<const std::uint8_t> sealed);

  std::uint32_t local_index() const noexcept { return local_index_; }
  std::uint32_t remote_index() const noexcept { return remote_index_; }
  bool confirmed() const noexcept { return confirmed_; }
  Instant created() const noexcept { return created_; }
  std::uint64_t send_counter() const noexcept { return send_counter_; }
  const ReplayWindow& window() const noexcept { return window_; }

 private:
  friend class WgPeer;
  std::expected<std::uint64_t, Error> take_counter();
  std::expected<brimlock::Bytes, Error> seal(brimlock::Bytes message, std::size_t header_end, std::uint64_t counter);

  keys::AeadKey send_key_;
  std::uint64_t send_counter_ = 0;
  keys::AeadKey receive_key_;
  Instant created_;
  ReplayWindow window_;
  std::uint32_t local_index_;
  std::uint32_t remote_index_;
  bool confirmed_;
};

// What WgPeer::receive gives: the inner packet of a data message (empty for
// a keep-alive) and the messages to send to the peer, in order.
struct Received {
  std::optional<brimlock::Bytes> inner;
  std::vector<brimlock::Bytes> outgoing;
};

class WgPeer {
 public:
  // The node key pair and the peer's node key. Instants come from `clock`
  // (the current runtime's when absent, else the steady clock), TAI64N
  // stamps from `wall` (the system clock when absent).
  WgPeer(const keys::PrivateKey& local, std::span<const std::uint8_t, 32> peer_public,
         std::shared_ptr<async::Clock> clock = nullptr, WallClock wall = {});
  WgPeer(WgPeer&&) noexcept;
  WgPeer& operator=(WgPeer&&) noexcept;
  ~WgPeer();

  // One inbound WireGuard message.
  std::expected<Received, Error> receive(std::span<const std::uint8_t> packet);

  // Seals one outgoing UDP datagram (the inner packet built from the two
  // addresses and the payload, `inner_length` bytes) behind `prefix`; gives
  // the data message and/or a new initiation (behind the same prefix), in
  // that order.
  std::expected<std::vector<brimlock::Bytes>, Error> encrypt(std::span<const std::uint8_t> prefix,
                                                             std::size_t inner_length, const SocketAddr& source,
                                                             const SocketAddr& destination,
                                                             std::span<const std::uint8_t> payload);
  // The same for a ready inner IP packet, without prefix (echo replies).
  std::expected<std::vector<brimlock::Bytes>, Error> encrypt_packet(std::span<const std::uint8_t> packet);

  // A new initiation behind `prefix`; it replaces any pending one.
  std::expected<brimlock::Bytes, Error> initiate(std::span<const std::uint8_t> prefix);

  // A confirmed session becomes current (current becoming previous); an
  // unconfirmed one waits as next, replacing a waiting one.
  void install_session(std::uint32_t local_index, std::uint32_t remote_index,
                       std::span<const std::uint8_t, 32> send_key, std::span<const std::uint8_t, 32> receive_key,
                       bool confirmed);

  // Whether a response or data message for `index` belongs here: the pending
  // handshake's sender index or a session's local index.
  bool owns_index(std::uint32_t index) const noexcept;

  const WgSession* current() const noexcept { return current_ ? &*current_ : nullptr; }
  const WgSession* previous() const noexcept { return previous_ ? &*previous_ : nullptr; }
  const WgSession* next() const noexcept { return next_ ? &*next_ : nullptr; }
  std::optional<std::uint32_t> pending_index() const noexcept;
  std::size_t queued() const noexcept { return queue_.size(); }
  const keys::Key32& peer_public() const noexcept { return peer_public_; }
  const Stamp& last_sent_stamp() const noexcept { return last_sent_stamp_; }

 private:
  struct Pending;
  Instant now() const { return clock_->now(); }
  bool may_initiate(Instant now) const;
  std::expected<Received, Error> on_initiation(std::span<const std::uint8_t> packet);
  std::expected<Received, Error> on_response(std::span<const std::uint8_t> packet);
  std::expected<Received, Error> on_data(std::span<const std::uint8_t> packet);
  std::expected<std::vector<brimlock::Bytes>, Error> drain(WgSession& session, bool keep_alive);
  // The shared tail of both sends: queue when nothing can send, and start a
  // handshake when one is due.
  std::expected<std::vector<brimlock::Bytes>, Error> finish_send(std::span<const std::uint8_t> prefix,
                                                                 std::optional<brimlock::Bytes> sealed,
                                                                 brimlock::Bytes* to_queue);
  Stamp next_stamp();

  std::optional<WgSession> current_;
  std::optional<WgSession> previous_;
  std::optional<WgSession> next_;
  std::deque<brimlock::Bytes> queue_;
  keys::PrivateKey local_;
  keys::Key32 peer_public_;
  keys::Key32 local_mac1_;
  keys::Key32 peer_mac1_;
  std::unique_ptr<Pending> pending_;
  Stamp last_received_stamp_{};
  Stamp last_sent_stamp_{};
  std::optional<Instant> answered_;  // when this side last answered an initiation
  std::uint32_t last_received_ = 0;  // the local index of the session of the latest accepted data
  std::shared_ptr<async::Clock> clock_;
  WallClock wall_;
};

// The static key of the peer that sent `packet`, when it is an initiation to
// `local` that passes the length, reserved-byte and MAC1 checks and whose
// static key decrypts; nothing on any failure.
std::optional<keys::Key32> initiation_sender_key(const keys::PrivateKey& local, std::span<const std::uint8_t> packet);

// The receiver index of a data message (offset 4, 32 bytes or more) or a
// response (offset 8, exactly 92 bytes); nothing for anything else.
std::optional<std::uint32_t> receiver_index(std::span<const std::uint8_t> packet);

// Length and reserved bytes ("malformed WireGuard handshake packet"), then
// MAC1 over all but the last 32 bytes ("WireGuard MAC1 mismatch"); MAC2 is
// not looked at.
std::expected<void, Error> check_handshake(std::span<const std::uint8_t, 32> mac1_key,
                                           std::span<const std::uint8_t> packet, std::size_t expected_length);

// BLAKE2s-256 of "mac1----" and a static public key.
keys::Key32 mac1_key(std::span<const std::uint8_t, 32> public_key);

// A random non-zero index from the thread's secure generator.
std::uint32_t new_sender_index();

// The stamp for `now`, forced above `last`: nanoseconds rounded down to 256,
// then, when not greater than `last`, `last` + 256 ns (or the next second
// from 999,999,000 ns on).
Stamp next_stamp(std::chrono::system_clock::time_point now, const Stamp& last);

}  // namespace brimlock_net::tailnet::wireguard
