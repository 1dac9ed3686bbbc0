/*
 * Tests whether a region is the offered one and its size within 2 pixels on each side.
 */
#include "protocol/PhoneViewport.hpp"

#include <cmath>

namespace brimlock::protocol {

bool PresentationOffer::matches(const std::optional<Uuid>& region_, Size pixels_) const {
  if (!region_ || *region_ != region) return false;
  // Negated so that NaN fails too.
  if (!(pixels_.width > 0) || !(pixels_.height > 0)) return false;
  return std::fabs(pixels_.width - pixels.width) <= 2 && std::fabs(pixels_.height - pixels.height) <= 2;
}

}  // namespace brimlock::protocol
