#pragma once
// Matching a path-probe answer to the probe it answers: the first pending
// probe of a peer slot whose 32-byte value and both 32-bit words equal the
// answer's (all 40 bytes compared, nothing else).
//
//   auto cursor = slot.pending.begin();
//   if (auto hit = find_pending_probe(cursor, slot.pending.end(), value, a, b, &Probe::id)) record(**hit);

#include "brimlock_net/tailnet/keys.hpp"

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>

namespace brimlock_net::tailnet::disco {

struct ProbeId {
  keys::Key32 value{};
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const ProbeId&) const = default;
};

// Advances `cursor` to the first match and returns it, leaving the cursor
// just after it; with none, returns nothing and leaves the cursor at `end`.
// `id` projects a pending probe to its ProbeId.
template <std::input_iterator It, class Projection>
std::optional<It> find_pending_probe(It& cursor, It end, const keys::Key32& value, std::uint32_t first,
                                     std::uint32_t second, Projection id) {
  const ProbeId wanted{value, first, second};
  while (cursor != end) {
    It at = cursor++;
    if (std::invoke(id, *at) == wanted) return at;
  }
  return std::nullopt;
}

}  // namespace brimlock_net::tailnet::disco
