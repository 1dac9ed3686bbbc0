#pragma once
// NativeLink: a signalling link to one phone over an engine media socket that
// the overlay node obtained (a phone reaching the host through the overlay
// network or its standing direct port, or the host dialling a phone that
// way). Session offers and answers travel on it as Envelope JSON, one per
// media message of kind 0. When an offer is accepted the same socket becomes
// the session's media socket, which is why the link reads in bootstrap mode:
// only a small control frame comes back, anything else ends the read.
//
// The peer is the socket's verified pin. No lock of its own: the socket's
// calls are thread-safe and the engine serialises receives on one socket.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include <QCoro/QCoroTask>

#include "BrimlockEngine/Interface.hpp"
#include "connectivity/links/LinkError.hpp"
#include "protocol/Json.hpp"
#include "session/Envelope.hpp"

#include <expected>
#include <functional>
#include <string>

#include "connectivity/links/LinkError.hpp"
#include "session/Envelope.hpp"

namespace brimlock::connectivity {

class NativeLink {
 public:
  using Socket = BrimlockEngine::MediaSocketProtocol;
  // The engine admits a control message of 1 to 4096 bytes.
  static constexpr std::size_t envelopeLimit = 4096;
  static constexpr std::uint8_t envelopeKind = 0;
  // A receive fails with `closed` (nothing within the engine's 50 s, the
  // session ended, a refused or oversized frame, a media frame) or with the
  // decoder's error.
  using ReceiveFailure = std::variant<LinkError, protocol::json::DecodeError>;

  explicit NativeLink(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}

  // The envelope's JSON, slashes escaped, as one kind-0 message; `closed`
  // when it is longer than 4096 bytes or the socket refuses it.
  std::expected<void, LinkError> send(const session::Envelope& envelope) const;
  // The next envelope.
  QCoro::Task<std::expected<session::Envelope, ReceiveFailure>> receive() const;
  // The peer's pin, as the engine verified it.
  std::string pin() const { return socket_->remotePin(); }
  // Closes the socket; safe to call again.
  void close() const { socket_->close(); }

  const std::shared_ptr<Socket>& socket() const { return socket_; }

 private:
  std::shared_ptr<Socket> socket_;
};

}  // namespace brimlock::connectivity
