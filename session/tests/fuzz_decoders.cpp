// Every decoder of phone bytes in the identity layer: pairing steps,
// envelopes, and a description verified from an envelope's body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/DeviceIdentity.hpp"
#include "session/PairingStep.hpp"

using namespace brimlock::session;
using brimlock::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once from a fixed key, so an input that crashes replays the same way and runs do not pay
  // for setup again.
  static const DeviceIdentity identity(SigningKey::fromRaw(Bytes(32, 7)).value());
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Whatever decodes must also encode without crashing; the result itself is not checked.
  if (auto step = json::decode<PairingStep>(text)) (void)json::encode(*step);
  if (auto envelope = json::decode<Envelope>(text)) {
    (void)identity.verify(*envelope, Description::Kind::offer, std::nullopt, std::nullopt, brimlock::protocol::Date{});
    (void)identity.validatesCheck(*envelope, brimlock::protocol::Uuid{}, envelope->body, false);
  }
  // The input becomes the body directly, so verify is reached even by bytes that do not decode as
  // an envelope.
  Envelope raw{Bytes(data, data + size), Bytes(64, 0), std::nullopt};
  if (auto description = identity.verify(raw, Description::Kind::answer, std::nullopt, std::nullopt, {}); description) {
    (void)description->wellFormed();
  }
  // Skips the signature, so wellFormed and encode see descriptions that verify would refuse.
  if (auto d = json::decode<Description>(text)) {
    (void)d->wellFormed();
    (void)json::encode(*d);
  }
  return 0;
}
