#pragma once
// An inbound or outbound overlay link: the engine media socket of one phone
// reached over the overlay network. The host holds it for the session it
// carries and closes it when that session ends.
//
// An inbound link carries the phone's signed offer first; the host answers
// on it and the link then carries the session's overlay signalling. Its peer
// is known by the pin of the transport key the link verified.
//
// The link itself comes with the native media road.

#include <expected>
#include <functional>
#include <string>

#include "connectivity/links/LinkError.hpp"
#include "session/Envelope.hpp"

namespace brimlock::connectivity {

class NativeLink {
 public:
  using Received = std::function<void(std::expected<session::Envelope, LinkError>)>;

  virtual ~NativeLink() = default;
  // Hands the next envelope on the link, or why none comes, to `done`: once,
  // on any thread.
  virtual void receive(Received done) = 0;
  // Sends the envelope's JSON on the link's socket.
  virtual std::expected<void, LinkError> send(const session::Envelope& envelope) = 0;
  // The pin of the peer's verified transport key (64 lower-case hex digits).
  virtual std::string pin() const = 0;
  // Closes the link's socket. Safe to call again.
  virtual void close() = 0;
};

}  // namespace brimlock::connectivity
