#pragma once
// The control connection's Noise channel: Noise_IK_25519_ChaChaPoly_BLAKE2s
// with the node as initiator (its machine key the static key, the
// coordination server's key known in advance), then a stream of records.
//
//   auto hs = ClientHandshake::initiate(machine_key, server_key, 121);
//   // hs->initiation(): 101 bytes, Base64 in the upgrade's handshake header
//   auto keys = std::move(*hs).process_response(payload);   // the 48 bytes of a type-2 response
//   NoiseStream stream(std::move(inner), keys->tx, keys->rx, leftover);
//
// Initiation: version (u16 BE), type 1, length 96 (u16 BE), the ephemeral
// public key, the encrypted static key (48) and the empty payload's tag (16).
// Records, both ways: type 4, length (u16 BE, 16 to 4093), ChaCha20-Poly1305
// of 0 to 4,077 bytes with no additional data, the nonce 4 zero bytes and
// the record counter big-endian (not the little-endian counter of Noise).
// The server may start its plaintext with an early payload (0xFF 0xFF 0xFF
// "TS", a u32 BE length of at most 1 MiB, that many bytes), which is
// skipped whole.
//
// The record layer is RecordCodec, without I/O; NoiseStream drives it over an
// InnerStream (TLS or plain TCP). Handshake failures are Crypto errors; the
// stream's are I/O errors: InvalidData ("unexpected Noise record type 5",
// "invalid Noise record length 15", "ts2021 EarlyNoise payload too large",
// "Noise rx nonce overflow", "Noise tx nonce overflow", or a Crypto error's
// display text), UnexpectedEof ("EOF mid-Noise record"), WriteZero, or the
// inner stream's own. After any error the stream is not used again.

#include "brimlock/bytes.hpp"
#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys.hpp"
#include "brimlock_net/tailnet/keys_crypto.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimlock_net::tailnet::noise {

inline constexpr std::string_view kProtocolName = "Noise_IK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view kProloguePrefix = "Tailscale Control Protocol v";

inline constexpr std::uint8_t kInitiationType = 1;
inline constexpr std::uint8_t kResponseType = 2;
inline constexpr std::uint8_t kErrorType = 3;
inline constexpr std::uint8_t kRecordType = 4;

inline constexpr std::size_t kInitiationSize = 101;
inline constexpr std::size_t kResponsePayloadSize = 48;
inline constexpr std::size_t kMaxRecordPlaintext = 4077;
inline constexpr std::size_t kMinRecordLength = 16;    // an empty plaintext's tag
inline constexpr std::size_t kMaxRecordLength = 4093;  // the 4,077 bytes and the tag
inline constexpr std::size_t kMaxRecordSize = 4096;    // with the 3-byte header
inline constexpr std::uint32_t kMaxEarlyPayload = 1 << 20;

// "Tailscale Control Protocol v" and the version in decimal.
std::string prologue(std::uint16_t version);

// 4 zero bytes, then the counter big-endian.
keys::Nonce12 record_nonce(std::uint64_t counter);

// The handshake hash and chaining key. The cipher key is no field: mix_dh
// returns it and decrypt_and_hash takes it; every handshake key seals once,
// under the all-zero nonce. Both fields are wiped when the state goes.
struct SymmetricState {
  keys::Key32 h{};
  keys::Key32 ck{};

  SymmetricState() = default;
  SymmetricState(const SymmetricState&) = default;
  SymmetricState& operator=(const SymmetricState&) = default;
  ~SymmetricState();

  // h = HASH(h || data)
  void mix_hash(std::span<const std::uint8_t> data);
  // (ck, k) = KDF2(ck, DH(private, public)); returns k. Fails with the key
  // agreement's Crypto error.
  std::expected<keys::Key32, Error> mix_dh(const keys::PrivateKey& own, std::span<const std::uint8_t, 32> peer);
  // Opens `ciphertext` with k, the zero nonce and h as additional data; on
  // success h = HASH(h || ciphertext). On failure h is unchanged.
  std::expected<brimlock::Bytes, Error> decrypt_and_hash(const keys::Key32& k,
                                                         std::span<const std::uint8_t> ciphertext);
  // KDF2(ck, empty): the initiator's sending key, then its receiving key.
  std::array<keys::Key32, 2> split() const;
};

// The transport keys of one connection, wiped when dropped.
struct TransportKeys {
  keys::Key32 tx{};  // client to server
  keys::Key32 rx{};  // server to client

  TransportKeys() = default;
  TransportKeys(const TransportKeys&) = default;
  TransportKeys& operator=(const TransportKeys&) = default;
  ~TransportKeys();
};

// The initiator from its initiation until the response is processed; one
// per connection, never resumed. Its private keys are wiped when it goes.
class ClientHandshake {
 public:
  // Builds the initiation with a fresh ephemeral key. Fails (Crypto) when
  // the server's key is of small order.
  static std::expected<ClientHandshake, Error> initiate(const keys::PrivateKey& machine_key,
                                                        std::span<const std::uint8_t, 32> server_key,
                                                        std::uint16_t version);

  const std::array<std::uint8_t, kInitiationSize>& initiation() const noexcept { return message_; }

  // The payload of a type-2 response of length 48 (the caller has refused
  // every other response): the server's ephemeral key and the tag of the
  // empty payload. Gives the transport keys, or a Crypto error ("AEAD
  // authentication failed" for a tag that does not authenticate).
  std::expected<TransportKeys, Error> process_response(std::span<const std::uint8_t, kResponsePayloadSize> payload) &&;

 private:
  ClientHandshake(keys::PrivateKey machine, keys::PrivateKey ephemeral)
      : machine_(std::move(machine)), ephemeral_(std::move(ephemeral)) {}

  std::array<std::uint8_t, kInitiationSize> message_{};
  SymmetricState state_;
  keys::PrivateKey machine_;
  keys::PrivateKey ephemeral_;
};

// The record layer without I/O: seals what is written into records, takes
// raw input in and gives back the plaintext stream.
class RecordCodec {
 public:
  RecordCodec(const keys::Key32& tx, const keys::Key32& rx);

  // Seals the first min(size, 4,077) bytes as one record appended to `out`
  // and returns that count. Nothing is taken from an empty `bytes`.
  std::expected<std::size_t, IoError> seal(std::span<const std::uint8_t> bytes, brimlock::Bytes& out);

  // Bytes read from the inner stream.
  void feed(std::span<const std::uint8_t> raw);

  // Plaintext into `out`: a count above 0, or 0 when more input is needed
  // (for an empty `out` too). Record headers are checked as soon as their
  // 3 bytes are in.
  std::expected<std::size_t, IoError> take(std::span<std::uint8_t> out);

  // What the inner stream's end means now: nothing (a clean end) or the
  // error of an end inside a record.
  std::optional<IoError> end_of_input() const;

 private:
  keys::AeadKey tx_;
  keys::AeadKey rx_;
  std::uint64_t tx_counter_ = 0;
  std::uint64_t rx_counter_ = 0;
  brimlock::Bytes raw_;    // not yet a whole record
  brimlock::Bytes plain_;  // opened, not yet delivered (from plain_at_)
  std::size_t plain_at_ = 0;
  bool early_decided_ = false;
};

// The stream under the records. Each call may wait; a read of 0 bytes is the
// stream's clean end.
class InnerStream {
 public:
  virtual ~InnerStream() = default;
  virtual boost::asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> into) = 0;
  virtual boost::asio::awaitable<std::expected<std::size_t, IoError>> write_some(
      std::span<const std::uint8_t> from) = 0;
  virtual boost::asio::awaitable<std::expected<void, IoError>> flush() = 0;
  virtual boost::asio::awaitable<std::expected<void, IoError>> shutdown() = 0;
};

// Any Asio stream (a TCP socket, or a TLS stream over one) as an InnerStream.
template <class Stream>
class AsioInnerStream final : public InnerStream {
 public:
  explicit AsioInnerStream(Stream stream) : stream_(std::move(stream)) {}

  Stream& stream() noexcept { return stream_; }

  boost::asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<std::uint8_t> into) override {
    auto [ec, n] = co_await stream_.async_read_some(boost::asio::buffer(into.data(), into.size()),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) co_return 0;
    if (ec) co_return std::unexpected(IoError::from(ec));
    co_return n;
  }
  boost::asio::awaitable<std::expected<std::size_t, IoError>> write_some(std::span<const std::uint8_t> from) override {
    auto [ec, n] = co_await stream_.async_write_some(boost::asio::buffer(from.data(), from.size()),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::unexpected(IoError::from(ec));
    co_return n;
  }
  // Writes go straight to the socket: nothing is held back.
  boost::asio::awaitable<std::expected<void, IoError>> flush() override { co_return std::expected<void, IoError>{}; }
  // TLS sends its close_notify first; then the sending half closes.
  boost::asio::awaitable<std::expected<void, IoError>> shutdown() override {
    if constexpr (requires { stream_.async_shutdown(boost::asio::use_awaitable); }) {
      auto [ec] = co_await stream_.async_shutdown(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec && ec != boost::asio::error::eof && ec != boost::asio::ssl::error::stream_truncated) {
        co_return std::unexpected(IoError::from(ec));
      }
    }
    boost::system::error_code ec;
    stream_.lowest_layer().shutdown(boost::asio::socket_base::shutdown_send, ec);
    if (ec && ec != boost::asio::error::not_connected) co_return std::unexpected(IoError::from(ec));
    co_return std::expected<void, IoError>{};
  }

 private:
  Stream stream_;
};

// The encrypted byte stream over the inner stream, with one owner. At most
// one read and one write (or flush, or shutdown) may be under way at a time;
// a read and a write may run side by side.
class NoiseStream {
 public:
  // `received`: what the connection had read past the handshake response.
  NoiseStream(std::unique_ptr<InnerStream> inner, const keys::Key32& tx, const keys::Key32& rx,
              brimlock::Bytes received);

  // Up to into.size() bytes of plaintext; 0 at a clean end of the stream.
  boost::asio::awaitable<std::expected<std::size_t, IoError>> read(std::span<std::uint8_t> into);

  // Takes at most 4,077 bytes as one record and returns how many: a longer
  // write is cut, so the caller writes the rest again. A write of nothing
  // returns 0 and sends nothing. The record is written out before the call
  // returns; should that fail, the next write, flush or shutdown reports it.
  boost::asio::awaitable<std::expected<std::size_t, IoError>> write(std::span<const std::uint8_t> bytes);

  // Write out what is pending, then flush or shut down the inner stream.
  boost::asio::awaitable<std::expected<void, IoError>> flush();
  boost::asio::awaitable<std::expected<void, IoError>> shutdown();

 private:
  boost::asio::awaitable<std::expected<void, IoError>> write_pending();

  std::unique_ptr<InnerStream> inner_;
  RecordCodec codec_;
  brimlock::Bytes pending_;  // sealed records not yet on the inner stream
  std::optional<IoError> deferred_;
  std::array<std::uint8_t, kMaxRecordSize> staging_{};
};

}  // namespace brimlock_net::tailnet::noise

namespace brimlock_net::tailnet::wireguard {

// Appends MAC1, keyed BLAKE2s-128 of every byte `message` holds, under the
// 32-byte MAC1 key, then 16 zero bytes as MAC2: the message grows by 32.
void append_macs(std::span<const std::uint8_t, 32> mac1_key, brimlock::Bytes& message);

}  // namespace brimlock_net::tailnet::wireguard
