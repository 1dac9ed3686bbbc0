#pragma once
// Synthetic input events: created from an event source (or without one),
// given fields by number, a location and flags, and posted at the HID event
// tap. Also the system's key-repeat timing and the cursor it shows now.
//
// Events are plain values here; the fields are the numbered event fields of
// the Mac (click state 1, autorepeat 8, continuous scroll 88, scroll phase 99,
// momentum phase 123, and the gesture fields 55, 110, 113, 116, 119, 132).
//
// SimEvents (platform/sim) records every posted event in the virtual Mac.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::events {

using Flags = std::uint64_t;

namespace flag {
inline constexpr Flags shift = 0x20000;
inline constexpr Flags control = 0x40000;
inline constexpr Flags alternate = 0x80000;
inline constexpr Flags command = 0x100000;
}  // namespace flag

// Event types, as the Mac numbers them.
namespace type {
inline constexpr std::uint32_t null = 0;
inline constexpr std::uint32_t leftMouseDown = 1;
inline constexpr std::uint32_t leftMouseUp = 2;
inline constexpr std::uint32_t rightMouseDown = 3;
inline constexpr std::uint32_t rightMouseUp = 4;
inline constexpr std::uint32_t mouseMoved = 5;
inline constexpr std::uint32_t leftMouseDragged = 6;
inline constexpr std::uint32_t rightMouseDragged = 7;
inline constexpr std::uint32_t keyDown = 10;
inline constexpr std::uint32_t keyUp = 11;
inline constexpr std::uint32_t flagsChanged = 12;  // a keyboard event given this type and its flags
inline constexpr std::uint32_t scrollWheel = 22;
inline constexpr std::uint32_t otherMouseDown = 25;
inline constexpr std::uint32_t otherMouseUp = 26;
inline constexpr std::uint32_t otherMouseDragged = 27;
// Any input event type, for the seconds since the last local input.
inline constexpr std::uint32_t anyInput = 0xFFFFFFFF;
}  // namespace type

// Event field numbers the host writes.
namespace field {
inline constexpr std::uint32_t mouseClickState = 1;
inline constexpr std::uint32_t keyboardAutorepeat = 8;
inline constexpr std::uint32_t eventType = 55;
inline constexpr std::uint32_t scrollIsContinuous = 88;
inline constexpr std::uint32_t scrollPhase = 99;
inline constexpr std::uint32_t gestureKind = 110;
inline constexpr std::uint32_t magnification = 113;
inline constexpr std::uint32_t gestureScrollX = 116;
inline constexpr std::uint32_t gestureScrollY = 119;
inline constexpr std::uint32_t momentumPhase = 123;
inline constexpr std::uint32_t gesturePhase = 132;
}  // namespace field

// The state identifier of a source with a keyboard and mouse state of its own.
inline constexpr int privateState = -1;
// The state identifier of a source that shares the hardware's (HID system) state.
inline constexpr int hidSystemState = 1;

struct Location {
  double x = 0;
  double y = 0;
  friend bool operator==(const Location&, const Location&) = default;
};

struct EventSource {
  int stateID = 0;
  friend bool operator==(const EventSource&, const EventSource&) = default;
};

enum class ScrollUnit { pixel, line };

struct Event {
  std::optional<EventSource> source;  // absent for a source-less event
  std::uint32_t type = type::null;
  Location location;
  Flags flags = 0;
  int mouseButton = 0;        // mouse events
  std::uint16_t keyCode = 0;  // keyboard events
  bool keyDown = false;       // keyboard events
  std::u16string unicode;     // keyboard events: the typed string, if set
  ScrollUnit scrollUnit = ScrollUnit::pixel;
  int wheelCount = 0;       // scroll-wheel events
  std::int32_t wheel1 = 0;  // vertical
  std::int32_t wheel2 = 0;  // horizontal
  std::map<std::uint32_t, std::int64_t> integers;
  std::map<std::uint32_t, double> doubles;

  void setInteger(std::uint32_t f, std::int64_t v) { integers[f] = v; }
  void setDouble(std::uint32_t f, double v) { doubles[f] = v; }
  // A field never set reads 0.
  std::int64_t integer(std::uint32_t f) const {
    auto it = integers.find(f);
    return it == integers.end() ? 0 : it->second;
  }
  double real(std::uint32_t f) const {
    auto it = doubles.find(f);
    return it == doubles.end() ? 0 : it->second;
  }
  friend bool operator==(const Event&, const Event&) = default;
};

// The cursor the system shows: its picture as premultiplied RGBA pixels, its
// size in points (the pixels cover that size, at any density) and its hot
// spot in points from the top left.
struct Cursor {
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::vector<std::uint8_t> rgba;  // pixelWidth x pixelHeight x 4, rows top down
  double width = 0;
  double height = 0;
  double hotX = 0;
  double hotY = 0;
};

// Two cursors show the same picture (same size and pixels).
inline bool samePicture(const Cursor& a, const Cursor& b) {
  return a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight && a.width == b.width && a.height == b.height &&
         a.rgba == b.rgba;
}

struct RepeatTiming {
  double delay = 0;     // seconds before the first repeat
  double interval = 0;  // seconds between repeats
};

class Events {
 public:
  virtual ~Events() = default;
  // Each creation gives none when the system makes no event (or source).
  virtual std::optional<EventSource> makeSource(int stateID) = 0;
  virtual std::optional<Event> mouseEvent(const std::optional<EventSource>& source, std::uint32_t type,
                                          Location location, int button) = 0;
  virtual std::optional<Event> keyboardEvent(const std::optional<EventSource>& source, std::uint16_t keyCode,
                                             bool down) = 0;
  virtual std::optional<Event> scrollWheelEvent(const std::optional<EventSource>& source, ScrollUnit unit,
                                                int wheelCount, std::int32_t wheel1, std::int32_t wheel2) = 0;
  virtual std::optional<Event> emptyEvent(const std::optional<EventSource>& source) = 0;
  virtual void postAtHIDTap(const Event& event) = 0;

  // The user's key-repeat settings, in seconds.
  virtual RepeatTiming keyRepeat() const = 0;
  // The cursor shown now, whichever application set it; none when there is none.
  virtual std::optional<Cursor> currentCursor() const = 0;
  // The system's I-beam cursor (the text cursor), for telling it from the
  // cursor shown now; none when the system has no picture of it.
  virtual std::optional<Cursor> iBeamCursor() const = 0;

  // The local pointer and input: reconnecting (true) or disconnecting the
  // mouse from the pointer, moving the pointer without an event, and the
  // seconds since the last input event of `eventType` in the state `stateID`
  // (hidSystemState with type::anyInput: the user's own keyboard, mouse or trackpad).
  virtual void associateMouseAndCursor(bool connected) = 0;
  virtual void warpCursor(Location location) = 0;
  virtual double secondsSinceLastEvent(int stateID, std::uint32_t eventType) const = 0;
};

}  // namespace platform::events
