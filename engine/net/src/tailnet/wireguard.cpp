/*
 * Runs one side of a WireGuard tunnel to a single peer: the handshake, the sessions that come out
 * of it, and the sealing and opening of data packets. initiate sends a first message and keeps its
 * state in pending_ for on_response to finish, while on_initiation answers a handshake that the
 * peer began. Both paths end in install_session, and on_data later finds the session by its
 * receiver index. Packets sent before a session exists wait in queue_ until drain seals them. No
 * method touches a socket: they return the bytes to send.
 */
#include "brimlock_net/tailnet/wireguard.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <format>
#include <limits>
#include <string_view>

namespace brimlock_net::tailnet::wireguard {

namespace {

using boost::endian::load_little_u32;
using boost::endian::load_little_u64;
using boost::endian::store_little_u32;
using boost::endian::store_little_u64;
using brimlock::Bytes;
using keys::Key32;

// Both ends hash these exact texts into the handshake and its MACs; with one byte changed the two
// sides derive different values and refuse each other's messages.
constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr std::string_view kMac1Label = "mac1----";
// 2^62 plus 10, added to Unix seconds in next_stamp to form a TAI64 label.
constexpr std::uint64_t kTai64Base = 0x400000000000000AULL;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Overwrites a secret when it goes out of scope.
template <class T>
struct Wiped {
  T value{};
  // OPENSSL_cleanse is not optimised away, as a plain memset on a dying object may be. T must hold
  // its bytes inline, as an array does; for a type that points to its data only the pointer would
  // be wiped.
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

// Four zero bytes, then the counter in little-endian order: counter 1 sets byte 4 to 1 and leaves
// the rest zero. A key must not seal twice with the same counter.
keys::Nonce12 counter_nonce(std::uint64_t counter) {
  keys::Nonce12 nonce{};
  store_little_u64(nonce.data() + 4, counter);
  return nonce;
}
// Handshake fields can share the zero nonce because each is sealed under a key derived for it
// alone.
constexpr keys::Nonce12 kZeroNonce{};

// C = HASH(construction), h = HASH(HASH(C, identifier), responder static).
void initial_state(Key32& c, Key32& h, std::span<const std::uint8_t, 32> responder_static) {
  // Ties the handshake to the responder's key: initiate passes the peer's and open_static our own,
  // so the two hashes agree only if the message was meant for us.
  c = keys::blake2s_hash(bytes_of(kConstruction));
  h = keys::blake2s_hash(c, bytes_of(kIdentifier));
  h = keys::blake2s_hash(h, responder_static);
}

// Rounds up to a multiple of 16: 0 stays 0, 1 becomes 16, 16 stays 16 and 17 becomes 32.
std::uint64_t padded(std::size_t length) {
  return (length + 15) / 16 * 16;
}

// Fills 16 bytes at `p`, which must have room for them. Storing the type as a 32-bit word also
// writes the three reserved zero bytes behind it.
void write_data_header(std::uint8_t* p, std::uint32_t receiver, std::uint64_t counter) {
  store_little_u32(p, kDataType);
  store_little_u32(p + 4, receiver);
  store_little_u64(p + 8, counter);
}

// Reads bytes 1 to 3, so the caller must have checked the packet's size first.
bool reserved_zero(std::span<const std::uint8_t> packet) {
  return packet[1] == 0 && packet[2] == 0 && packet[3] == 0;
}

// What the responder learns from an initiation up to its static key: the
// chaining key, hash and that key.
struct InitiatorStatic {
  // The chaining key and hash lead on to session keys and are wiped with the struct; peer_static
  // is a public key and needs no wiping.
  Wiped<Key32> c, h;
  Key32 peer_static{};
};

std::expected<void, Error> open_static(const keys::PrivateKey& local, std::span<const std::uint8_t> packet,
                                       InitiatorStatic& out) {
  // The fixed offsets assume that check_handshake has passed the packet: the ephemeral key is at 8
  // and the sealed static key, 32 bytes plus a 16-byte tag, at 40.
  const std::span<const std::uint8_t, 32> ephemeral = packet.subspan<8, 32>();
  initial_state(out.c.value, out.h.value, local.public_key());
  out.h.value = keys::blake2s_hash(out.h.value, ephemeral);
  out.c.value = keys::kdf1(out.c.value, ephemeral);
  // The sender did the same exchange with its ephemeral secret and our public key, so both ends
  // get the same value. kdf2 turns it into the next chaining key and the key that sealed the
  // static key.
  auto dh = local.diffie_hellman(ephemeral);
  if (!dh) return std::unexpected(std::move(dh.error()));
  Wiped<std::array<Key32, 2>> ck{keys::kdf2(out.c.value, *dh)};
  // The shared secret is not held in a Wiped, so it is cleared by hand as soon as the KDF has
  // taken it in.
  OPENSSL_cleanse(dh->data(), dh->size());
  out.c.value = ck.value[0];
  // The running hash is the associated data, so a change to any earlier part of the handshake
  // makes this fail.
  auto opened = keys::aead_open(ck.value[1], kZeroNonce, out.h.value, packet.subspan(40, 48));
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->size() != 32) return std::unexpected(Error::crypto("WireGuard initiation static key mismatch"));
  std::copy(opened->begin(), opened->end(), out.peer_static.begin());
  return {};
}

// The fields of a stamp are stored big-endian, so comparing bytes compares times. Only the sign of
// the result matters.
int compare_stamps(const Stamp& a, const Stamp& b) {
  return std::memcmp(a.data(), b.data(), a.size());
}

}  // namespace

// ---- replay window ---------------------------------------------------------

bool ReplayWindow::refuses(std::uint64_t counter) const noexcept {
  if (counter > highest_) return false;
  // How far the counter lies below the highest one. With highest_ at 200, counter 72 is 128 behind
  // and too old, while 73 is 127 behind and refused only if it was seen before.
  const std::uint64_t behind = highest_ - counter;
  return behind >= 128 || has(static_cast<unsigned>(behind));
}

// Marks a counter as seen. Call it only for a counter that refuses() let through: one 128 or more
// behind would index past the two words.
void ReplayWindow::accept(std::uint64_t counter) noexcept {
  if (counter > highest_) {
    // Bit 0 of bits_[0] stands for highest_, and higher bits for older counters. Moving the top
    // forward by n therefore shifts both words up by n; from 128 on nothing old remains in the
    // window.
    const std::uint64_t shift = counter - highest_;
    if (shift >= 128) {
      bits_[0] = bits_[1] = 0;
    } else if (shift >= 64) {
      // Shifting a 64-bit word by 64 or more is undefined, so this range has its own branch. A
      // shift of 70 puts the low word, moved up by 6, into the high one.
      bits_[1] = bits_[0] << (shift - 64);
      bits_[0] = 0;
    } else {
      // The high word comes first because it takes in the top bits of the low word before those
      // are shifted out. Here `shift` is 1 to 63, so 64 - shift is a valid amount too.
      bits_[1] = bits_[1] << shift | bits_[0] >> (64 - shift);
      bits_[0] <<= shift;
    }
    bits_[0] |= 1;
    highest_ = counter;
  } else {
    const std::uint64_t behind = highest_ - counter;
    bits_[behind / 64] |= std::uint64_t{1} << (behind % 64);
  }
}

// ---- sessions --------------------------------------------------------------

WgSession::WgSession(std::uint32_t local_index, std::uint32_t remote_index, std::span<const std::uint8_t, 32> send_key,
                     std::span<const std::uint8_t, 32> receive_key, bool confirmed, Instant created)
    : send_key_(send_key),
      receive_key_(receive_key),
      created_(created),
      local_index_(local_index),
      remote_index_(remote_index),
      confirmed_(confirmed) {}

// Stops at the maximum instead of wrapping, since a repeated counter would reuse a nonce under the
// same key. A counter is spent even if the sealing after it fails.
std::expected<std::uint64_t, Error> WgSession::take_counter() {
  if (send_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(Error::crypto("WireGuard tx counter exhausted"));
  }
  return send_counter_++;
}

// The bytes before `header_end` stay readable, as the receiver needs the index and counter to open
// the rest. No associated data is passed, but a changed counter still fails to open because it is
// the nonce.
std::expected<Bytes, Error> WgSession::seal(Bytes message, std::size_t header_end, std::uint64_t counter) {
  if (auto sealed = keys::aead_seal_with_key(send_key_, counter_nonce(counter), {}, message, header_end); !sealed) {
    return std::unexpected(std::move(sealed.error()));
  }
  return message;
}

std::expected<Bytes, Error> WgSession::seal_data(std::span<const std::uint8_t> packet) {
  auto counter = take_counter();
  if (!counter) return std::unexpected(std::move(counter.error()));
  const std::size_t body = padded(packet.size());
  Bytes message;
  // Space for the 16-byte tag is reserved as well, so adding it does not move the buffer.
  message.reserve(kDataHeader + body + 16);
  // resize fills with zeros, which supplies the padding behind the packet. An empty packet has no
  // body at all: header and tag alone make the keep-alive that drain sends.
  message.resize(kDataHeader + body);
  write_data_header(message.data(), remote_index_, *counter);
  std::copy(packet.begin(), packet.end(), message.begin() + kDataHeader);
  return seal(std::move(message), kDataHeader, *counter);
}

std::expected<Bytes, Error> WgSession::seal_udp(std::span<const std::uint8_t> prefix, std::size_t inner_length,
                                                const SocketAddr& source, const SocketAddr& destination,
                                                std::span<const std::uint8_t> payload) {
  auto counter = take_counter();
  if (!counter) return std::unexpected(std::move(counter.error()));
  // `prefix` is the caller's own text in front of the WireGuard header and goes out unencrypted.
  const std::size_t header_end = prefix.size() + kDataHeader;
  const std::size_t body = padded(inner_length);
  Bytes message;
  message.reserve(header_end + body + 16);
  message.resize(header_end);
  std::copy(prefix.begin(), prefix.end(), message.begin());
  write_data_header(message.data() + prefix.size(), remote_index_, *counter);
  // Appends the inner packet straight behind the header, which saves a second buffer.
  // `inner_length` must match its size, because the resize below goes by it and would cut off a
  // longer packet.
  ip_udp::build_udp_packet(message, source, destination, payload);
  message.resize(header_end + body);  // the zero padding
  return seal(std::move(message), header_end, *counter);
}

// Returns the plaintext with its zero padding still on, so the inner packet's own length field
// tells where it ends.
std::expected<Bytes, Error> WgSession::open_data(std::uint64_t counter, std::span<const std::uint8_t> sealed) {
  // The window is asked before the costlier decryption but marked only after the tag has held.
  // Marking earlier would let a forged packet with a high counter push genuine ones out of the
  // window.
  if (window_.refuses(counter)) return std::unexpected(Error::protocol("replayed WireGuard data packet"));
  auto opened = keys::aead_open_with_key(receive_key_, counter_nonce(counter), {}, sealed);
  if (!opened) return opened;
  window_.accept(counter);
  return opened;
}

// ---- the peer ----------------------------------------------------------------

struct WgPeer::Pending {
  // State of an initiation that was sent and not yet answered; c and h stand as they were after
  // its last sealed field, and on_response goes on from there.
  Instant started;
  keys::PrivateKey ephemeral;
  Wiped<Key32> c;
  Wiped<Key32> h;
  // The response must repeat this index, which then becomes the local index of the new session.
  std::uint32_t sender_index = 0;
};

// The two MAC1 keys serve opposite directions: local_mac1_ checks handshakes that arrive and
// peer_mac1_ marks those we send. Without a clock the current runtime's is taken, or the steady
// clock if there is no runtime.
WgPeer::WgPeer(const keys::PrivateKey& local, std::span<const std::uint8_t, 32> peer_public,
               std::shared_ptr<async::Clock> clock, WallClock wall)
    : local_(local),
      local_mac1_(mac1_key(local.public_key())),
      peer_mac1_(mac1_key(peer_public)),
      clock_(std::move(clock)),
      wall_(std::move(wall)) {
  std::copy(peer_public.begin(), peer_public.end(), peer_public_.begin());
  if (!clock_) {
    const auto runtime = async::Runtime::current();
    clock_ = runtime ? runtime->shared_clock() : async::steady_clock();
  }
  if (!wall_) wall_ = [] { return std::chrono::system_clock::now(); };
}

// These are defaulted here, after Pending is complete, because destroying the pointer to it needs
// the full type.
WgPeer::WgPeer(WgPeer&&) noexcept = default;
WgPeer& WgPeer::operator=(WgPeer&&) noexcept = default;
WgPeer::~WgPeer() = default;

std::optional<std::uint32_t> WgPeer::pending_index() const noexcept {
  if (!pending_) return std::nullopt;
  return pending_->sender_index;
}

// A receiver index may name an unanswered initiation or a session in one of the three slots.
bool WgPeer::owns_index(std::uint32_t index) const noexcept {
  return (pending_ && pending_->sender_index == index) || (current_ && current_->local_index() == index) ||
         (previous_ && previous_->local_index() == index) || (next_ && next_->local_index() == index);
}

void WgPeer::install_session(std::uint32_t local_index, std::uint32_t remote_index,
                             std::span<const std::uint8_t, 32> send_key, std::span<const std::uint8_t, 32> receive_key,
                             bool confirmed) {
  WgSession session(local_index, remote_index, send_key, receive_key, confirmed, now());
  // on_response passes true, because a valid response proves that the peer has the keys;
  // on_initiation passes false. A newer unconfirmed session replaces one still waiting in next_.
  if (!confirmed) {
    // The peer has not used it yet: it may still be about to use the session
    // we sent it, so the current one stays until this one carries data.
    next_.emplace(std::move(session));
    return;
  }
  // The one before stays receivable. When the peer's latest data came on
  // the previous session (handshakes crossed and it adopted ours), that is
  // the one it still sends on, not our current one.
  const bool peer_on_previous =
      previous_ && last_received_ == previous_->local_index() && current_ && current_->local_index() != last_received_;
  // Say current is 5 and previous is 4. If the peer's last data came on 5, then 5 moves to
  // previous and 4 is dropped; if it came on 4, then 4 stays and 5 is dropped.
  if (current_ && !peer_on_previous) previous_.emplace(std::move(*current_));
  current_.emplace(std::move(session));
}

// Yields a stamp strictly later than `last`, since a receiver such as on_initiation refuses one
// that is equal or older.
Stamp next_stamp(std::chrono::system_clock::time_point now, const Stamp& last) {
  const auto since = now.time_since_epoch();
  std::uint64_t label = kTai64Base;
  std::uint32_t nanos = 0;
  // A clock set before 1970 keeps the defaults above, as a negative count would wrap when made
  // unsigned.
  if (since.count() >= 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto s = static_cast<std::uint64_t>(seconds.count());
    label = s > std::numeric_limits<std::uint64_t>::max() - kTai64Base ? std::numeric_limits<std::uint64_t>::max()
                                                                       : s + kTai64Base;
    // Clearing the low 8 bits makes stamps move in steps of 256 ns, the same step that is added
    // below: 1000 becomes 768.
    nanos = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()) &
            ~0xFFu;
  }
  Stamp stamp{};
  brimlock::store_be64(stamp.data(), label);
  brimlock::store_be32(stamp.data() + 8, nanos);
  if (compare_stamps(stamp, last) <= 0) {
    // A clock that stood still or stepped back: just past the last one sent.
    label = brimlock::load_be64(last.data());
    nanos = brimlock::load_be32(last.data() + 8);
    // Near the end of a second the label moves on and the nanoseconds restart, so they stay below
    // a full second. Under this threshold adding 256 is fine: 999,998,976 becomes 999,999,232.
    if (nanos >= 999'999'000) {
      ++label;
      nanos = 0;
    } else {
      nanos += 256;
    }
    brimlock::store_be64(stamp.data(), label);
    brimlock::store_be32(stamp.data() + 8, nanos);
  }
  return stamp;
}

// Records the stamp at once as the last one sent; initiate puts the old one back if the message
// cannot be finished.
Stamp WgPeer::next_stamp() {
  last_sent_stamp_ = wireguard::next_stamp(wall_(), last_sent_stamp_);
  return last_sent_stamp_;
}

// Public keys and sealed fields go into h and shared secrets into c, in the order in which
// open_static and on_initiation replay them; a changed order gives the two ends different keys.
// The state is built aside, so a failure leaves an earlier pending_ as it was.
std::expected<Bytes, Error> WgPeer::initiate(std::span<const std::uint8_t> prefix) {
  auto pending = std::make_unique<Pending>(Pending{now(), keys::PrivateKey::generate(), {}, {}, 0});
  Key32& c = pending->c.value;
  Key32& h = pending->h.value;
  initial_state(c, h, peer_public_);
  const Key32& ephemeral = pending->ephemeral.public_key();
  h = keys::blake2s_hash(h, ephemeral);
  c = keys::kdf1(c, ephemeral);

  auto dh = pending->ephemeral.diffie_hellman(peer_public_);
  if (!dh) return std::unexpected(std::move(dh.error()));
  Wiped<std::array<Key32, 2>> ck{keys::kdf2(c, *dh)};
  OPENSSL_cleanse(dh->data(), dh->size());
  c = ck.value[0];
  auto encrypted_static = keys::aead_seal(ck.value[1], kZeroNonce, h, local_.public_key());
  if (!encrypted_static) return std::unexpected(std::move(encrypted_static.error()));
  h = keys::blake2s_hash(h, *encrypted_static);

  // This exchange needs one of the two private static keys, so the peer can tell that a stamp
  // sealed under the result comes from us.
  auto ss = local_.diffie_hellman(peer_public_);
  if (!ss) return std::unexpected(std::move(ss.error()));
  ck.value = keys::kdf2(c, *ss);
  OPENSSL_cleanse(ss->data(), ss->size());
  c = ck.value[0];
  // The stamp is taken only once nothing can fail before it is sent.
  const Stamp previous_stamp = last_sent_stamp_;
  const Stamp stamp = next_stamp();
  auto encrypted_stamp = keys::aead_seal(ck.value[1], kZeroNonce, h, stamp);
  if (!encrypted_stamp) {
    last_sent_stamp_ = previous_stamp;
    return std::unexpected(std::move(encrypted_stamp.error()));
  }
  h = keys::blake2s_hash(h, *encrypted_stamp);
  pending->sender_index = new_sender_index();

  Bytes message;
  message.reserve(prefix.size() + kInitiationSize);
  message.assign(prefix.begin(), prefix.end());
  message.resize(prefix.size() + 8);
  store_little_u32(message.data() + prefix.size(), kInitiationType);
  store_little_u32(message.data() + prefix.size() + 4, pending->sender_index);
  message.insert(message.end(), ephemeral.begin(), ephemeral.end());
  message.insert(message.end(), encrypted_static->begin(), encrypted_static->end());
  message.insert(message.end(), encrypted_stamp->begin(), encrypted_stamp->end());
  // MAC1 covers the 116 bytes of the WireGuard message so far (8 + 32 + 48 + 28) and leaves out
  // `prefix`, since the receiver computes it from the type byte on.
  const keys::Mac16 mac1 = keys::blake2s_mac16(peer_mac1_, std::span(message).subspan(prefix.size()));
  message.insert(message.end(), mac1.begin(), mac1.end());
  message.resize(prefix.size() + kInitiationSize);  // MAC2: zeros
  // Replacing an older initiation also retires its index, so a late response to that one is
  // refused.
  pending_ = std::move(pending);                    // the old one's secrets are wiped as it goes
  return message;
}

std::expected<Received, Error> WgPeer::receive(std::span<const std::uint8_t> packet) {
  // Four bytes cover the type and the reserved bytes; each handler checks the length that its own
  // kind of packet needs.
  if (packet.size() < 4) return std::unexpected(Error::protocol("short WireGuard packet"));
  switch (packet[0]) {
    case kInitiationType: return on_initiation(packet);
    case kResponseType: return on_response(packet);
    case kDataType: return on_data(packet);
    default: return std::unexpected(Error::protocol(std::format("unsupported WireGuard packet type {}", packet[0])));
  }
}

std::expected<Received, Error> WgPeer::on_initiation(std::span<const std::uint8_t> packet) {
  // The cheap checks on length and MAC1 come before any key exchange. The static key and the stamp
  // are judged next, and no session is made unless all of them pass.
  if (auto checked = check_handshake(local_mac1_, packet, kInitiationSize); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::uint32_t initiator_index = load_little_u32(packet.data() + 4);
  const std::span<const std::uint8_t, 32> initiator_ephemeral = packet.subspan<8, 32>();
  InitiatorStatic st;
  if (auto opened = open_static(local_, packet, st); !opened) return std::unexpected(std::move(opened.error()));
  // An initiation opens for whichever static key it was built with, but this object serves one
  // peer, so another key is refused here. The comparison takes the same time wherever the bytes
  // differ.
  if (CRYPTO_memcmp(st.peer_static.data(), peer_public_.data(), 32) != 0) {
    return std::unexpected(Error::crypto("WireGuard initiation static key mismatch"));
  }
  Key32& c = st.c.value;
  Key32& h = st.h.value;
  h = keys::blake2s_hash(h, packet.subspan(40, 48));
  auto ss = local_.diffie_hellman(peer_public_);
  if (!ss) return std::unexpected(std::move(ss.error()));
  Wiped<std::array<Key32, 2>> ck{keys::kdf2(c, *ss)};
  OPENSSL_cleanse(ss->data(), ss->size());
  c = ck.value[0];
  auto stamp_bytes = keys::aead_open(ck.value[1], kZeroNonce, h, packet.subspan(88, 28));
  if (!stamp_bytes) return std::unexpected(std::move(stamp_bytes.error()));
  if (stamp_bytes->size() != 12) return std::unexpected(Error::protocol("bad TAI64N length"));
  Stamp stamp;
  std::copy(stamp_bytes->begin(), stamp_bytes->end(), stamp.begin());
  // An equal stamp counts as old, so a second copy of the same initiation is refused.
  if (compare_stamps(stamp, last_received_stamp_) <= 0) {
    return std::unexpected(Error::protocol("replayed WireGuard initiation timestamp"));
  }
  // Updated only after the stamp has opened and proved newer; otherwise a bad packet could block
  // the peer's later, genuine ones.
  last_received_stamp_ = stamp;
  h = keys::blake2s_hash(h, packet.subspan(88, 28));

  const keys::PrivateKey ephemeral = keys::PrivateKey::generate();
  h = keys::blake2s_hash(h, ephemeral.public_key());
  c = keys::kdf1(c, ephemeral.public_key());
  // Two more exchanges follow, ephemeral with ephemeral and then ephemeral with the peer's static
  // key. on_response mixes them in the same order.
  auto ee = ephemeral.diffie_hellman(initiator_ephemeral);
  if (!ee) return std::unexpected(std::move(ee.error()));
  c = keys::kdf1(c, *ee);
  OPENSSL_cleanse(ee->data(), ee->size());
  auto se = ephemeral.diffie_hellman(peer_public_);
  if (!se) return std::unexpected(std::move(se.error()));
  c = keys::kdf1(c, *se);
  OPENSSL_cleanse(se->data(), se->size());
  // Gives the next chaining key, a value for the hash and a key that seals an empty message. The
  // bare tag shows the initiator that we reached the same state.
  Wiped<std::array<Key32, 3>> ctk{keys::kdf3(c)};
  c = ctk.value[0];
  h = keys::blake2s_hash(h, ctk.value[1]);
  auto tag = keys::aead_seal(ctk.value[2], kZeroNonce, h, {});
  if (!tag) return std::unexpected(std::move(tag.error()));

  Wiped<std::array<Key32, 2>> transport{keys::kdf2(c, {})};
  const std::uint32_t local_index = new_sender_index();
  // Keys go in crosswise: the initiator sends with the first and receives with the second, so the
  // responder sends with [1] and receives with [0].
  install_session(local_index, initiator_index, transport.value[1], transport.value[0], false);
  // Holds back an initiation of our own for a while, as may_initiate checks.
  answered_ = now();

  // Layout: type at 0, our index at 4, the peer's at 8, ephemeral key at 12, tag at 44, MAC1 at
  // 60. MAC2 from 76 on stays zero because the buffer starts out zeroed.
  Bytes response(kResponseSize);
  store_little_u32(response.data(), kResponseType);
  store_little_u32(response.data() + 4, local_index);
  store_little_u32(response.data() + 8, initiator_index);
  std::copy(ephemeral.public_key().begin(), ephemeral.public_key().end(), response.begin() + 12);
  std::copy(tag->begin(), tag->end(), response.begin() + 44);
  const keys::Mac16 mac1 = keys::blake2s_mac16(peer_mac1_, std::span(response).first(60));
  std::copy(mac1.begin(), mac1.end(), response.begin() + 60);
  Received out;
  out.outgoing.push_back(std::move(response));
  return out;
}

std::expected<Received, Error> WgPeer::on_response(std::span<const std::uint8_t> packet) {
  if (auto checked = check_handshake(local_mac1_, packet, kResponseSize); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Ties the response to the one initiation still open; a reply to one that has been replaced or
  // already answered is refused.
  if (!pending_ || load_little_u32(packet.data() + 8) != pending_->sender_index) {
    return std::unexpected(Error::protocol("WireGuard response receiver index unknown"));
  }
  const std::uint32_t responder_index = load_little_u32(packet.data() + 4);
  const std::span<const std::uint8_t, 32> responder_ephemeral = packet.subspan<12, 32>();
  // Worked on copies: a response that fails leaves the handshake pending.
  Wiped<Key32> c{pending_->c.value};
  Wiped<Key32> h{pending_->h.value};
  h.value = keys::blake2s_hash(h.value, responder_ephemeral);
  c.value = keys::kdf1(c.value, responder_ephemeral);
  auto ee = pending_->ephemeral.diffie_hellman(responder_ephemeral);
  if (!ee) return std::unexpected(std::move(ee.error()));
  c.value = keys::kdf1(c.value, *ee);
  OPENSSL_cleanse(ee->data(), ee->size());
  auto se = local_.diffie_hellman(responder_ephemeral);
  if (!se) return std::unexpected(std::move(se.error()));
  c.value = keys::kdf1(c.value, *se);
  OPENSSL_cleanse(se->data(), se->size());
  Wiped<std::array<Key32, 3>> ctk{keys::kdf3(c.value)};
  c.value = ctk.value[0];
  h.value = keys::blake2s_hash(h.value, ctk.value[1]);
  // The tag over an empty message proves that the responder derived the same keys. pending_ and
  // the session slots must stay unchanged until it holds.
  if (auto opened = keys::aead_open(ctk.value[2], kZeroNonce, h.value, packet.subspan(44, 16)); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  Wiped<std::array<Key32, 2>> transport{keys::kdf2(c.value, {})};
  const std::uint32_t local_index = pending_->sender_index;
  // The initiation is used up, so a second copy of this response finds nothing pending. Its index
  // is read first because it goes away with pending_.
  pending_.reset();
  install_session(local_index, responder_index, transport.value[0], transport.value[1], true);
  // Something is sent at once, a keep-alive if nothing was queued, because the responder leaves
  // the new session in next_ until data arrives on it.
  auto drained = drain(*current_, true);
  if (!drained) return std::unexpected(std::move(drained.error()));
  return Received{std::nullopt, std::move(*drained)};
}

// Seals the queued packets in the order they came. With `keep_alive` an empty queue still produces
// one message.
std::expected<std::vector<Bytes>, Error> WgPeer::drain(WgSession& session, bool keep_alive) {
  std::vector<Bytes> out;
  out.reserve(std::max<std::size_t>(queue_.size(), keep_alive ? 1 : 0));
  if (queue_.empty() && keep_alive) {
    auto sealed = session.seal_data({});
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    out.push_back(std::move(*sealed));
  }
  while (!queue_.empty()) {
    auto sealed = session.seal_data(queue_.front());
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    out.push_back(std::move(*sealed));
    // Popped only after it was sealed, so a packet that fails stays at the front of the queue.
    queue_.pop_front();
  }
  return out;
}

std::expected<Received, Error> WgPeer::on_data(std::span<const std::uint8_t> packet) {
  // The minimum size makes the header reads below stay within the packet.
  if (packet.size() < kKeepAliveSize || !reserved_zero(packet)) {
    return std::unexpected(Error::protocol("malformed WireGuard data packet"));
  }
  const std::uint32_t index = load_little_u32(packet.data() + 4);
  const std::uint64_t counter = load_little_u64(packet.data() + 8);
  const auto sealed = packet.subspan(kDataHeader);
  Received out;
  if (current_ && current_->local_index() == index) {
    auto opened = current_->open_data(counter, sealed);
    if (!opened) return std::unexpected(std::move(opened.error()));
    out.inner = std::move(*opened);
    // install_session uses this to tell which session the peer sends on, and so which older one to
    // keep.
    last_received_ = index;
  } else if (next_ && next_->local_index() == index) {
    // A failed open returns before any slot moves, so only a packet with a valid tag can promote
    // the session.
    auto opened = next_->open_data(counter, sealed);
    if (!opened) return std::unexpected(std::move(opened.error()));
    out.inner = std::move(*opened);
    last_received_ = index;
    // The peer has the session: it becomes the one we send on.
    next_->confirmed_ = true;
    // current_ has to move out before next_ takes its place; whatever was in previous_ is dropped.
    if (current_) previous_.emplace(std::move(*current_));
    current_.emplace(std::move(*next_));
    next_.reset();
    // Packets that waited for a session can go out now. No keep-alive is needed, as the peer has
    // already shown that it uses this session.
    auto drained = drain(*current_, false);
    if (!drained) return std::unexpected(std::move(drained.error()));
    out.outgoing = std::move(*drained);
  } else if (previous_ && previous_->local_index() == index && previous_->confirmed()) {
    // Late packets under the older session still open, but nothing is sent on it.
    auto opened = previous_->open_data(counter, sealed);
    if (!opened) return std::unexpected(std::move(opened.error()));
    out.inner = std::move(*opened);
    last_received_ = index;
  } else {
    return std::unexpected(Error::protocol("unknown WireGuard receiver index"));
  }
  return out;
}

bool WgPeer::may_initiate(Instant now) const {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // An unanswered initiation blocks another until kRekeyTimeout has passed; after that a new one
  // replaces it. The cast drops fractions, so 4.9 seconds count as 4.
  if (pending_ && duration_cast<seconds>(now - pending_->started) < kRekeyTimeout) return false;
  // Just after answering the peer, its session is on its way to becoming
  // ours; a handshake of our own now would only race it.
  return !answered_ || duration_cast<seconds>(now - *answered_) >= kRekeyTimeout;
}

// The common end of both encrypt methods. Give it either a sealed message, which needs a current_,
// or a packet in `to_queue`, which must not be null when `sealed` is empty.
std::expected<std::vector<Bytes>, Error> WgPeer::finish_send(std::span<const std::uint8_t> prefix,
                                                             std::optional<Bytes> sealed, Bytes* to_queue) {
  const Instant t = now();
  bool due = true;
  std::vector<Bytes> out;
  out.reserve(2);
  if (sealed) {
    // An old session still carries this packet; the handshake for its successor is started beside
    // it.
    due = std::chrono::duration_cast<std::chrono::seconds>(t - current_->created()) >= kRekeyAfter;
    out.push_back(std::move(*sealed));
  } else {
    // A full queue gives up its oldest packet to make room for the newest.
    if (queue_.size() >= kQueueLimit) queue_.pop_front();
    queue_.push_back(std::move(*to_queue));
  }
  if (due && may_initiate(t)) {
    auto initiation = initiate(prefix);
    if (!initiation) return std::unexpected(std::move(initiation.error()));
    out.push_back(std::move(*initiation));
  }
  return out;
}

std::expected<std::vector<Bytes>, Error> WgPeer::encrypt(std::span<const std::uint8_t> prefix, std::size_t inner_length,
                                                         const SocketAddr& source, const SocketAddr& destination,
                                                         std::span<const std::uint8_t> payload) {
  if (current_) {
    auto sealed = current_->seal_udp(prefix, inner_length, source, destination, payload);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return finish_send(prefix, std::move(*sealed), nullptr);
  }
  // There are no keys yet, so the plain inner packet is queued for drain to seal later.
  Bytes inner;
  inner.reserve(inner_length);
  ip_udp::build_udp_packet(inner, source, destination, payload);
  return finish_send(prefix, std::nullopt, &inner);
}

std::expected<std::vector<Bytes>, Error> WgPeer::encrypt_packet(std::span<const std::uint8_t> packet) {
  if (current_) {
    auto sealed = current_->seal_data(packet);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    // The empty prefix makes the messages start directly at the WireGuard header.
    return finish_send({}, std::move(*sealed), nullptr);
  }
  Bytes inner(packet.begin(), packet.end());
  return finish_send({}, std::nullopt, &inner);
}

// ---- free functions ------------------------------------------------------------

std::expected<void, Error> check_handshake(std::span<const std::uint8_t, 32> mac1_key,
                                           std::span<const std::uint8_t> packet, std::size_t expected_length) {
  if (packet.size() != expected_length || !reserved_zero(packet)) {
    return std::unexpected(Error::protocol("malformed WireGuard handshake packet"));
  }
  // The last 32 bytes are MAC1 and MAC2, 16 each. MAC1 covers all that comes before them, which
  // for a response is the first 60 bytes; MAC2 is not looked at.
  const keys::Mac16 mac1 = keys::blake2s_mac16(mac1_key, packet.first(expected_length - 32));
  if (CRYPTO_memcmp(mac1.data(), packet.data() + expected_length - 32, mac1.size()) != 0) {
    return std::unexpected(Error::crypto("WireGuard MAC1 mismatch"));
  }
  return {};
}

// Names the static key in an initiation without needing a WgPeer, so a caller can choose the peer
// by it. The stamp is not opened here, so the chosen peer's receive must still judge the packet.
std::optional<keys::Key32> initiation_sender_key(const keys::PrivateKey& local, std::span<const std::uint8_t> packet) {
  if (packet.empty() || packet[0] != kInitiationType) return std::nullopt;
  if (!check_handshake(mac1_key(local.public_key()), packet, kInitiationSize)) return std::nullopt;
  InitiatorStatic st;
  if (!open_static(local, packet, st)) return std::nullopt;
  return st.peer_static;
}

std::optional<std::uint32_t> receiver_index(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  // The receiver's index is at 4 in a data packet but at 8 in a response, where 4 holds the
  // sender's own. An initiation names no receiver and gives nothing.
  if (packet[0] == kDataType && packet.size() >= kKeepAliveSize) return load_little_u32(packet.data() + 4);
  if (packet[0] == kResponseType && packet.size() == kResponseSize) return load_little_u32(packet.data() + 8);
  return std::nullopt;
}

// Derived from the key of the side that receives the handshake: a sender passes the peer's public
// key, a receiver its own.
keys::Key32 mac1_key(std::span<const std::uint8_t, 32> public_key) {
  return keys::blake2s_hash(bytes_of(kMac1Label), public_key);
}

std::uint32_t new_sender_index() {
  // Words from a block of 64 drawn at once, refilled when used up.
  thread_local std::array<std::uint32_t, 64> block{};
  // Starts as used up, so the first call in each thread draws a block.
  thread_local std::size_t used = block.size();
  for (;;) {
    if (used == block.size()) {
      // There is no way to report a failure from here, and going on would hand out old or zero
      // words.
      if (RAND_bytes(reinterpret_cast<unsigned char*>(block.data()), sizeof block) != 1) std::abort();
      used = 0;
    }
    // Zero is skipped, so 0 is never given out as an index.
    if (const std::uint32_t index = block[used++]; index != 0) return index;
  }
}

}  // namespace brimlock_net::tailnet::wireguard
