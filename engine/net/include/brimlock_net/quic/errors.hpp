#pragma once
// Why QUIC operations fail. Each error has a text for logs and reports.

#include <cstdint>
#include <string>

namespace brimlock_net::quic {

// Why a connection ended (or never got going).
struct ConnectionError {
  enum class Kind {
    TransportError,     // this end closed it for a protocol violation (code, reason)
    ConnectionClosed,   // the peer closed it with a transport error code (code, reason)
    ApplicationClosed,  // the peer closed it with an application code (code, reason)
    LocallyClosed,      // this end closed it (the application)
    TimedOut,           // nothing from the peer within the idle timeout, or no handshake
    TlsRefused,         // the TLS handshake failed; code is the alert (0: none)
    Reset,              // the peer reset it statelessly
  };
  Kind kind{};
  std::uint64_t code = 0;
  std::string reason{};

  std::string text() const;
  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;
};

// Why a connection could not be started.
struct ConnectError {
  enum class Kind {
    EndpointStopping,  // the endpoint is closed
    InvalidAddress,    // the destination cannot be reached from this endpoint
    Tls,               // no TLS session could be made (reason)
    Quic,              // the QUIC library refused (reason)
  };
  Kind kind{};
  std::string reason{};

  std::string text() const;
  friend bool operator==(const ConnectError&, const ConnectError&) = default;
};

// Why a write to a stream failed.
struct WriteError {
  enum class Kind {
    Stopped,         // the peer asked this end to stop (code)
    ConnectionLost,  // the connection ended (connection)
    ClosedStream,    // this end finished or reset the stream already
  };
  Kind kind{};
  std::uint64_t code = 0;
  ConnectionError connection{ConnectionError::Kind::LocallyClosed};

  std::string text() const;
};

// Why a read from a stream failed.
struct ReadError {
  enum class Kind {
    Reset,           // the peer reset the stream (code)
    ConnectionLost,  // the connection ended (connection)
    ClosedStream,    // this end stopped reading it
  };
  Kind kind{};
  std::uint64_t code = 0;
  ConnectionError connection{ConnectionError::Kind::LocallyClosed};

  std::string text() const;
};

// Why a datagram could not be sent.
struct DatagramError {
  enum class Kind {
    UnsupportedByPeer,  // the peer accepts no datagrams
    TooLarge,           // larger than the connection's current limit
    ConnectionLost,     // the connection ended (connection)
  };
  Kind kind{};
  ConnectionError connection{ConnectionError::Kind::LocallyClosed};

  std::string text() const;
};

}  // namespace brimlock_net::quic
