// Peer bytes into the control-message reader: it must never crash, it must
// agree with the document reader (the parsed document read by decodeValue)
// on every input, and what it accepts must write back to bytes that read to
// the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/DesktopMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brimlock::protocol::DesktopMessage;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto message = DesktopMessage::decode(bytes);
  auto document = brimlock::protocol::json::parse(bytes);
  auto walked =
      document ? brimlock::protocol::json::decodeValue<DesktopMessage>(*document) : std::unexpected(document.error());
  if (message.has_value() != walked.has_value()) std::abort();
  if (!message) {
    if (message.error().message() != walked.error().message() || message.error().kind != walked.error().kind)
      std::abort();
    return 0;
  }
  if (!(walked->action == message->action) || walked->session != message->session || walked->region != message->region)
    std::abort();
  auto written = message->encoded();
  if (!written) std::abort();  // a decoded number is always finite
  auto again = DesktopMessage::decode(*written);
  if (!again || !(again->action == message->action) || again->session != message->session) std::abort();
  if (again->encoded().value_or("") != *written) std::abort();
  return 0;
}
