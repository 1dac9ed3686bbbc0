// Peer bytes into the control-message reader: it must never crash, and what
// it accepts must write back to bytes that read to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/DesktopMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brimlock::protocol::DesktopMessage;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto message = DesktopMessage::decode(bytes);
  if (!message) return 0;
  auto written = message->encoded();
  if (!written) std::abort();  // a decoded number is always finite
  auto again = DesktopMessage::decode(*written);
  if (!again || !(again->action == message->action) || again->session != message->session) std::abort();
  if (again->encoded().value_or("") != *written) std::abort();
  return 0;
}
