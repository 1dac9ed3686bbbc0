// The first message a phone sends on a signal channel, as the host reads it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "connectivity/signalling/Opening.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opening = brimlock::connectivity::decodeOpening(std::span(data, size));
  if (opening) std::visit([](const auto& value) { (void)brimlock::protocol::json::encode(value); }, *opening);
  return 0;
}
