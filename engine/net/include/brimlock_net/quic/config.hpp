#pragma once
// What a QUIC connection is made with: its transport settings and how it gets
// its TLS session. The driver works with any SSL_CTX and application
// protocol; the peer transport's own settings are in transport/quic_transport.hpp,
// the control pipe brings its own.

#include "brimlock_net/tls/handles.hpp"

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brimlock_net::quic {

struct TransportConfig {
  std::chrono::milliseconds max_idle_timeout{30'000};
  // A PING after this long without sending keeps a quiet connection inside
  // the peer's idle timeout; zero sends none.
  std::chrono::milliseconds keep_alive{0};
  bool bbr = true;  // BBR congestion control; otherwise CUBIC
  // Acknowledgement of what this end receives: an ACK is sent at once after
  // this many ACK-eliciting packets, otherwise within max_ack_delay.
  std::size_t ack_thresh = 2;
  std::chrono::milliseconds max_ack_delay{25};
  // Streams the peer may open at once.
  std::uint64_t max_concurrent_bidi_streams = 0;
  std::uint64_t max_concurrent_uni_streams = 100;
  // Flow control: initial windows, which grow up to the maxima as data is read.
  std::uint64_t stream_receive_window = 1'250'000;
  std::uint64_t max_stream_receive_window = 16 * 1024 * 1024;
  std::uint64_t receive_window = 8 * 1'250'000;
  std::uint64_t max_receive_window = 64 * 1024 * 1024;
  // Largest DATAGRAM frame accepted; 0 refuses datagrams.
  std::uint64_t max_datagram_frame_size = 65'535;
  // Largest UDP payload this end accepts (the transport parameter).
  std::uint64_t max_udp_payload_size = 65'527;
  // Largest UDP payload this end sends; paths start at 1,200 and grow by
  // path MTU discovery up to this.
  std::size_t max_tx_udp_payload_size = 1'452;
  // Bytes queued on one stream and not yet acknowledged before a writer waits.
  std::size_t stream_send_buffer = 4 * 1024 * 1024;
  // Datagrams queued for sending before the oldest are dropped.
  std::size_t datagram_send_buffer = 1024 * 1024;
  // Received datagrams kept for the reader before the oldest are dropped.
  std::size_t datagram_receive_buffer = 1'250'000;
};

// How each connection gets its TLS session. new_session returns an SSL in
// the right state for its side (connecting with the server name set, or
// accepting), its context offering the application protocol; the driver
// configures it for QUIC. refusal_alert, when given, names the alert to
// close with when the handshake fails (the verifier's choice, which a TLS
// library may not be able to send itself).
struct TlsSetup {
  std::function<std::expected<tls::UniqueSsl, std::string>()> new_session;
  std::function<std::optional<std::uint8_t>(const SSL*)> refusal_alert;
};

struct ClientConfig {
  TransportConfig transport;
  TlsSetup tls;
};

struct ServerConfig {
  TransportConfig transport;
  TlsSetup tls;
};

}  // namespace brimlock_net::quic
