#pragma once
// An inbound or outbound overlay link: the engine media socket of one phone
// reached over the overlay network. The host holds it for the session it
// carries and closes it when that session ends.
//
// The link itself comes with the native media road.

namespace brimlock::connectivity {

class NativeLink {
 public:
  virtual ~NativeLink() = default;
  // Closes the link's socket. Safe to call again.
  virtual void close() = 0;
};

}  // namespace brimlock::connectivity
