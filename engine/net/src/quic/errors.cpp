/*
 * Turns the QUIC error values into one-line texts. Each text() switches over its kind with no
 * default case and keeps a general text after the switch, so a compiler can warn about an
 * enumerator left out while a stray value still yields words. Stream and datagram errors caused by
 * a lost connection append ConnectionError::text(), which keeps the cause visible.
 */
#include "brimlock_net/quic/errors.hpp"

#include <format>

namespace brimlock_net::quic {

std::string ConnectionError::text() const {
  switch (kind) {
    case Kind::TransportError: return std::format("QUIC protocol error {:#x}: {}", code, reason);
    case Kind::ConnectionClosed:
      // QUIC carries a TLS alert as 0x100 plus the alert number, so 0x128 prints as alert 40. The
      // range test must come before the general texts below.
      if (code >= 0x100 && code <= 0x1ff)
        return std::format("the peer refused the TLS handshake (alert {})", code - 0x100);
      // An empty reason drops the separator too, so the text never ends in a dangling colon.
      return reason.empty() ? std::format("closed by the peer: error {:#x}", code)
                            : std::format("closed by the peer: error {:#x}: {}", code, reason);
    case Kind::ApplicationClosed:
      return reason.empty() ? std::format("closed by the peer: code {}", code)
                            : std::format("closed by the peer: code {}: {}", code, reason);
    case Kind::LocallyClosed: return "closed";
    case Kind::TimedOut: return "timed out";
    // Here code is printed as the alert number itself, with no 0x100 to take off.
    case Kind::TlsRefused: return std::format("TLS handshake failed (alert {})", code);
    case Kind::Reset: return "reset by the peer";
  }
  return "connection error";
}

std::string ConnectError::text() const {
  switch (kind) {
    case Kind::EndpointStopping: return "endpoint stopping";
    case Kind::InvalidAddress: return "invalid remote address";
    case Kind::Tls: return "TLS session: " + reason;
    case Kind::Quic: return "QUIC: " + reason;
  }
  return "connect error";
}

std::string WriteError::text() const {
  switch (kind) {
    case Kind::Stopped: return std::format("sending stopped by peer: error {}", code);
    case Kind::ConnectionLost: return "connection lost: " + connection.text();
    case Kind::ClosedStream: return "closed stream";
  }
  return "write error";
}

std::string ReadError::text() const {
  switch (kind) {
    case Kind::Reset: return std::format("stream reset by peer: error {}", code);
    case Kind::ConnectionLost: return "connection lost: " + connection.text();
    case Kind::ClosedStream: return "closed stream";
  }
  return "read error";
}

std::string DatagramError::text() const {
  switch (kind) {
    case Kind::UnsupportedByPeer: return "datagrams not supported by peer";
    case Kind::TooLarge: return "datagram too large";
    case Kind::ConnectionLost: return "connection lost: " + connection.text();
  }
  return "datagram error";
}

}  // namespace brimlock_net::quic
