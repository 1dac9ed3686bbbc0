/*
 * Decides whether media settings are usable: the pin must be exactly pinLength lowercase hex
 * digits, and the ICE text must suit the chosen route.
 */
#include "session/NativeMedia.hpp"

#include <algorithm>

namespace brimlock::session {

bool NativeMedia::valid(const std::optional<protocol::Route>& route) const {
  if (pin.size() != pinLength) return false;
  if (!std::all_of(pin.begin(), pin.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  if (!route) return false;
  // False when ice is absent, so direct requires it while local allows its absence; a present but
  // empty value fails on every route.
  const bool iceFits = ice && !ice->empty() && ice->size() <= maxIce;
  switch (*route) {
    case protocol::Route::local: return !ice || iceFits;
    case protocol::Route::direct: return iceFits;
    case protocol::Route::tailscale: return !ice;
  }
  return false;
}

}  // namespace brimlock::session
