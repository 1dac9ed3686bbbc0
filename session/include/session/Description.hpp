#pragma once
// Description: one session offer or answer, always sent as the signed body of
// an Envelope and read only after DeviceIdentity::verify() accepted it.
//
// Version 1 describes a WebRTC session by its SDP; version 2 a native media
// session by a NativeMedia record. The host's admission reads offers and
// builds its answers (session, busy, refusal, pairing-only) with the
// constructor, which sets `version` and `issued` and keeps the texts within
// their limits. Limits count characters (grapheme clusters), not bytes, and
// only the constructor applies them: decoding keeps what it reads.
//
// JSON: every field under its own name, in declaration order; absent
// optional fields are left out; UUIDs upper-case, bytes Base64, dates seconds
// since 2001-01-01. Decoding needs every required field and ignores unknown
// keys.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/Date.hpp"
#include "protocol/Json.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/Route.hpp"
#include "protocol/Uuid.hpp"
#include "protocol/VideoQuality.hpp"
#include "session/ControlUpgrade.hpp"
#include "session/NativeMedia.hpp"

namespace brimlock::session {

namespace json = protocol::json;

// The optional protocol features a description may list, by name.
namespace SessionFeature {
inline constexpr std::string_view buttons = "buttons";
inline constexpr std::string_view maxBitrate = "maxBitrate";
inline constexpr std::string_view fitsContent = "fitsContent";
inline constexpr std::string_view link = "link";
inline constexpr std::string_view inPlace = "inPlace";
inline constexpr std::string_view videoPaused = "videoPaused";
inline constexpr std::string_view cursor = "cursor";
inline constexpr std::string_view keyRepeat = "keyRepeat";
inline constexpr std::string_view launcherIcons = "launcherIcons";
inline constexpr std::string_view pairingOnly = "pairingOnly";
inline constexpr std::string_view displays = "displays";
inline constexpr std::string_view viewModes = "viewModes";

// What this host supports, in this order ("viewModes" is not among them:
// session answers add it after the list).
inline constexpr std::array<std::string_view, 11> supported{pairingOnly, buttons,       maxBitrate,  fitsContent,
                                                            link,        inPlace,       videoPaused, cursor,
                                                            keyRepeat,   launcherIcons, displays};
}  // namespace SessionFeature

struct Description {
  enum class Kind { offer, answer };

  static constexpr std::size_t nameLimit = 64;
  static constexpr std::size_t busyLimit = 64;
  static constexpr std::size_t refusedLimit = 200;
  static constexpr std::size_t viewingLimit = 64;
  static constexpr std::size_t featureCountLimit = 32;
  static constexpr std::size_t featureLengthLimit = 32;
  // The line a version-1 SDP must contain.
  static constexpr std::string_view fingerprintLine = "a=fingerprint:sha-256 ";

  // What the constructor takes: every field but `version` and `issued`, in
  // the constructor's order (so designated initialisers read as its labels).
  struct Init {
    Kind kind = Kind::offer;
    protocol::Uuid request{};
    Bytes recipient{};
    Bytes sender{};
    std::string name{};
    std::string sdp{};
    std::optional<protocol::Route> route{};
    std::optional<bool> control{};
    std::optional<protocol::Uuid> region{};
    std::optional<std::string> tailAddress{};
    std::optional<protocol::Uuid> resumes{};
    std::optional<protocol::VideoQuality> quality{};
    std::optional<bool> launcher{};
    std::optional<double> phoneAspect{};
    std::optional<protocol::PhoneViewport> viewport{};
    std::optional<bool> adaptiveStage{};
    std::optional<ControlUpgrade> quic{};
    std::optional<NativeMedia> media{};
    std::optional<std::string> busy{};
    std::optional<bool> takeOver{};
    std::optional<protocol::VideoLimits> limits{};
    std::optional<std::string> viewing{};
    std::optional<bool> hostGlide{};
    std::optional<std::vector<std::string>> features{};
    std::optional<std::string> refused{};
    std::optional<bool> pairedOnly{};
    std::optional<bool> wantsStage{};
    std::optional<std::uint32_t> wantsDisplay{};
    std::optional<protocol::Uuid> follows{};
  };

  Description() = default;
  // Sets `version` (2 with `media`, else 1) and `issued`, and keeps the first
  // 64 characters of `name`, `busy` and `viewing`, the first 200 of
  // `refused`, and the first 32 feature names, each cut to 32 characters.
  explicit Description(Init init, protocol::Date issued = protocol::Date::now());

  std::int64_t version = 1;                // 1 WebRTC (sdp), 2 native media (media)
  Kind kind = Kind::offer;                 // an answer repeats the offer's request
  protocol::Uuid request;                  // the request's identifier
  protocol::Date issued;                   // when it was made
  Bytes recipient;                         // raw Ed25519 key of the party it is meant for
  Bytes sender;                            // raw Ed25519 key that signed it
  std::string name;                        // the sender's display name
  std::optional<protocol::Route> route;    // the session's route
  std::optional<bool> control;             // offer: asks to operate; answer: granted
  std::optional<protocol::Uuid> region;    // the session's screen region
  std::optional<protocol::Uuid> resumes;   // an earlier session to resume
  std::optional<std::string> tailAddress;  // the sender's overlay address
  std::optional<protocol::VideoQuality> quality;
  std::optional<bool> launcher;       // offer: wants it; answer: it is on
  std::optional<double> phoneAspect;  // the phone screen's aspect ratio
  std::optional<protocol::PhoneViewport> viewport;
  std::optional<bool> adaptiveStage;   // answer: the session is on the phone stage
  std::optional<bool> hostGlide;       // the host runs the glide of gestures
  std::optional<ControlUpgrade> quic;  // version 1 only
  std::optional<NativeMedia> media;    // exactly in version 2
  std::optional<std::string> busy;     // answer: busy with another phone
  std::optional<std::string> refused;  // answer: refused, with the reason
  std::optional<bool> pairedOnly;      // answer: paired, no session follows
  std::optional<std::string> viewing;  // version-2 answer without control only
  std::optional<bool> takeOver;        // offer: take over from another phone
  std::optional<protocol::VideoLimits> limits;
  std::optional<std::vector<std::string>> features;  // SessionFeature names
  std::optional<bool> wantsStage;                    // offer: asks for the phone stage
  std::optional<std::uint32_t> wantsDisplay;         // offer: the Mac display to see
  std::optional<protocol::Uuid> follows;             // an earlier session this one follows
  std::string sdp;                                   // version 1: the SDP; else empty

  // True exactly when `control` is true and `viewing`, `pairedOnly`, `busy`
  // and `refused` are all absent.
  bool isControlSession() const;

  // Whether the description has one of the accepted shapes:
  // - a refusal: exactly one marker (`busy`, `refused`, or `pairedOnly`
  //   true) with `pairedOnly` absent or true, an answer of version 1 with an
  //   empty `sdp` and none of `media`, `quic`, `region`, `control`,
  //   `launcher`, `resumes`, `takeOver`, `viewing`;
  // - a WebRTC session: no marker and no `pairedOnly`, version 1, no
  //   `media`, an `sdp` containing "a=fingerprint:sha-256 ";
  // - a native session: no marker and no `pairedOnly`, version 2, `media`
  //   valid for `route`, empty `sdp`, no `quic` or `resumes`, a `region`;
  // and, when it carries `viewing`, it is a version-2 answer whose `control`
  // is absent or false.
  bool wellFormed() const;

  friend bool operator==(const Description&, const Description&) = default;

  static constexpr auto jsonFields() {
    using D = Description;
    return std::tuple{json::field("version", &D::version),
                      json::field("kind", &D::kind),
                      json::field("request", &D::request),
                      json::field("issued", &D::issued),
                      json::field("recipient", &D::recipient),
                      json::field("sender", &D::sender),
                      json::field("name", &D::name),
                      json::field("route", &D::route),
                      json::field("control", &D::control),
                      json::field("region", &D::region),
                      json::field("resumes", &D::resumes),
                      json::field("tailAddress", &D::tailAddress),
                      json::field("quality", &D::quality),
                      json::field("launcher", &D::launcher),
                      json::field("phoneAspect", &D::phoneAspect),
                      json::field("viewport", &D::viewport),
                      json::field("adaptiveStage", &D::adaptiveStage),
                      json::field("hostGlide", &D::hostGlide),
                      json::field("quic", &D::quic),
                      json::field("media", &D::media),
                      json::field("busy", &D::busy),
                      json::field("refused", &D::refused),
                      json::field("pairedOnly", &D::pairedOnly),
                      json::field("viewing", &D::viewing),
                      json::field("takeOver", &D::takeOver),
                      json::field("limits", &D::limits),
                      json::field("features", &D::features),
                      json::field("wantsStage", &D::wantsStage),
                      json::field("wantsDisplay", &D::wantsDisplay),
                      json::field("follows", &D::follows),
                      json::field("sdp", &D::sdp)};
  }
};

}  // namespace brimlock::session

template <>
struct brimlock::protocol::json::RawValues<brimlock::session::Description::Kind> {
  using Kind = brimlock::session::Description::Kind;
  static constexpr auto table = std::array{std::pair{Kind::offer, std::string_view("offer")},
                                           std::pair{Kind::answer, std::string_view("answer")}};
};
