#pragma once
// What is in front on the area of the Mac that the phone sees. The focused
// field and the caret are given in that area's unit space (x and width over
// its width, y and height over its height, from its top-left corner).

#include <optional>
#include <string>
#include <tuple>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct AppContext {
  std::optional<Uuid> app;       // running-app item of the front app
  std::string name;              // the front app's name
  std::optional<Uuid> window;    // window item of the front window
  std::optional<Uuid> previous;  // the app in front before, while it runs
  bool textFocused = false;
  std::optional<Rect> field;  // only while textFocused
  std::optional<Rect> caret;  // only while textFocused

  AppContext() = default;
  // Keeps field and caret only when a text field has the focus.
  AppContext(std::optional<Uuid> app, std::string name, std::optional<Uuid> window, std::optional<Uuid> previous,
             bool textFocused, std::optional<Rect> field, std::optional<Rect> caret);

  friend bool operator==(const AppContext&, const AppContext&) = default;
  static constexpr auto jsonFields() {
    using A = AppContext;
    return std::tuple{json::field("app", &A::app),
                      json::field("name", &A::name),
                      json::field("window", &A::window),
                      json::field("previous", &A::previous),
                      json::field("textFocused", &A::textFocused),
                      json::field("field", &A::field),
                      json::field("caret", &A::caret)};
  }
};

}  // namespace brimlock::protocol
