/*
 * Gives each control action a typed value whose JSON form and equality follow from its
 * declaration. Plain structs describe the cases, each with its wire name and payload list, and
 * DesktopAction is a std::variant over them. When DesktopMessage is encoded, json::Coding visits
 * the case held and writes its caseName as the single key with its fields beneath. Decoding runs
 * the other way: the key picks the alternative, which is emplaced with default values and then
 * filled. Nothing here keeps state between actions, so following a stroke or a held key is up to
 * the code that handles them.
 */
#pragma once
// What one control message asks: a pointer, scroll, pinch or key event, a
// launcher request or reply, the session pulse, a video or sound control, or
// the end of the session. Each case is written as {"case": {"_0": ...}} with
// unlabelled payloads; the case keys are fixed on the wire because the
// engine's lane classifier reads them too.

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

#include "protocol/DesktopPoint.hpp"
#include "protocol/Json.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/LauncherRequest.hpp"
#include "protocol/StatusRecords.hpp"

namespace brimlock::protocol {

// Serves as a scope for the case structs; DesktopAction inherits it, so a case can be named
// DesktopAction::Heartbeat. A new case needs a caseName no other case uses, jsonFields(),
// operator==, a default constructor (the reader emplaces it before filling it) and an entry in
// Cases below. The reader marks the cases it has seen in a 64-bit mask, so Cases may list at most
// 64 types.
struct DesktopActionCases {
  // Base for a case without payload. Self is the deriving case, so each one gets an operator== of
  // its own type.
  template <class Self>
  struct Bare {
    // There is nothing to compare: std::variant gets here only after finding the same case on both
    // sides.
    friend bool operator==(const Self&, const Self&) { return true; }
    // An empty list writes an empty object, so Release becomes {"release":{}}. Reading still wants
    // an object there and ignores the keys inside it.
    static constexpr auto jsonFields() { return std::tuple{}; }
  };
  // One Boolean or one integer payload under "_0".
  template <class Self, class T>
  struct One {
    T value{};
    friend bool operator==(const Self& a, const Self& b) { return a.value == b.value; }
    // The member pointer belongs to this base; the JSON code applies it to the deriving case.
    // Audio with value true is written as {"audio":{"_0":true}}.
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &One::value)}; }
  };

  // A touch stroke starts: the left button goes down and stays held.
  struct Down {
    static constexpr std::string_view caseName = "down";
    Uuid gesture;
    DesktopPoint point;
    friend bool operator==(const Down&, const Down&) = default;
    // The keys number the payload's positions, so reordering fields or inserting one before the
    // end changes the wire form. Both fields are required: without "_1" the whole message fails to
    // decode.
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Down::gesture), json::field("_1", &Down::point)};
    }
  };
  // The stroke or pointer moves; `sequence` numbers the moves of a gesture.
  struct Move {
    static constexpr std::string_view caseName = "move";
    Uuid gesture;
    // Moves may arrive late or not at all (see isMove()), and this number is the only thing in the
    // action that tells their order.
    std::uint64_t sequence = 0;
    DesktopPoint point;
    friend bool operator==(const Move&, const Move&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Move::gesture), json::field("_1", &Move::sequence),
                        json::field("_2", &Move::point)};
    }
  };
  // Ends a stroke begun by either Down or Press. It carries no button, so the receiver must know
  // from the gesture which one is held.
  struct Up {
    static constexpr std::string_view caseName = "up";
    Uuid gesture;
    DesktopPoint point;
    friend bool operator==(const Up&, const Up&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Up::gesture), json::field("_1", &Up::point)};
    }
  };
  // A complete click; count 1, 2 or 3.
  struct Click {
    static constexpr std::string_view caseName = "click";
    DesktopPoint point;
    // Travels as the text "left", "right" or "middle"; other text fails to decode.
    MouseButton button = MouseButton::left;
    // ClickCounter yields numbers in this range. Reading takes 2 and 2.0 alike and refuses 1.5,
    // but does not itself test for 1 to 3.
    std::int64_t count = 1;
    friend bool operator==(const Click&, const Click&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Click::point), json::field("_1", &Click::button),
                        json::field("_2", &Click::count)};
    }
  };
  // Carries a position alone, with no gesture or sequence number.
  struct Hover {
    static constexpr std::string_view caseName = "hover";
    DesktopPoint point;
    friend bool operator==(const Hover&, const Hover&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Hover::point)}; }
  };
  // Has no phase; ScrollGesture is the form that tells where in a gesture a step falls.
  struct Scroll {
    static constexpr std::string_view caseName = "scroll";
    DesktopPoint point;
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Scroll::point), json::field("_1", &Scroll::dx),
                        json::field("_2", &Scroll::dy)};
    }
  };
  struct ScrollGesture {
    static constexpr std::string_view caseName = "scrollGesture";
    DesktopPoint point;
    double dx = 0;
    double dy = 0;
    // Written as its raw integer, not as text: changed is 1, so a step in mid-gesture has "_3":1.
    // A number outside 0 to 5 fails to decode.
    GesturePhase phase = GesturePhase::began;
    friend bool operator==(const ScrollGesture&, const ScrollGesture&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &ScrollGesture::point), json::field("_1", &ScrollGesture::dx),
                        json::field("_2", &ScrollGesture::dy), json::field("_3", &ScrollGesture::phase)};
    }
  };
  struct Magnify {
    static constexpr std::string_view caseName = "magnify";
    DesktopPoint point;
    double amount = 0;
    GesturePhase phase = GesturePhase::began;
    friend bool operator==(const Magnify&, const Magnify&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Magnify::point), json::field("_1", &Magnify::amount),
                        json::field("_2", &Magnify::phase)};
    }
  };
  // One action is one transition, so a full keystroke takes two: the code with true, then the same
  // code with false. A code above 65535 fails to decode.
  struct Key {
    static constexpr std::string_view caseName = "key";
    std::uint16_t code = 0;  // macOS virtual key code
    bool down = false;
    friend bool operator==(const Key&, const Key&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Key::code), json::field("_1", &Key::down)};
    }
  };
  struct Text {
    static constexpr std::string_view caseName = "text";
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Text::text)}; }
  };
  // Let go of every held key and button.
  struct Release : Bare<Release> {
    static constexpr std::string_view caseName = "release";
  };
  struct TrackOffer {
    static constexpr std::string_view caseName = "trackOffer";
    Uuid region;
    std::string sdp;
    friend bool operator==(const TrackOffer&, const TrackOffer&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &TrackOffer::region), json::field("_1", &TrackOffer::sdp)};
    }
  };
  // Has the same payload as TrackOffer, so only the case name tells the two apart on the wire.
  struct TrackAnswer {
    static constexpr std::string_view caseName = "trackAnswer";
    Uuid region;
    std::string sdp;
    friend bool operator==(const TrackAnswer&, const TrackAnswer&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &TrackAnswer::region), json::field("_1", &TrackAnswer::sdp)};
    }
  };
  struct Launcher {
    static constexpr std::string_view caseName = "launcher";
    LauncherRequest request;
    friend bool operator==(const Launcher&, const Launcher&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Launcher::request)}; }
  };
  // Hides the namespace-level record of the same name inside this struct. The member below
  // therefore needs the fully qualified name; unqualified, it would mean this struct itself.
  struct LauncherReply {
    static constexpr std::string_view caseName = "launcherReply";
    ::brimlock::protocol::LauncherReply reply;
    friend bool operator==(const LauncherReply&, const LauncherReply&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &LauncherReply::reply)}; }
  };
  // DesktopMessage uses this as its default action. A default-constructed DesktopAction would
  // instead hold Down, the first type in Cases.
  struct Heartbeat : Bare<Heartbeat> {
    static constexpr std::string_view caseName = "heartbeat";
  };
  struct Finish : Bare<Finish> {
    static constexpr std::string_view caseName = "finish";
  };
  struct Audio : One<Audio, bool> {
    static constexpr std::string_view caseName = "audio";
  };
  // The phone's receive queue, which paces the encoder.
  struct Report : One<Report, std::int64_t> {
    static constexpr std::string_view caseName = "report";
  };
  // Longest encode delay since the previous report, milliseconds.
  struct HostDelay : One<HostDelay, std::int64_t> {
    static constexpr std::string_view caseName = "hostDelay";
  };
  struct Keyframe : Bare<Keyframe> {
    static constexpr std::string_view caseName = "keyframe";
  };
  // The record stays one level down, as {"quality":{"_0":{...}}}; its fields are not merged into
  // the case object.
  struct Quality {
    static constexpr std::string_view caseName = "quality";
    VideoState state;
    friend bool operator==(const Quality&, const Quality&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Quality::state)}; }
  };
  // A stroke starts holding `button`; its "up" releases it.
  struct Press {
    static constexpr std::string_view caseName = "press";
    Uuid gesture;
    DesktopPoint point;
    MouseButton button = MouseButton::left;
    friend bool operator==(const Press&, const Press&) = default;
    // The first two keys match Down's, and the button follows as "_2".
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Press::gesture), json::field("_1", &Press::point),
                        json::field("_2", &Press::button)};
    }
  };
  struct MaxBitrate : One<MaxBitrate, std::int64_t> {
    static constexpr std::string_view caseName = "maxBitrate";
  };
  struct FitsContent : One<FitsContent, bool> {
    static constexpr std::string_view caseName = "fitsContent";
  };
  struct Link {
    static constexpr std::string_view caseName = "link";
    LinkSample sample;
    friend bool operator==(const Link&, const Link&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Link::sample)}; }
  };
  struct Controller {
    static constexpr std::string_view caseName = "controller";
    ControllerState state;
    friend bool operator==(const Controller&, const Controller&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Controller::state)}; }
  };
  struct MacLocked : One<MacLocked, bool> {
    static constexpr std::string_view caseName = "macLocked";
  };
  struct VideoPaused : One<VideoPaused, bool> {
    static constexpr std::string_view caseName = "videoPaused";
  };
  // True: the phone draws the cursor from "cursor" actions.
  struct LocalCursor : One<LocalCursor, bool> {
    static constexpr std::string_view caseName = "localCursor";
  };
  struct Cursor {
    static constexpr std::string_view caseName = "cursor";
    CursorImage image;
    friend bool operator==(const Cursor&, const Cursor&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Cursor::image)}; }
  };

  using Cases =
      std::variant<Down, Move, Up, Click, Hover, Scroll, ScrollGesture, Magnify, Key, Text, Release, TrackOffer,
                   TrackAnswer, Launcher, LauncherReply, Heartbeat, Finish, Audio, Report, HostDelay, Keyframe, Quality,
                   Press, MaxBitrate, FitsContent, Link, Controller, MacLocked, VideoPaused, LocalCursor, Cursor>;
};

// Deriving from the variant and naming it Cases is what makes json::CaseEnum accept this type. The
// inherited constructors let a case struct convert straight to an action, which the document
// reader relies on too. The order of Cases never reaches the wire, since reading matches names.
struct DesktopAction : DesktopActionCases, DesktopActionCases::Cases {
  using Cases = DesktopActionCases::Cases;
  using Cases::Cases;

  // "move" and "hover": the motion actions, which may travel unordered and
  // unreliably; every other action travels ordered.
  bool isMove() const { return std::holds_alternative<Move>(*this) || std::holds_alternative<Hover>(*this); }

  friend bool operator==(const DesktopAction& a, const DesktopAction& b) {
    // The casts select std::variant's own comparison, which checks the case held and then the
    // payload. Without them, == would pick this function again and recurse without end.
    return static_cast<const Cases&>(a) == static_cast<const Cases&>(b);
  }
};

}  // namespace brimlock::protocol
