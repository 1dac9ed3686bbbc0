// libFuzzer target for the candidate parser, which reads the peer's
// signalled candidate lines. Whatever parses writes back to text that
// parses to the same candidate.

#include "brimlock_net/transport/ice/candidate.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace brimlock_net::transport::ice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto c = parse_candidate(text);
  if (!c) return 0;
  (void)c->socket_address();
  const auto again = parse_candidate(c->to_sdp());
  if (!again || *again != *c) std::abort();
  return 0;
}
