/*
 * Carries out the client side of a Noise handshake against a known server key, then encrypts the
 * byte stream that follows. The initiation message goes out first, and the server's answer is
 * turned into one key per direction. A record codec uses these keys to seal and open
 * length-prefixed records, and a stream wrapper moves its bytes to and from an inner stream. Each
 * direction counts its records to form nonces, so they must be opened in the order they were
 * sealed. A small helper at the end appends the MAC fields of a WireGuard message.
 */
#include "brimlock_net/tailnet/noise.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <format>
#include <limits>

namespace brimlock_net::tailnet::noise {

namespace {

// Never used as a nonce: both directions stop with an error on reaching it, so the counter cannot
// wrap round and repeat a nonce under the same key.
constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint64_t>::max();
constexpr std::array<std::uint8_t, 5> kEarlyMagic = {0xff, 0xff, 0xff, 'T', 'S'};
// A fixed nonce is acceptable in the handshake because mix_dh yields a new key each time and each
// key seals or opens one message at most.
constexpr keys::Nonce12 kZeroNonce{};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

IoError invalid_data(std::string text) {
  return IoError::of(IoKind::InvalidData, std::move(text));
}

}  // namespace

std::string prologue(std::uint16_t version) {
  return std::string(kProloguePrefix) + std::to_string(version);
}

// Four zero bytes followed by the counter in big-endian order, so counter 1 gives eleven zero
// bytes and then 0x01.
keys::Nonce12 record_nonce(std::uint64_t counter) {
  keys::Nonce12 nonce{};
  brimlock::store_be64(nonce.data() + 4, counter);
  return nonce;
}

// ---- Symmetric state -------------------------------------------------------

SymmetricState::~SymmetricState() {
  // OPENSSL_cleanse is used because a plain memset of memory about to die may be optimised away.
  OPENSSL_cleanse(ck.data(), ck.size());
  OPENSSL_cleanse(h.data(), h.size());
}

// Chains the data into a running hash of the whole handshake. Both sides must mix the same bytes
// in the same order, or the next tag fails to open.
void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
  h = keys::blake2s_hash(h, data);
}

// Feeds a Diffie-Hellman result into the chaining key and returns a one-time cipher key. The
// caller has to wipe that key; the intermediate values are wiped here.
std::expected<keys::Key32, Error> SymmetricState::mix_dh(const keys::PrivateKey& own,
                                                         std::span<const std::uint8_t, 32> peer) {
  auto dh = own.diffie_hellman(peer);
  if (!dh) return std::unexpected(std::move(dh.error()));
  auto [next_ck, k] = keys::kdf2(ck, *dh);
  OPENSSL_cleanse(dh->data(), dh->size());
  ck = next_ck;
  OPENSSL_cleanse(next_ck.data(), next_ck.size());
  return k;
}

std::expected<brimlock::Bytes, Error> SymmetricState::decrypt_and_hash(const keys::Key32& k,
                                                                       std::span<const std::uint8_t> ciphertext) {
  auto plain = keys::aead_open(k, kZeroNonce, h, ciphertext);
  // Mixed in after opening, since the tag was made over the hash as it stood before this
  // ciphertext. A failed open leaves the hash as it was.
  if (plain) mix_hash(ciphertext);
  return plain;
}

std::array<keys::Key32, 2> SymmetricState::split() const {
  return keys::kdf2(ck, {});
}

TransportKeys::~TransportKeys() {
  OPENSSL_cleanse(tx.data(), tx.size());
  OPENSSL_cleanse(rx.data(), rx.size());
}

// ---- Handshake -------------------------------------------------------------

std::expected<ClientHandshake, Error> ClientHandshake::initiate(const keys::PrivateKey& machine_key,
                                                                std::span<const std::uint8_t, 32> server_key,
                                                                std::uint16_t version) {
  ClientHandshake hs(machine_key, keys::PrivateKey::generate());
  SymmetricState& s = hs.state_;
  s.h = keys::blake2s_hash(bytes_of(kProtocolName));
  s.ck = s.h;
  // Prologue, server key and ephemeral key go into the hash in this fixed order before the first
  // key is derived.
  s.mix_hash(bytes_of(prologue(version)));
  s.mix_hash(server_key);
  s.mix_hash(hs.ephemeral_.public_key());

  auto k = s.mix_dh(hs.ephemeral_, server_key);  // es
  if (!k) return std::unexpected(std::move(k.error()));
  // The running hash is the associated data, which ties the encrypted machine key to everything
  // mixed in so far.
  auto encrypted_static = keys::aead_seal(*k, kZeroNonce, s.h, hs.machine_.public_key());
  OPENSSL_cleanse(k->data(), k->size());
  if (!encrypted_static) return std::unexpected(std::move(encrypted_static.error()));
  s.mix_hash(*encrypted_static);

  k = s.mix_dh(hs.machine_, server_key);  // ss
  if (!k) return std::unexpected(std::move(k.error()));
  // The payload is empty, so the output is just the 16-byte tag.
  auto payload_tag = keys::aead_seal(*k, kZeroNonce, s.h, {});
  OPENSSL_cleanse(k->data(), k->size());
  if (!payload_tag) return std::unexpected(std::move(payload_tag.error()));
  s.mix_hash(*payload_tag);

  auto& m = hs.message_;
  // The layout is a 5-byte header, the 32-byte ephemeral key, the machine key sealed to 48 bytes
  // and the 16-byte tag. That puts the parts at offsets 5, 37 and 85, with the end at 101.
  brimlock::store_be16(m.data(), version);
  m[2] = kInitiationType;
  // The length field does not count the 5-byte header.
  brimlock::store_be16(m.data() + 3, static_cast<std::uint16_t>(kInitiationSize - 5));
  std::copy(hs.ephemeral_.public_key().begin(), hs.ephemeral_.public_key().end(), m.begin() + 5);
  std::copy(encrypted_static->begin(), encrypted_static->end(), m.begin() + 37);
  std::copy(payload_tag->begin(), payload_tag->end(), m.begin() + 85);
  return hs;
}

// Callable only on an rvalue, as a handshake can answer one response. It mixes in the server's
// ephemeral key, checks the tag and splits the chaining key into the transport keys.
std::expected<TransportKeys, Error> ClientHandshake::process_response(
    std::span<const std::uint8_t, kResponsePayloadSize> payload) && {
  // Whatever happens, the handshake is spent: its keys go with this value.
  const ClientHandshake spent = std::move(*this);
  SymmetricState s = spent.state_;
  const auto re = payload.first<32>();
  s.mix_hash(re);
  auto k = s.mix_dh(spent.ephemeral_, re);  // ee
  if (!k) return std::unexpected(std::move(k.error()));
  // This key encrypts nothing; the step matters only for what it adds to the chaining key.
  OPENSSL_cleanse(k->data(), k->size());
  k = s.mix_dh(spent.machine_, re);  // se
  if (!k) return std::unexpected(std::move(k.error()));
  // Opens only if both sides arrived at the same keys and the same hash, so a wrong server key or
  // an altered message ends here.
  auto empty = s.decrypt_and_hash(*k, payload.subspan<32>());
  OPENSSL_cleanse(k->data(), k->size());
  if (!empty) return std::unexpected(std::move(empty.error()));
  auto [k1, k2] = s.split();
  TransportKeys out;
  // The first key is for the initiator's sending direction; the server uses the pair the other way
  // round.
  out.tx = k1;
  out.rx = k2;
  OPENSSL_cleanse(k1.data(), k1.size());
  OPENSSL_cleanse(k2.data(), k2.size());
  return out;
}

// ---- Records ---------------------------------------------------------------

RecordCodec::RecordCodec(const keys::Key32& tx, const keys::Key32& rx) : tx_(tx), rx_(rx) {
  plain_.reserve(kMaxRecordPlaintext);
}

// Seals at most one record and returns how many plaintext bytes it took, so a caller with more
// must call again. On failure the output is cut back to its former length and the counter stays.
std::expected<std::size_t, IoError> RecordCodec::seal(std::span<const std::uint8_t> bytes, brimlock::Bytes& out) {
  if (bytes.empty()) return 0;
  if (tx_counter_ == kLastCounter) return std::unexpected(invalid_data("Noise tx nonce overflow"));
  const std::size_t n = std::min(bytes.size(), kMaxRecordPlaintext);
  const std::size_t start = out.size();
  out.push_back(kRecordType);
  out.resize(start + 3);
  // The length covers the ciphertext and its 16-byte tag but not the 3-byte header: 100 bytes of
  // plaintext give 116 here and 119 on the wire.
  brimlock::store_be16(out.data() + start + 1, static_cast<std::uint16_t>(n + 16));
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (auto sealed = keys::aead_seal_with_key(tx_, record_nonce(tx_counter_), {}, out, start + 3); !sealed) {
    out.resize(start);
    return std::unexpected(invalid_data(sealed.error().message()));
  }
  ++tx_counter_;
  return n;
}

void RecordCodec::feed(std::span<const std::uint8_t> raw) {
  raw_.insert(raw_.end(), raw.begin(), raw.end());
}

// Returns plaintext already opened if there is any, otherwise opens records from the raw buffer
// until some appears. A result of 0 for a non-empty output means that more raw bytes are needed,
// not that the stream has ended.
std::expected<std::size_t, IoError> RecordCodec::take(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  for (;;) {
    const std::span<const std::uint8_t> plain = std::span(plain_).subspan(plain_at_);
    // The early payload: decided once, when the first 9 bytes are in.
    bool need_more_plain = false;
    // Nine bytes are the 5-byte mark and a 4-byte length. A payload of length 20 is skipped once
    // 29 bytes are in; without the mark the bytes are ordinary data. Until this is settled, no
    // plaintext is handed out.
    if (!early_decided_ && plain.size() >= 9) {
      if (std::equal(kEarlyMagic.begin(), kEarlyMagic.end(), plain.begin())) {
        const std::uint32_t length = brimlock::load_be32(plain.data() + 5);
        if (length > kMaxEarlyPayload) return std::unexpected(invalid_data("ts2021 EarlyNoise payload too large"));
        if (plain.size() >= std::size_t{length} + 9) {
          plain_at_ += std::size_t{length} + 9;
          early_decided_ = true;
          continue;
        }
        need_more_plain = true;
      } else {
        early_decided_ = true;
      }
    }
    if (early_decided_ && !plain.empty() && !need_more_plain) {
      const std::size_t n = std::min(out.size(), plain.size());
      std::copy_n(plain.begin(), n, out.begin());
      plain_at_ += n;
      if (plain_at_ == plain_.size()) {
        plain_.clear();
        plain_at_ = 0;
      }
      return n;
    }
    if (raw_.size() < 3) return 0;
    if (raw_[0] != kRecordType) {
      return std::unexpected(invalid_data(std::format("unexpected Noise record type {}", raw_[0])));
    }
    const std::size_t length = brimlock::load_be16(raw_.data() + 1);
    if (length < kMinRecordLength || length > kMaxRecordLength) {
      return std::unexpected(invalid_data(std::format("invalid Noise record length {}", length)));
    }
    // A partial record stays in the buffer for the next feed; a length of 40 needs 43 bytes.
    if (raw_.size() < 3 + length) return 0;
    if (rx_counter_ == kLastCounter) return std::unexpected(invalid_data("Noise rx nonce overflow"));
    // The counter and the raw buffer both advance past the record whether or not it opens.
    const auto nonce = record_nonce(rx_counter_++);
    auto opened = keys::aead_open_with_key(rx_, nonce, {}, std::span(raw_).subspan(3, length));
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(3 + length));
    if (!opened) return std::unexpected(invalid_data(opened.error().message()));
    // Removes what was already handed out before appending, so the buffer does not keep growing
    // and the read position starts at zero again.
    if (plain_at_ > 0) {
      plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(plain_at_));
      plain_at_ = 0;
    }
    plain_.insert(plain_.end(), opened->begin(), opened->end());
  }
}

// The input may end only between records; leftover raw bytes mean that the last one was cut off.
std::optional<IoError> RecordCodec::end_of_input() const {
  if (raw_.empty()) return std::nullopt;
  return IoError::of(IoKind::UnexpectedEof, "EOF mid-Noise record");
}

// ---- Stream ----------------------------------------------------------------

NoiseStream::NoiseStream(std::unique_ptr<InnerStream> inner, const keys::Key32& tx, const keys::Key32& rx,
                         brimlock::Bytes received)
    : inner_(std::move(inner)), codec_(tx, rx) {
  pending_.reserve(kMaxRecordSize);
  // Bytes that came in ahead of this stream are queued first, so they are opened before anything
  // read from the inner stream.
  codec_.feed(received);
}

boost::asio::awaitable<std::expected<std::size_t, IoError>> NoiseStream::read(std::span<std::uint8_t> into) {
  if (into.empty()) co_return 0;
  for (;;) {
    auto n = codec_.take(into);
    // Zero from the codec leads to another read. Only an inner read of zero bytes at a record
    // boundary is reported to the caller as the end.
    if (!n || *n > 0) co_return n;
    auto got = co_await inner_->read_some(staging_);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      if (auto fault = codec_.end_of_input()) co_return std::unexpected(std::move(*fault));
      co_return 0;
    }
    codec_.feed(std::span(staging_).first(*got));
  }
}

// Sends the sealed bytes in order. If 40 of 100 bytes go out before an error, the other 60 stay
// queued, since the peer needs the rest of the record to keep in step. Once a deferred error is
// set, every later call returns it without sending.
boost::asio::awaitable<std::expected<void, IoError>> NoiseStream::write_pending() {
  if (deferred_) co_return std::unexpected(*deferred_);
  std::size_t at = 0;
  while (at < pending_.size()) {
    auto n = co_await inner_->write_some(std::span(pending_).subspan(at));
    // Accepting zero bytes is turned into an error, as the loop would otherwise spin without
    // progress.
    if (n && *n == 0) n = std::unexpected(IoError::of(IoKind::WriteZero, "write zero"));
    if (!n) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
      co_return std::unexpected(std::move(n.error()));
    }
    at += *n;
  }
  pending_.clear();
  co_return std::expected<void, IoError>{};
}

// Drains what is left from before, then seals and sends one record. The count is returned even if
// that send fails: the bytes are sealed and the counter has moved, so reporting a failure now
// could lead the caller to send them twice.
boost::asio::awaitable<std::expected<std::size_t, IoError>> NoiseStream::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) co_return 0;
  if (auto drained = co_await write_pending(); !drained) co_return std::unexpected(std::move(drained.error()));
  auto n = codec_.seal(bytes, pending_);
  if (!n) co_return n;
  // The record goes out now; a failure is kept for the next call.
  if (auto written = co_await write_pending(); !written) deferred_ = std::move(written.error());
  co_return n;
}

// Sealed bytes waiting here must reach the inner stream before it is flushed; shutdown below keeps
// the same order.
boost::asio::awaitable<std::expected<void, IoError>> NoiseStream::flush() {
  if (auto drained = co_await write_pending(); !drained) co_return drained;
  co_return co_await inner_->flush();
}

boost::asio::awaitable<std::expected<void, IoError>> NoiseStream::shutdown() {
  if (auto drained = co_await write_pending(); !drained) co_return drained;
  co_return co_await inner_->shutdown();
}

}  // namespace brimlock_net::tailnet::noise

namespace brimlock_net::tailnet::wireguard {

// Call this after all other fields are in place, because the first MAC covers the message exactly
// as it stands. The second field is left as 16 zero bytes, which in WireGuard means that no cookie
// is in use.
void append_macs(std::span<const std::uint8_t, 32> mac1_key, brimlock::Bytes& message) {
  const keys::Mac16 mac1 = keys::blake2s_mac16(mac1_key, message);
  message.insert(message.end(), mac1.begin(), mac1.end());
  message.insert(message.end(), 16, 0);
}

}  // namespace brimlock_net::tailnet::wireguard
