/*
 * Calls from the host become plain records that a test can read back. Events start in one private
 * maker, are filled in by the method for their kind and are recorded only when posted, which is
 * also when a pointer move takes effect. A warp moves the same pointer at once, and an empty event
 * reports it. Selecting an input source stores its ID before telling observers, and lookups search
 * the source list afresh. Writing to the state structs directly skips the counters and the change
 * notice, which the methods keep up.
 */
#pragma once
// The virtual Mac's input side: the events the host posted (in order), the
// key-repeat settings and the cursor shown, its keyboard input sources and
// its Dock. Each stand-in is a view of state kept in the Mac.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/dock/Dock.hpp"
#include "platform/events/Events.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

// The virtual Mac's I-beam: a 9 x 18 point bar, 1 pixel a point.
inline events::Cursor iBeamPicture() {
  // The hot spot (4, 9) lies on the lit column, halfway down the 18 rows.
  events::Cursor c{.pixelWidth = 9, .pixelHeight = 18, .rgba = {}, .width = 9, .height = 18, .hotX = 4, .hotY = 9};
  c.rgba.assign(9 * 18 * 4, 0);
  // Lights column 4 and the top and bottom rows with all four bytes at 255, opaque white; the rest
  // stays at 0, transparent. Pixel x = 4, y = 1 starts at byte (1 * 9 + 4) * 4 = 52.
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 9; ++x)
      if (x == 4 || y == 0 || y == 17)
        for (int k = 0; k < 4; ++k) c.rgba[(y * 9 + x) * 4 + k] = 255;
  return c;
}

struct EventsState {
  std::vector<events::Event> posted;  // at the HID tap, in order
  events::RepeatTiming keyRepeat{0.225, 0.03};
  std::optional<events::Cursor> cursor;
  std::optional<events::Cursor> iBeam = iBeamPicture();  // the system's I-beam
  bool sourceFails = false;                              // makeSource gives none
  bool creationFails = false;                            // every event creation gives none
  events::Location pointer{};  // where the pointer is: a null event's location; warps and posted moves move it
  // The pointer and the local input.
  Duration lastInput{};         // the user's last own input, on the Mac's clock
  bool mouseAssociated = true;  // the mouse moves the pointer
  int associations = 0;         // associateMouseAndCursor(true) calls
  std::vector<events::Location> warps;
};

class SimEvents final : public events::Events {
 public:
  explicit SimEvents(Mac& mac) : mac_(mac), state_(mac.state<EventsState>()) {}
  std::optional<events::EventSource> makeSource(int stateID) override {
    if (state_.sourceFails) return std::nullopt;
    return events::EventSource{stateID};
  }
  std::optional<events::Event> mouseEvent(const std::optional<events::EventSource>& source, std::uint32_t type,
                                          events::Location location, int button) override {
    auto e = make(source, type);
    // The comma puts both assignments under the one if, so a failed creation is passed on as no
    // event and never written to. The other creation methods rely on the same form.
    if (e) e->location = location, e->mouseButton = button;
    return e;
  }
  std::optional<events::Event> keyboardEvent(const std::optional<events::EventSource>& source, std::uint16_t keyCode,
                                             bool down) override {
    auto e = make(source, down ? events::type::keyDown : events::type::keyUp);
    if (e) e->keyCode = keyCode, e->keyDown = down;
    return e;
  }
  std::optional<events::Event> scrollWheelEvent(const std::optional<events::EventSource>& source,
                                                events::ScrollUnit unit, int wheelCount, std::int32_t wheel1,
                                                std::int32_t wheel2) override {
    auto e = make(source, events::type::scrollWheel);
    if (e) e->scrollUnit = unit, e->wheelCount = wheelCount, e->wheel1 = wheel1, e->wheel2 = wheel2;
    return e;
  }
  std::optional<events::Event> emptyEvent(const std::optional<events::EventSource>& source) override {
    auto e = make(source, events::type::null);
    // After a warp to (10, 20), an empty event reports (10, 20), which is how a caller can ask
    // where the pointer is.
    if (e) e->location = state_.pointer;
    return e;
  }
  void postAtHIDTap(const events::Event& event) override {
    state_.posted.push_back(event);
    // Clicks, keys and scrolls are recorded but leave the pointer alone, even when their location
    // differs from it.
    if (moves(event.type)) state_.pointer = event.location;
  }
  events::RepeatTiming keyRepeat() const override { return state_.keyRepeat; }
  std::optional<events::Cursor> currentCursor() const override { return state_.cursor; }
  std::optional<events::Cursor> iBeamCursor() const override { return state_.iBeam; }
  void associateMouseAndCursor(bool connected) override {
    state_.mouseAssociated = connected;
    // Counts each call with true, including one made while the mouse is already associated;
    // disconnecting is not counted.
    if (connected) ++state_.associations;
  }
  void warpCursor(events::Location location) override {
    state_.warps.push_back(location);
    state_.pointer = location;
  }
  double secondsSinceLastEvent(int, std::uint32_t) const override {
    // Both arguments are ignored, so every source state and event type gets the same answer: at 5
    // s on the Mac's clock with the last input at 3.5 s, it is 1.5. Posting an event does not
    // touch lastInput, so the host's own events do not pass for the user's.
    return std::chrono::duration<double>(mac_.now() - state_.lastInput).count();
  }

 private:
  static bool moves(std::uint32_t type) {
    using namespace events::type;
    // Drags count as moves because the pointer travels while a button is held.
    return type == mouseMoved || type == leftMouseDragged || type == rightMouseDragged || type == otherMouseDragged;
  }
  std::optional<events::Event> make(const std::optional<events::EventSource>& source, std::uint32_t type) const {
    if (state_.creationFails) return std::nullopt;
    events::Event e;
    // An absent source is copied as it is, so an event can be made without one.
    e.source = source;
    e.type = type;
    return e;
  }
  Mac& mac_;
  EventsState& state_;
};

struct InputSource {
  std::string id;
  std::optional<std::string> type;  // absent: the source has no type property
  bool asciiCapableLayout = false;
  bool enabled = true;
};

struct InputSourcesState {
  std::vector<InputSource> sources{
      {"com.apple.keylayout.ABC", std::string(inputsources::keyboardLayout), true, true},
      {"com.apple.inputmethod.SCIM.ITABC", std::string(inputsources::keyboardInputMethod), false, true}};
  std::optional<std::string> selected = std::string("com.apple.keylayout.ABC");
  int selections = 0;  // select calls
  HandlerList<> changed;
};

class SimInputSources final : public inputsources::InputSources {
 public:
  explicit SimInputSources(Mac& mac) : state_(mac.state<InputSourcesState>()) {}
  std::optional<inputsources::SourceInfo> current() const override {
    // Gives no source both when nothing is selected and when the selected ID is not in the list.
    const auto* s = find(state_.selected);
    if (!s) return std::nullopt;
    // An empty ID is reported as a missing one, while the type is passed on unchanged.
    return inputsources::SourceInfo{s->id.empty() ? std::nullopt : std::optional(s->id), s->type};
  }
  std::optional<std::string> currentASCIICapableLayout() const override {
    // The first match in list order wins, whatever is selected: with the initial list this is the
    // ABC layout even while the input method is current.
    for (const auto& s : state_.sources)
      if (s.asciiCapableLayout && s.enabled) return s.id;
    return std::nullopt;
  }
  std::vector<std::string> enabledSources(std::string_view id) const override {
    std::vector<std::string> found;
    for (const auto& s : state_.sources)
      if (s.enabled && s.id == id) found.push_back(s.id);
    return found;
  }
  // Selecting, by the host or by the user, posts the change notice.
  void select(std::string_view id) override {
    ++state_.selections;
    // Stored without a check against the list, so an unknown ID makes current() answer none. It
    // must come before the notice, so that a handler calling current() sees the new source.
    // Selecting the same source again notifies too.
    state_.selected = std::string(id);
    state_.changed.notify();
  }
  Subscription observeSelectedChanged(std::function<void()> handler) override {
    return state_.changed.add(std::move(handler));
  }

 private:
  const InputSource* find(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    auto it = std::find_if(state_.sources.begin(), state_.sources.end(), [&](const auto& s) { return s.id == *id; });
    // Points into the sources vector, so the result must not be kept across a change to that list.
    return it == state_.sources.end() ? nullptr : &*it;
  }
  InputSourcesState& state_;
};

struct DockState {
  std::int32_t orientation = dock::bottom;
  std::int32_t pinning = 0;
  bool autoHide = false;
  int changes = 0;  // set calls
};

class SimDock final : public dock::Dock {
 public:
  explicit SimDock(Mac& mac) : state_(mac.state<DockState>()) {}
  void orientationAndPinning(std::int32_t& orientation, std::int32_t& pinning) const override {
    orientation = state_.orientation;
    pinning = state_.pinning;
  }
  void setOrientationAndPinning(std::int32_t orientation, std::int32_t pinning) override {
    // Counts calls rather than differences: setting the values already in force still adds one.
    ++state_.changes;
    state_.orientation = orientation;
    state_.pinning = pinning;
  }
  bool autoHide() const override { return state_.autoHide; }
  void setAutoHide(bool on) override {
    ++state_.changes;
    state_.autoHide = on;
  }

 private:
  DockState& state_;
};

}  // namespace platform::sim
