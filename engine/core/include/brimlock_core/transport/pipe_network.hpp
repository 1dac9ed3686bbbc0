#pragma once
// What the control pipe needs of the network: a QUIC endpoint that accepts
// connection attempts, and a dial toward one address. The real one runs QUIC
// over UDP; tests put an in-memory network here.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "brimlock_core/paths/address.hpp"
#include "brimlock_core/transport/pipe_identity.hpp"
#include "brimlock_core/transport/pipe_session.hpp"

namespace brimlock_core::transport {

// A connection whose QUIC and TLS handshake has completed.
class PipeLink : public PipeConnection {
 public:
  // The first certificate of the chain the peer presented (DER).
  virtual Bytes peer_certificate() const = 0;
  // Closes the connection with an application error code and reason.
  virtual void close(std::uint64_t code, std::string_view reason) = 0;
};

// One incoming or outgoing connection attempt before its handshake.
class PipeAttempt {
 public:
  virtual ~PipeAttempt() = default;
  virtual paths::Address remote() const = 0;
  // Runs the handshake; nothing when it fails. Must end promptly when the
  // awaiting coroutine is cancelled.
  virtual boost::asio::awaitable<std::unique_ptr<PipeLink>> handshake() = 0;
};

// A bound endpoint taking connection attempts.
class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual std::uint16_t port() const = 0;
  // The next attempt; nothing when the endpoint yields none.
  virtual boost::asio::awaitable<std::unique_ptr<PipeAttempt>> next_attempt() = 0;
  // Takes no further attempts (the server configuration is removed).
  virtual void stop_accepting() = 0;
};

class PipeNetwork {
 public:
  virtual ~PipeNetwork() = default;
  // Binds an endpoint on the IPv6 wildcard address, port 0, falling back to
  // the IPv4 wildcard, with the pipe's server settings; nothing on failure.
  virtual std::unique_ptr<PipeListener> listen(const PipeIdentity& own, const PinnedVerifier& peer) = 0;
  // Binds an endpoint of the address's family and starts connecting to it
  // with kPipeHost as server name; nothing on failure.
  virtual std::unique_ptr<PipeAttempt> dial(const PipeIdentity& own, const PinnedVerifier& peer,
                                            const paths::Address& address, std::uint16_t port) = 0;
};

// The pipe's network over QUIC.
std::shared_ptr<PipeNetwork> quic_pipe_network();

}  // namespace brimlock_core::transport
