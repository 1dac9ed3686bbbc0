#pragma once
// The stage's frames (the platform's rectangles) in the shared fitting
// rules' terms and back.

#include <optional>

#include "platform/displays/Geometry.hpp"
#include "protocol/Geometry.hpp"
#include "session/StreamGeometry.hpp"

namespace brimlock::host::stage {

inline protocol::Rect shared(const platform::displays::Rect& r) {
  return protocol::Rect::make(r.x, r.y, r.width, r.height);
}
inline platform::displays::Rect frame(const protocol::Rect& r) {
  return {r.minX(), r.minY(), r.width(), r.height()};
}
inline protocol::Size shared(const platform::displays::Size& s) {
  return {s.width, s.height};
}
inline bool matches(const platform::displays::Rect& a, const platform::displays::Rect& b) {
  return session::StreamGeometry::matches(shared(a), shared(b));
}
inline platform::displays::Rect centered(const platform::displays::Size& size, const platform::displays::Rect& in) {
  return frame(session::StreamGeometry::centered(shared(size), shared(in)));
}
inline std::optional<platform::displays::Size> fitted(protocol::Size request, const platform::displays::Size& required,
                                                      const platform::displays::Size& limit) {
  auto f = session::StreamGeometry::fitted(request, shared(required), shared(limit));
  if (!f) return std::nullopt;
  return platform::displays::Size{f->width, f->height};
}
// Half-open, as a point on the right or bottom edge lies on the next display.
inline bool contains(const platform::displays::Rect& r, platform::displays::Point p) {
  return p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}
inline platform::displays::Point centre(const platform::displays::Rect& r) {
  return {r.x + r.width / 2, r.y + r.height / 2};
}

}  // namespace brimlock::host::stage
