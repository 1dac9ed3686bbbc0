#pragma once
// The decisions of session admission and approval pairing, as plain
// functions of what the host knows at that moment: which route a road may
// carry, the native-media rules, the requested video limits kept, the
// pairing class of a phone, what a busy Mac does with another offer, and
// whether an accepted attempt starts without asking. HostModel gathers the
// facts (keychain tables, clocks, proofs) and acts on the results.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/Route.hpp"
#include "protocol/VideoQuality.hpp"
#include "session/DeviceGrant.hpp"
#include "session/NativeMedia.hpp"

namespace brimlock::host {

// The road an offer came by.
enum class Road { channel, link, cloud };

// The direct route comes only through iCloud, and iCloud carries only the
// direct route; the overlay route only while it is switched on. A refused
// route fails the offer with LinkError::noRoute.
bool routeAllowed(Road road, protocol::Route route, bool tailEnabled);

// What the overlay link tells about its phone.
struct LinkFacts {
  std::string pin;           // the link's verified peer pin
  bool trusted = false;      // the sender is a paired phone
  bool meshMatches = false;  // the overlay node's stored pin for the sender is the link's
};

// The native-media rules. On the overlay link the media is required, its pin
// must be the link's, the phone paired with a matching overlay pin, and on
// the local route it carries no ICE; on the other roads it is optional, but
// when present the route is not the overlay and it carries ICE. A breach
// fails the offer with IdentityError::rejected.
bool mediaAllowed(protocol::Route route, const std::optional<session::NativeMedia>& media,
                  const std::optional<LinkFacts>& link);

// The phone's cap, kept only for 5 to 60 frames a second and 300,000 to
// 50,000,000 bits a second, bounds included.
std::optional<protocol::VideoLimits> keptLimits(const std::optional<protocol::VideoLimits>& limits);

enum class PairingClass { trusted, sameAccount, codePaired, invitationPaired };

struct PairingFacts {
  bool trusted = false;
  bool removed = false;  // the user removed this phone earlier
  protocol::Route route = protocol::Route::local;
  bool viaCloud = false;
  bool sameAccountPairing = false;
  // None without an unexpired code-pairing entry for the phone; otherwise
  // whether the offer's proof holds under that entry's secret.
  std::optional<bool> codePairedProof{};
  bool invitationShowing = false;
  bool invitationProof = false;  // the proof holds under the invitation shown
};

// The phone's class, or the source text of the refusal it is sent. A
// removed phone may pair again on the local route; an expired code-pairing
// entry falls through to the invitation, an unexpired one whose proof fails
// does not.
std::variant<PairingClass, std::string_view> pairingClass(const PairingFacts& facts);

inline constexpr std::string_view notPairedText =
    "这台手机还没有和这台 Mac 配对。请在 Mac 上点「添加手机配对」，用配对码重新配对。";
inline constexpr std::string_view removedText =
    "这台手机已在 Mac 上被移除。请在 Mac 上点「添加手机配对」，用配对码重新配对。";
inline constexpr std::string_view expiredPairingText =
    "这台手机没有和这台 Mac 配对，或配对已过期。请在 Mac 上点「添加手机配对」，用配对码重新配对。";
inline constexpr std::string_view unverifiedText =
    "配对没有通过验证。请在 Mac 上点「添加手机配对」，用配对码重新配对。";

// What a busy Mac does with an offer: the same phone starts over, a phone
// that is not paired gets no answer, a paired phone takes over (asked for,
// grant `control`, Accessibility trusted) or is told the Mac is busy.
enum class BusyOutcome { startOver, noAnswer, takeOver, busy };
BusyOutcome busyOutcome(bool samePhone, bool trusted, bool takeOverAsked, std::optional<session::DeviceGrant> grant,
                        bool accessibilityTrusted);

// Whether an accepted attempt starts without the user's decision: a quick
// return of a paired phone, a paired phone with grant `control`, or a phone
// that has just paired by code or belongs to the same account.
bool startsWithoutAsking(PairingClass pairing, std::optional<session::DeviceGrant> grant, bool quickReturn);

// Whitespace and line breaks (ASCII and Unicode) removed from both ends.
std::string trimmed(std::string_view text);
// The name of a pairing request: trimmed, its first 48 characters, "iPhone"
// when nothing is left.
std::string pairRequestName(std::string_view name);
inline constexpr std::size_t pairRequestNameLimit = 48;
// A nickname the user typed: trimmed and cut to 40 characters; none (the
// phone's own name shows) when empty or equal to the phone's own name.
std::optional<std::string> nicknameFor(std::string_view typed, const std::optional<std::string>& ownName);
inline constexpr std::size_t nicknameLimit = 40;

}  // namespace brimlock::host
