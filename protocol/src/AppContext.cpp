#include "protocol/AppContext.hpp"

namespace brimlock::protocol {

AppContext::AppContext(std::optional<Uuid> app_, std::string name_, std::optional<Uuid> window_,
                       std::optional<Uuid> previous_, bool textFocused_, std::optional<Rect> field_,
                       std::optional<Rect> caret_)
    : app(app_),
      name(std::move(name_)),
      window(window_),
      previous(previous_),
      textFocused(textFocused_),
      field(textFocused_ ? field_ : std::nullopt),
      caret(textFocused_ ? caret_ : std::nullopt) {}

}  // namespace brimlock::protocol
