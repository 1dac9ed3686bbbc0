#pragma once
// The protocol records the host's state names before the protocol library is
// linked in. They are replaced by the protocol's own types; only what the
// host's state needs today is declared here.

namespace brimlock::host {

// The way a session travels.
enum class Route { local, direct, tailscale };

// The video preset of a session; the protocol library brings the other presets.
enum class VideoQuality { smooth };

// Records of a session that arrive with the session start.
struct Description;  // the phone's signed session description
struct Envelope;     // a signed answer
struct VideoLimits;

}  // namespace brimlock::host
