#pragma once
// Fitting windows and views into displays, shared by the host and the phone:
// pure functions in points. Rectangles are in the host's global display
// coordinates (origin at the top-left of the main display, y downwards)
// unless a function says otherwise; "round" is to the nearest integer with
// halves away from zero, "ceil" up to the next whole point.
//
// The host's phone stage uses usableDisplay, centered, matches, restored and
// fitted; the rest serve the phone's own view.

#include <optional>

#include "protocol/DesktopPoint.hpp"
#include "protocol/Geometry.hpp"
#include "protocol/PhoneViewport.hpp"

namespace brimlock::session::StreamGeometry {

using protocol::Point;
using protocol::Rect;
using protocol::Size;

inline constexpr double grip = 16;
inline constexpr double dock = 48;
inline constexpr double side = 60;
inline constexpr double firstStop = 288;

// --- the host's side

// The part of a display that windows may use: `display` its bounds, `appKitFrame`
// and `visible` the same screen's frames with the origin at the bottom-left;
// at least `reserveBottom` is kept free at the bottom.
Rect usableDisplay(const Rect& display, const Rect& appKitFrame, const Rect& visible, double reserveBottom);
// `size` centred in `rect`; a size larger than the rectangle keeps its top-left corner.
Rect centered(Size size, const Rect& rect);
// Origin and size each within 1 point.
bool matches(const Rect& a, const Rect& b);
// Where to put a frame back: moved with its home display when that display
// is still there and holds its centre, else limited to and centred on `fallback`.
Rect restored(const Rect& frame, const std::optional<Rect>& previousDisplay, const std::optional<Rect>& current,
              const Rect& fallback);
// The size of the requested proportions, at least `required`, never above
// `limit`; none when the request is empty, the limit tiny or the required
// size does not fit.
std::optional<Size> fitted(Size request, Size required, Size limit);

// --- the phone's side

// The area the phone's screen leaves for the stream.
Size canvas(Size screen, double top, double leading, double bottom, double trailing, bool controlsLeading);
// The viewport to ask the host for; none unless both sides lie in 120...4096.
std::optional<protocol::PhoneViewport> viewport(Size canvas, double nativeScale, bool moreContent);
// The picture's size in the view at a zoom.
Size content(Size view, Size logical, double zoom);
// A pan kept within the picture and above the keyboard.
Point constrain(Point pan, Size view, Size picture, double keyboard);
// The pan that shows a text field's caret (or the field) above the keyboard.
Point reveal(Point pan, Size view, const Rect& picture, double keyboard, const Rect& field,
             const std::optional<Rect>& caret);
// A tap within 1.5 s on (or 16 points around) the focused field.
bool tapMatches(const std::optional<protocol::DesktopPoint>& point, double elapsed, const std::optional<Rect>& field,
                Size viewport);
// The pointer's acceleration at a speed in points per second.
double pointerGain(double speed);

}  // namespace brimlock::session::StreamGeometry
