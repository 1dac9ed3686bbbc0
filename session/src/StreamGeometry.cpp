/*
 * Does the arithmetic for placing windows on a display, fitting their picture to a phone screen
 * and panning it there. The functions keep no state; results depend only on the arguments and
 * constants. Sizes that cannot be used give nullopt, false or a plain fallback instead of a
 * division by zero.
 */
#include "session/StreamGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace brimlock::session::StreamGeometry {

namespace {
// Halves away from zero.
double round(double v) {
  return std::round(v);
}
}  // namespace

// display counts y downwards while the two AppKit rectangles count upwards, so only insets are
// carried over, not positions. With a display and frame 1000 high, visible from 80 to 975 and
// reserveBottom 20, top is 25, bottom is 80 and the height left is 895.
Rect usableDisplay(const Rect& display, const Rect& appKitFrame, const Rect& visible, double reserveBottom) {
  const double left = std::max(visible.minX() - appKitFrame.minX(), 0.0);
  const double top = std::max(appKitFrame.maxY() - visible.maxY(), 0.0);  // the menu bar
  const double right = std::max(appKitFrame.maxX() - visible.maxX(), 0.0);
  const double bottom = std::max(visible.minY() - appKitFrame.minY(), reserveBottom);  // a bottom Dock
  return Rect::make(display.minX() + left, display.minY() + top, std::max(display.width() - left - right, 0.0),
                    std::max(display.height() - top - bottom, 0.0));
}

// A size larger than rect starts at rect's own corner, since negative offsets are cut to 0; the
// size itself is not reduced.
Rect centered(Size size, const Rect& rect) {
  return Rect::make(rect.minX() + std::max(round((rect.width() - size.width) * 0.5), 0.0),
                    rect.minY() + std::max(round((rect.height() - size.height) * 0.5), 0.0), size.width, size.height);
}

// Each value may differ by up to 1, so frames that were rounded differently still match.
bool matches(const Rect& a, const Rect& b) {
  return std::fabs(a.minX() - b.minX()) <= 1 && std::fabs(a.minY() - b.minY()) <= 1 &&
         std::fabs(a.width() - b.width()) <= 1 && std::fabs(a.height() - b.height()) <= 1;
}

Rect restored(const Rect& frame, const std::optional<Rect>& previousDisplay, const std::optional<Rect>& current,
              const Rect& fallback) {
  if (previousDisplay && current && current->width() > 0 && current->height() > 0) {
    // Keeps the frame's place relative to its display: if the display's left edge went from 0 to
    // 1440, a frame at 100 goes to 1540.
    const Rect moved =
        Rect::make(frame.minX() + current->minX() - previousDisplay->minX(),
                   frame.minY() + current->minY() - previousDisplay->minY(), frame.width(), frame.height());
    const Point centre{moved.minX() + moved.width() / 2, moved.minY() + moved.height() / 2};
    // The centre decides, so a frame may hang over an edge. If its centre is off the display, it
    // is centred in fallback instead and cut to fit.
    if (current->contains(centre)) return moved;
  }
  const double width = std::min(frame.width(), fallback.width());
  const double height = std::min(frame.height(), fallback.height());
  return Rect::make(fallback.minX() + std::max(round((fallback.width() - width) * 0.5), 0.0),
                    fallback.minY() + std::max(round((fallback.height() - height) * 0.5), 0.0), width, height);
}

std::optional<Size> fitted(Size request, Size required, Size limit) {
  // The negated comparisons also turn away NaN. required may exceed limit by up to 1 to allow for
  // rounding, and the results below are still capped at limit.
  if (!(request.width > 0) || !(request.height > 0) || !(limit.width >= 2) || !(limit.height >= 2) ||
      required.width > limit.width + 1 || required.height > limit.height + 1)
    return std::nullopt;
  // cover is the scale at which request spans required on both axes; room is the largest scale
  // that stays within limit.
  const double cover = std::max(required.width / request.width, required.height / request.height);
  const double room = std::min(limit.width / request.width, limit.height / request.height);
  if (cover < 1 && room > 1)
    return Size{std::min(std::ceil(std::max(request.width, required.width)), limit.width),
                std::min(std::ceil(std::max(request.height, required.height)), limit.height)};
  // Grows only as far as required demands, or shrinks to limit. Request 400x300, required 600x300
  // and limit 1000x1000 give cover 1.5, room 2.5 and the result 600x450.
  const double scale = cover >= 1 ? std::min(cover, room) : room;
  return Size{std::min(std::ceil(std::max(required.width, scale * request.width)), limit.width),
              std::min(std::ceil(std::max(required.height, scale * request.height)), limit.height)};
}

// Portrait and square screens give up height for the grip and dock, with a bottom inset of at
// least 8. Landscape keeps its full height and reserves at least side where the controls are.
Size canvas(Size screen, double top, double leading, double bottom, double trailing, bool controlsLeading) {
  if (screen.height >= screen.width)
    return Size{std::max(screen.width - leading - trailing, 0.0),
                std::max(screen.height - top - std::max(bottom, 8.0) - grip - dock, 0.0)};
  const double controls = controlsLeading ? leading : trailing;
  const double other = controlsLeading ? trailing : leading;
  return Size{std::max(screen.width - other - std::max(controls, side), 0.0), screen.height};
}

std::optional<protocol::PhoneViewport> viewport(Size canvas, double nativeScale, bool moreContent) {
  if (!std::isfinite(canvas.width) || !std::isfinite(canvas.height) || canvas.width < 120 || canvas.height < 120 ||
      !std::isfinite(nativeScale))
    return std::nullopt;
  const double longest = std::max(canvas.width, canvas.height);
  // Caps the longer side at 4096. For a 400x800 canvas at nativeScale 3, moreContent gives e = 1.5
  // and 600x1200; without it e is 1 and the size stays 400x800.
  const double e =
      moreContent ? std::min(4096 / longest, std::max(nativeScale * 0.5, 1.5)) : std::min(4096 / longest, 1.0);
  const protocol::PhoneViewport v{static_cast<std::int64_t>(round(e * canvas.width)),
                                  static_cast<std::int64_t>(round(e * canvas.height))};
  if (!v.valid()) return std::nullopt;
  return v;
}

// Fits logical into view with its proportions kept, then applies zoom: 1600x900 in 800x800 at zoom
// 1 gives 800x450. An empty logical size gives view back.
Size content(Size view, Size logical, double zoom) {
  if (!(logical.width > 0) || !(logical.height > 0)) return view;
  const double f = std::min(view.width / logical.width, view.height / logical.height) * zoom;
  return Size{f * logical.width, f * logical.height};
}

// pan is measured from the centred position, so an axis where the picture fits cannot move. The
// keyboard allows extra upward travel: with view and picture 800 high and a keyboard of 300, lower
// is -300 and y may run from -300 to 0.
Point constrain(Point pan, Size view, Size picture, double keyboard) {
  const double mx = std::max((picture.width - view.width) * 0.5, 0.0);
  const double my = std::max((picture.height - view.height) * 0.5, 0.0);
  const double lower = std::min(std::max(view.height - keyboard, 1.0) - (view.height + picture.height) * 0.5, 0.0);
  return Point{std::min(std::max(pan.x, -mx), mx), std::min(std::max(pan.y, lower), my)};
}

Point reveal(Point pan, Size view, const Rect& picture, double keyboard, const Rect& field,
             const std::optional<Rect>& caret) {
  // field and caret are fractions of the picture. The caret's bottom centre is the target, or the
  // field's bottom left without a caret.
  const double x = caret ? caret->minX() + caret->width() / 2 : field.minX();
  const double y = caret ? caret->maxY() : field.maxY();
  const double tx = picture.minX() + x * picture.width();
  const double ty = picture.minY() + y * picture.height();
  const double wx = std::min(view.width - 44, std::max(tx, 44.0));
  // A target already inside the margins leaves pan alone unless constrain limits it. With a view
  // height of 800 and a keyboard of 300 the lowest allowed y is 456, so a target at 600 moves pan
  // by -144.
  const double wy = std::min(std::max(view.height - keyboard - 44, 88.0), std::max(ty, 44.0));
  return constrain(Point{pan.x + wx - tx, pan.y + wy - ty}, view, picture.size, keyboard);
}

bool tapMatches(const std::optional<protocol::DesktopPoint>& point, double elapsed, const std::optional<Rect>& field,
                Size viewport) {
  if (!(elapsed >= 0 && elapsed < 1.5) || !point || !field || !(viewport.width > 0) || !(viewport.height > 0))
    return false;
  // The 16-unit margin is turned into a fraction, because point and field are fractions too: on a
  // viewport 400 wide it is 0.04 on either side.
  const double gx = 16 / viewport.width, gy = 16 / viewport.height;
  return point->x >= field->minX() - gx && point->x <= field->maxX() + gx && point->y >= field->minY() - gy &&
         point->y <= field->maxY() + gy;
}

// The limits are strict, so a speed of exactly 600 takes the middle gain and 250 the lowest.
double pointerGain(double speed) {
  if (speed > 600) return 2.1275;
  if (speed > 250) return 1.5525;
  return 1.15;
}

}  // namespace brimlock::session::StreamGeometry
