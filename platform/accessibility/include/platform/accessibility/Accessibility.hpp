#pragma once
// The Accessibility interface: the elements of other applications (an app's
// element, the system-wide element, and every element reached through their
// attributes), typed attribute values read and set by name, the messaging
// timeout, and observers that report an app's notifications by name.
//
// Errors are the Mac's accessibility error codes; a read that fails gives the
// code, never a default value, so that callers decide what "unreadable" means.
// Observers deliver on the main run loop once their source is attached there.
//
// SimAccessibility (platform/sim) is a view of the virtual Mac's element trees.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/displays/Geometry.hpp"

namespace platform::accessibility {

// One element: an opaque handle that compares equal for the same element.
struct Element {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(const Element&, const Element&) = default;
};

// Positions and sizes in the global display space, as the window server's.
using displays::Point;
using displays::Rect;
using displays::Size;

// A text range (location, length), as text attributes give a selection.
struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// A file or web address, as "AXURL" gives it (the address text, "file:///...").
struct Url {
  std::string text;
  friend bool operator==(const Url&, const Url&) = default;
};

// An attribute's value: Boolean, number, text, element, point, size, list,
// range, rectangle or address.
struct Value;
using Array = std::vector<Value>;
struct Value : std::variant<bool, std::int64_t, double, std::string, Element, Point, Size, Array, Range, Rect, Url> {
  using variant::variant;
  Value(const char* text) : variant(std::string(text)) {}
  Value(int number) : variant(static_cast<std::int64_t>(number)) {}

  template <class T>
  const T* as() const {
    return std::get_if<T>(this);
  }
  friend bool operator==(const Value&, const Value&) = default;
};

// The accessibility error codes the host tells apart.
enum class Error : std::int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidElement = -25202,
  cannotComplete = -25204,  // also: the app did not answer within the messaging timeout
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  apiDisabled = -25211,
  noValue = -25212,
};

// An observer of one application. The callback gets the element that sent the
// notification, the notification's name and the reference given when it was
// added; it runs on the main run loop while the source is attached.
class Observer {
 public:
  using Callback = std::function<void(Element element, const std::string& notification, void* reference)>;
  virtual ~Observer() = default;
  virtual Error addNotification(Element element, std::string_view notification, void* reference) = 0;
  virtual Error removeNotification(Element element, std::string_view notification) = 0;
  // The observer's run-loop source on the main run loop, in the common modes.
  virtual void attachToMainRunLoop() = 0;
  virtual void detachFromMainRunLoop() = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual Element application(int pid) = 0;
  virtual Element systemWide() = 0;
  virtual std::expected<Value, Error> attribute(Element element, std::string_view name) = 0;
  virtual Error setAttribute(Element element, std::string_view name, const Value& value) = 0;
  // How long calls to the element's app wait for its answer (0: the system's default).
  virtual Error setMessagingTimeout(Element element, float seconds) = 0;
  // An observer of the app with this process identifier, or the error.
  virtual std::expected<std::unique_ptr<Observer>, Error> makeObserver(int pid, Observer::Callback callback) = 0;

  // --- elements read in depth (windows, menus, the Dock, the function row)
  // The process identifier of the element's app.
  virtual std::expected<int, Error> pid(Element element) = 0;
  // One request for several attributes: a value or the error for each name,
  // in the order of the names. The call itself may fail as a whole.
  virtual std::expected<std::vector<std::expected<Value, Error>>, Error> attributes(
      Element element, const std::vector<std::string>& names) = 0;
  // A parameterised attribute (such as "AXBoundsForRange" with a Range).
  virtual std::expected<Value, Error> parameterizedAttribute(Element element, std::string_view name,
                                                             const Value& parameter) = 0;
  virtual std::expected<bool, Error> isSettable(Element element, std::string_view name) = 0;
  virtual std::expected<std::vector<std::string>, Error> actionNames(Element element) = 0;
  virtual Error performAction(Element element, std::string_view action) = 0;
};

// The private call that gives the window number of a window's element; it is
// looked up by this name (windowserver::Symbols) and may be missing.
inline constexpr std::string_view windowNumberCallName = "_AXUIElementGetWindow";
using WindowNumberCall = std::function<Error(Element element, std::uint32_t& number)>;

}  // namespace platform::accessibility
