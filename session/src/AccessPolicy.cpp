/*
 * Compares two optional byte strings: two absent ones match, one absent never does, two present
 * ones need equal bytes.
 */
#include "session/AccessPolicy.hpp"

#include "Crypto.hpp"

namespace brimlock::session {

bool AccessPolicy::mayReplace(std::optional<std::span<const std::uint8_t>> current,
                              std::optional<std::span<const std::uint8_t>> with) {
  if (!current || !with) return !current && !with;
  return crypto::equalBytes(*current, *with);
}

}  // namespace brimlock::session
