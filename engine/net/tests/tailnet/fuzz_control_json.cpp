// The control JSON reader and its records under libFuzzer: any bytes are
// read as a map response, a register answer and a /key answer, and a
// generic value; each ends in a record or one error, never a crash, and a
// decoded map response's DERP regions are walked.
#include "brimlock_net/tailnet/control.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimlock_net::tailnet;
  const std::span<const std::uint8_t> input(data, size);
  if (const auto map = control::decode_map_response(input); map && map->derp_map) {
    std::size_t homeable = 0;
    for (const auto& [id, region] : map->derp_map->regions) homeable += region.homeable() ? 1 : 0;
    (void)homeable;
  }
  (void)control::decode_register_response(input);
  (void)control::decode_server_pub_key(input);
  control_json::Reader reader(input);
  control_json::JsonValue value;
  if (control_json::read_document(reader, value) == reader.failed()) __builtin_trap();
  return 0;
}
