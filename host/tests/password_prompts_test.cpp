// Password prompts on the virtual Mac: which accessibility trees hold a
// prompt (one fixture per rule), what the phone is told of it, and how its
// password field is focused and filled, in virtual time.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostWorld.hpp"
#include "Running.hpp"
#include "host/input/PasswordPrompts.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::SecretString;
using testing::HostWorld;
using testing::startTask;
namespace ax = platform::accessibility;
using Attributes = std::map<std::string, ax::Value, std::less<>>;

constexpr int appPid = 70;

struct PromptWorld : HostWorld {
  explicit PromptWorld(std::string bundle = "com.example.Installer") {
    mac.launch({.pid = appPid, .bundleIdentifier = std::move(bundle), .name = "App"});
    mac.frontmostPid = appPid;
    window = tree().add(tree().app(appPid), {{"AXRole", "AXWindow"}});
  }
  platform::sim::AccessibilityState& tree() { return mac.state<platform::sim::AccessibilityState>(); }
  ax::Element add(ax::Element parent, Attributes attributes) { return tree().add(parent, std::move(attributes)); }
  ax::Element text(ax::Element parent, std::string value) {
    return add(parent, {{"AXRole", "AXStaticText"}, {"AXValue", ax::Value(std::move(value))}});
  }
  std::optional<std::string> prompt() {
    auto elements = passwordPromptElements(platform);
    if (!elements) return std::nullopt;
    return passwordPromptText(*elements);
  }
  ax::Element window;
};

Attributes role(const char* r, const char* identifier = nullptr) {
  Attributes a{{"AXRole", r}};
  if (identifier) a.emplace("AXIdentifier", identifier);
  return a;
}

TEST(PasswordPrompts, FindsThePromptByEachRule) {
  struct Case {
    const char* name;
    std::string bundle;
    std::function<void(PromptWorld&)> build;
    std::optional<std::string> text;  // the prompt's description; none: no prompt
  };
  const Case cases[] = {
      {"an authentication sheet in the window is the prompt", "com.example.Installer",
       [](PromptWorld& w) {
         w.text(w.window, "window text");
         auto sheet = w.add(w.window, role("AXSheet", "authentication_ui"));
         w.text(sheet, "sheet text");
       },
       "sheet text"},
      {"a window with a prompt identifier is the prompt", "com.example.Installer",
       [](PromptWorld& w) {
         w.tree().node(w.window)->attributes.emplace("AXIdentifier", "com.apple.LocalAuthentication.PasscodeDialog");
         w.text(w.window, "window text");
       },
       "window text"},
      {"a group with a prompt identifier makes the window the prompt", "com.example.Installer",
       [](PromptWorld& w) {
         w.text(w.window, "window text");
         auto group = w.add(w.window, role("AXGroup", "AutoFillAuthenticationSheet"));
         w.text(group, "group text");
       },
       "window text\ngroup text"},
      {"an identifier deeper than the window's children marks nothing", "com.example.Installer",
       [](PromptWorld& w) {
         auto group = w.add(w.window, role("AXGroup"));
         w.add(group, role("AXSheet", "authentication_ui"));
       },
       std::nullopt},
      {"a sheet in a sheet with touchid three levels below", "com.example.Installer",
       [](PromptWorld& w) {
         auto outer = w.add(w.window, role("AXSheet"));
         w.text(outer, "outer text");
         auto inner = w.add(outer, role("AXSheet"));
         w.text(inner, "inner text");
         auto a = w.add(inner, role("AXGroup"));
         auto b = w.add(a, role("AXGroup"));
         w.add(b, role("AXImage", "touchid"));
       },
       "inner text"},
      {"lock.fill four levels below the inner sheet is too deep", "com.example.Installer",
       [](PromptWorld& w) {
         auto inner = w.add(w.add(w.window, role("AXSheet")), role("AXSheet"));
         auto deep = w.add(w.add(w.add(inner, role("AXGroup")), role("AXGroup")), role("AXGroup"));
         w.add(deep, role("AXImage", "lock.fill"));
       },
       std::nullopt},
      {"a badge inside a web area is never found", "com.example.Installer",
       [](PromptWorld& w) {
         auto inner = w.add(w.add(w.window, role("AXSheet")), role("AXSheet"));
         w.add(w.add(inner, role("AXWebArea")), role("AXImage", "touchid"));
       },
       std::nullopt},
      {"the Passwords app's lock screen", "com.apple.Passwords",
       [](PromptWorld& w) {
         auto group = w.add(w.add(w.window, role("AXGroup")), role("AXGroup"));
         w.text(group, "Passwords is locked");
         w.add(group, role("AXImage", "lock.fill"));
         w.add(group, {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}});
       },
       "Passwords is locked"},
      {"the same tree in another app is no prompt", "com.example.Notes",
       [](PromptWorld& w) {
         auto group = w.add(w.window, role("AXGroup"));
         w.add(group, role("AXImage", "lock.fill"));
         w.add(group, {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}});
       },
       std::nullopt},
      {"an app that does not answer shows none", "com.example.Installer",
       [](PromptWorld& w) {
         w.add(w.window, role("AXSheet", "authentication_ui"));
         w.tree().unresponsive.insert(appPid);
       },
       std::nullopt},
      {"the host itself in front shows none", "com.example.Installer",
       [](PromptWorld& w) {
         w.add(w.window, role("AXSheet", "authentication_ui"));
         w.mac.frontmostPid = w.mac.ownPid;
         w.tree().app(w.mac.ownPid);
       },
       std::nullopt},
      {"no app in front shows none", "com.example.Installer",
       [](PromptWorld& w) {
         w.add(w.window, role("AXSheet", "authentication_ui"));
         w.mac.frontmostPid.reset();
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptWorld world(c.bundle);
    c.build(world);
    EXPECT_EQ(world.prompt(), c.text);
  }
}

TEST(PasswordPrompts, ReadsTheAppWithAShortMessagingTimeout) {
  PromptWorld world;
  world.prompt();
  EXPECT_EQ(world.tree().timeouts[world.tree().app(appPid).id], 0.2f);
}

TEST(PasswordPrompts, DescribesThePromptInAtMostTwoTrimmedLines) {
  PromptWorld world;
  auto sheet = world.add(world.window, role("AXSheet", "authentication_ui"));
  world.text(sheet, "  \u3000Installer wants to make changes\n ");
  world.text(sheet, "");
  world.add(sheet, {{"AXRole", "AXStaticText"}, {"AXValue", 42}});
  world.add(sheet, {{"AXRole", "AXTextField"}, {"AXValue", "not a static text"}});
  auto web = world.add(sheet, role("AXWebArea"));
  world.text(web, "inside a web area");
  world.text(sheet, "Enter your password to allow this.");
  world.text(sheet, "a third line");
  EXPECT_EQ(world.prompt(), "Installer wants to make changes\nEnter your password to allow this.");
}

TEST(FillPasswordField, PressesReturnFirstOnlyForTwoButtonsAndNoField) {
  struct Case {
    const char* name;
    int buttons;
    bool field;
    bool returnFirst;
  };
  const Case cases[] = {
      {"two buttons, no field", 2, false, true},
      {"two buttons and a field", 2, true, false},
      {"one button, no field", 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptWorld world;
    auto sheet = world.add(world.window, role("AXSheet", "authentication_ui"));
    for (int i = 0; i < c.buttons; ++i) world.add(sheet, role("AXButton"));
    if (c.field) world.add(sheet, {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}});
    const auto start = world.rt.now();
    auto answer = startTask<bool>(world.rt, [&] { return fillPasswordField(world.platform, SecretString("pw")); });
    world.rt.runUntilIdle();
    EXPECT_EQ(*answer, std::optional<bool>(false)) << "no field took focus";
    EXPECT_EQ(world.rt.now() - start, 40 * 50ms) << "after 40 checks and pauses";
    const auto& posted = world.mac.state<platform::sim::EventsState>().posted;
    ASSERT_EQ(posted.size(), c.returnFirst ? 2u : 0u) << "nothing typed";
    for (const auto& e : posted) EXPECT_EQ(e.keyCode, 36);
  }
}

TEST(FillPasswordField, TypesIntoTheFocusedFieldAndFocusesOnlyInPasswords) {
  struct Case {
    const char* name;
    std::string bundle;
    bool focusedAlready;
    bool typed;
  };
  const Case cases[] = {
      {"a focused field in a sheet", "com.example.Installer", true, true},
      {"the Passwords app's field is focused here", "com.apple.Passwords", false, true},
      {"elsewhere an unfocused field stays so", "com.example.Installer", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptWorld world(c.bundle);
    ax::Element parent;
    if (c.bundle == "com.apple.Passwords") {
      parent = world.add(world.add(world.window, role("AXGroup")), role("AXGroup"));
      world.add(parent, role("AXImage", "touchid"));
    } else {
      parent = world.add(world.window, role("AXSheet", "authentication_ui"));
    }
    // Two password fields: the first never focused, the second as the case says.
    auto first =
        world.add(parent, {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}, {"AXFocused", false}});
    auto second = world.add(
        parent, {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}, {"AXFocused", c.focusedAlready}});
    for (auto field : {first, second}) world.tree().node(field)->settable.insert("AXFocused");
    auto answer = startTask<bool>(world.rt, [&] { return fillPasswordField(world.platform, SecretString("pw")); });
    world.rt.runUntilIdle();
    EXPECT_EQ(*answer, std::optional<bool>(c.typed));
    EXPECT_EQ(world.mac.state<platform::sim::EventsState>().posted.size(), c.typed ? 6u : 0u)
        << "p, w and Return when typed";
    const bool focusedHere = c.bundle == "com.apple.Passwords";
    EXPECT_EQ(world.tree().sets.size(), focusedHere ? 1u : 0u);
  }
}

TEST(FillPasswordField, AnswersFalseAtOnceWithoutAPrompt) {
  PromptWorld world;
  const auto start = world.rt.now();
  auto answer = startTask<bool>(world.rt, [&] { return fillPasswordField(world.platform, SecretString("pw")); });
  world.rt.runUntilIdle();
  EXPECT_EQ(*answer, std::optional<bool>(false));
  EXPECT_EQ(world.rt.now(), start);
  EXPECT_TRUE(world.mac.state<platform::sim::EventsState>().posted.empty());
}

}  // namespace
}  // namespace brimlock::host
