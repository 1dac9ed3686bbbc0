#pragma once
// An overlay link for host tests: the real NativeLink over the bindings'
// scripted media socket. The test queues the phone's envelopes (or ends the
// link), and reads back what the host sent and how often it closed the link.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/links/NativeLink.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"
#include "protocol/Json.hpp"
#include "session/Envelope.hpp"

namespace brimlock::host::testing {

struct LinkRig {
  std::shared_ptr<connectivity::testing::ScriptedMediaSocket> socket =
      std::make_shared<connectivity::testing::ScriptedMediaSocket>();
  std::shared_ptr<connectivity::NativeLink> link = std::make_shared<connectivity::NativeLink>(socket);

  LinkRig() { socket->remotePinResult = std::string(64, 'a'); }

  std::string peerPin() const { return socket->remotePinResult; }
  // The phone's next envelope on the link.
  void queue(const session::Envelope& envelope) {
    const auto text = protocol::json::encode(envelope).value();
    socket->push(connectivity::NativeLink::envelopeKind, text);
  }
  // The engine ends the link's receive (nothing more arrives).
  void end() { socket->push(std::nullopt); }
  // The envelopes the host sent on the link, in order.
  std::vector<session::Envelope> sent() const {
    std::vector<session::Envelope> out;
    for (const auto& [bytes, kind] : socket->sendCalls) {
      if (kind != connectivity::NativeLink::envelopeKind) continue;
      auto decoded = protocol::json::decode<session::Envelope>(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (decoded) out.push_back(std::move(*decoded));
    }
    return out;
  }
  long closes() const { return socket->closes(); }
};

}  // namespace brimlock::host::testing
