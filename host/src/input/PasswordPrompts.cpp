#include "host/input/PasswordPrompts.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "host/input/RemoteUnlock.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;

namespace {

constexpr std::array<std::string_view, 3> promptIdentifiers = {
    "authentication_ui", "com.apple.LocalAuthentication.PasscodeDialog", "AutoFillAuthenticationSheet"};
constexpr std::array<std::string_view, 2> lockBadges = {"touchid", "lock.fill"};
constexpr std::string_view passwordsApp = "com.apple.Passwords";
constexpr std::string_view secureField = "AXSecureTextField";

template <std::size_t N>
bool oneOf(const std::string& value, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool hasRole(const AXUIElement& e, std::string_view role) {
  return e.string("AXRole") == role;
}
bool isSecureField(const AXUIElement& e) {
  return e.string("AXSubrole") == secureField;
}
bool isBadge(const AXUIElement& e) {
  return oneOf(e.string("AXIdentifier"), lockBadges);
}
bool isFocused(const AXUIElement& e) {
  auto value = e.accessibility().attribute(e.element(), "AXFocused");
  const auto* focused = value ? value->as<bool>() : nullptr;
  return focused && *focused;
}

// The prompt window `window` holds, if any.
std::optional<AXUIElement> promptIn(const AXUIElement& window) {
  const auto children = window.elements("AXChildren");
  std::vector<AXUIElement> candidates{window};
  candidates.insert(candidates.end(), children.begin(), children.end());
  for (const auto& candidate : candidates)
    if (oneOf(candidate.string("AXIdentifier"), promptIdentifiers))
      return hasRole(candidate, "AXSheet") ? candidate : window;
  // A sheet inside a sheet, with a lock badge at most three levels below it.
  for (const auto& sheet : children) {
    if (!hasRole(sheet, "AXSheet")) continue;
    for (const auto& inner : sheet.elements("AXChildren")) {
      if (!hasRole(inner, "AXSheet")) continue;
      const auto below = descendants(inner, 3);
      if (std::any_of(below.begin(), below.end(), isBadge)) return inner;
    }
  }
  return std::nullopt;
}

// The Passwords app's lock screen: an element whose children hold a lock badge and a password field.
std::optional<AXUIElement> passwordsLockScreen(const std::vector<AXUIElement>& windows) {
  for (const auto& window : windows)
    for (const auto& element : descendants(window, 2)) {
      const auto children = element.elements("AXChildren");
      if (std::any_of(children.begin(), children.end(), isBadge) &&
          std::any_of(children.begin(), children.end(), isSecureField))
        return element;
    }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t start = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (start < end) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

void pressReturn(platform::events::Events& events) {
  const auto source = events.makeSource(platform::events::hidSystemState);
  for (bool down : {true, false})
    if (auto event = events.keyboardEvent(source, 36, down)) events.postAtHIDTap(*event);
}

}  // namespace

std::optional<std::vector<AXUIElement>> passwordPromptElements(HostPlatform& platform) {
  auto front = platform.workspace.frontmostApplication();
  if (!front || front->processIdentifier() == platform.system.processIdentifier()) return std::nullopt;
  return passwordPromptElements(platform.accessibility, front->processIdentifier(), front->bundleIdentifier());
}

std::optional<std::vector<AXUIElement>> passwordPromptElements(ax::Accessibility& access, int pid,
                                                               const std::optional<std::string>& bundleID) {
  const AXUIElement app(access, access.application(pid));
  access.setMessagingTimeout(app.element(), 0.2f);
  const auto windows = app.elements("AXWindows");
  for (const auto& window : windows)
    if (auto prompt = promptIn(window)) return descendants(*prompt, 4);
  if (bundleID == passwordsApp)
    if (auto prompt = passwordsLockScreen(windows)) return descendants(*prompt, 4);
  return std::nullopt;
}

std::string passwordPromptText(const std::vector<AXUIElement>& elements) {
  std::string text;
  int lines = 0;
  for (const auto& element : elements) {
    if (lines == 2) break;
    if (!hasRole(element, "AXStaticText")) continue;
    const auto value = element.string("AXValue");
    const auto line = trimmed(value);
    if (line.empty()) continue;
    if (lines++ > 0) text += '\n';
    text += line;
  }
  return text;
}

QCoro::Task<bool> fillPasswordField(HostPlatform& platform, protocol::SecretString password,
                                    platform::CancelToken token) {
  auto elements = passwordPromptElements(platform);
  if (!elements) co_return false;
  const auto buttons =
      std::count_if(elements->begin(), elements->end(), [](const AXUIElement& e) { return hasRole(e, "AXButton"); });
  const auto field = std::find_if(elements->begin(), elements->end(), isSecureField);
  if (buttons >= 2 && field == elements->end()) pressReturn(platform.events);
  if (auto front = platform.workspace.frontmostApplication();
      front && front->bundleIdentifier() == passwordsApp && field != elements->end())
    platform.accessibility.setAttribute(field->element(), "AXFocused", true);

  for (int check = 0; check < 40; ++check) {
    if (auto now = passwordPromptElements(platform)) {
      auto focused =
          std::find_if(now->begin(), now->end(), [](const AXUIElement& e) { return isSecureField(e) && isFocused(e); });
      if (focused != now->end()) {
        typePassword(platform.events, password);
        co_return true;
      }
    }
    co_await platform.runtime.sleep(std::chrono::milliseconds(50), token);  // cut short: the next check
  }
  co_return false;
}

}  // namespace brimlock::host
