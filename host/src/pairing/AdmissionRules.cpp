#include "host/pairing/AdmissionRules.hpp"

#include <array>

#include "protocol/TextCut.hpp"

namespace brimlock::host {

using protocol::Route;

bool routeAllowed(Road road, Route route, bool tailEnabled) {
  if (road == Road::cloud) return route == Route::direct;
  if (route == Route::direct) return false;
  return route != Route::tailscale || tailEnabled;
}

bool mediaAllowed(Route route, const std::optional<session::NativeMedia>& media, const std::optional<LinkFacts>& link) {
  if (link) {
    if (route == Route::direct || !media) return false;
    if (route == Route::local && media->ice) return false;
    return media->pin == link->pin && link->trusted && link->meshMatches;
  }
  if (!media) return true;
  return route != Route::tailscale && media->ice.has_value();
}

std::optional<protocol::VideoLimits> keptLimits(const std::optional<protocol::VideoLimits>& limits) {
  if (!limits) return std::nullopt;
  if (limits->fps < 5 || limits->fps > 60) return std::nullopt;
  if (limits->bitrate < 300'000 || limits->bitrate > 50'000'000) return std::nullopt;
  return limits;
}

std::variant<PairingClass, std::string_view> pairingClass(const PairingFacts& facts) {
  if (facts.trusted) return PairingClass::trusted;
  if (!facts.removed && facts.route == Route::direct && facts.viaCloud && facts.sameAccountPairing)
    return PairingClass::sameAccount;
  if (facts.route != Route::local) return facts.removed ? removedText : notPairedText;
  const auto proofRefusal = [&]() -> std::string_view {
    if (facts.removed) return removedText;
    return facts.invitationShowing ? unverifiedText : expiredPairingText;
  };
  if (facts.codePairedProof) {
    if (*facts.codePairedProof) return PairingClass::codePaired;
    return proofRefusal();
  }
  if (facts.invitationProof) return PairingClass::invitationPaired;
  return proofRefusal();
}

BusyOutcome busyOutcome(bool samePhone, bool trusted, bool takeOverAsked, std::optional<session::DeviceGrant> grant,
                        bool accessibilityTrusted) {
  if (samePhone) return BusyOutcome::startOver;
  if (!trusted) return BusyOutcome::noAnswer;
  if (takeOverAsked && grant == session::DeviceGrant::control && accessibilityTrusted) return BusyOutcome::takeOver;
  return BusyOutcome::busy;
}

bool startsWithoutAsking(PairingClass pairing, std::optional<session::DeviceGrant> grant, bool quickReturn) {
  switch (pairing) {
    case PairingClass::trusted: return quickReturn || grant == session::DeviceGrant::control;
    case PairingClass::codePaired:
    case PairingClass::sameAccount: return true;
    case PairingClass::invitationPaired: return false;
  }
  return false;
}

namespace {

// Length of the whitespace or line break at the start of `text`, 0 if none.
std::size_t spaceAt(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  static constexpr std::array<std::string_view, 19> spaces{
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (auto space : spaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t spaceBefore(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
    if (spaceAt(text.substr(text.size() - length)) == length) return length;
  return 0;
}

}  // namespace

std::string trimmed(std::string_view text) {
  while (auto n = spaceAt(text)) text.remove_prefix(n);
  while (auto n = spaceBefore(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string pairRequestName(std::string_view name) {
  auto cut = protocol::cutGraphemes(trimmed(name), pairRequestNameLimit);
  return cut.empty() ? std::string("iPhone") : cut;
}

std::optional<std::string> nicknameFor(std::string_view typed, const std::optional<std::string>& ownName) {
  auto name = trimmed(typed);
  if (name.empty() || name == ownName) return std::nullopt;
  return protocol::cutGraphemes(name, nicknameLimit);
}

}  // namespace brimlock::host
