/*
 * Builds a simulated function row and reads it with the real reader and symbol classes. The
 * constructor fills the simulated text tables and writes a symbol index to a cache directory
 * before it makes the reader, so the index is found ready. A test then creates elements, hangs
 * them below a top-level one and publishes the top-level ones with row(). The simulated parts all
 * share one Mac, so a change to the tree is what the reader sees.
 */
#pragma once
// A function row on the virtual Mac and a Touch Bar reader over it, with a
// cached symbol index so that no child runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/touchbar/TouchBarReader.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimSystem.hpp"
#include "platform/sim/SimTouchBar.hpp"
#include "platform/system/ManualApplication.hpp"
#include "protocol/TextBundle.hpp"

namespace brimlock::host::testing {

namespace ax = platform::accessibility;
using Attributes = std::map<std::string, ax::Value, std::less<>>;

// A bundle without resources.
class BareBundle final : public platform::system::Bundle {
 public:
  bool hasInfo() const override { return true; }
  // Only the identifier is known; any other key gives nothing, as in a bundle that lacks it.
  std::optional<std::string> infoText(std::string_view key) const override {
    if (key == "CFBundleIdentifier") return "app.brimlock.host";
    return std::nullopt;
  }
  std::optional<std::filesystem::path> resourcePath(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
};

struct TouchBarWorld {
  static constexpr int pid = 30;
  // Must stay the first member, since the simulated services below are built from it and refer to
  // it until they are destroyed.
  platform::sim::Mac mac;
  platform::sim::SimSystem system{mac};
  platform::sim::SimAccessibility accessibility{mac};
  platform::sim::SimTouchBar touchBar{mac};
  platform::sim::AccessibilityState& tree = mac.state<platform::sim::AccessibilityState>();
  BareBundle bundle;
  // The process ID and the test's name keep the directories of parallel runs apart. A world can be
  // made only inside a running test, as there is no current test info elsewhere.
  std::filesystem::path caches =
      std::filesystem::temp_directory_path() / ("brimlock-touchbar-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Declared before the reader, which is given a reference to it and so has to be destroyed first.
  std::unique_ptr<TouchBarSymbols> symbols;
  std::unique_ptr<TouchBarReader> reader;

  explicit TouchBarWorld(const nlohmann::json& index = {{"Bold", "bold"}, {"Volume", "speaker.wave.3.fill"}}) {
    // Differs from pid, so the app that owns the function row is not taken for the host itself.
    mac.ownPid = 500;
    mac.cachesDirectory = caches;
    // The tables below have English entries only, so the language is fixed and does not depend on
    // the machine.
    protocol::TextBundle::setPreferredLanguages({"en"});
    auto& state = mac.state<platform::sim::TouchBarState>();
    state.tables["TouchBar"] = platform::defaults::Value(platform::defaults::Dictionary{
        {"en", platform::defaults::Dictionary{{"Candidate Bar", "Candidate Bar"},
                                              {"Dismiss Popover", "Dismiss Popover"},
                                              {"Color Picker", "Color Picker"},
                                              {"List Color Picker", "List Color Picker"},
                                              {"Switch color picker mode", "Switch color picker mode"}}}});
    state.tables["TextTouchBar"] = platform::defaults::Value(platform::defaults::Dictionary{
        {"en", platform::defaults::Dictionary{{"Tap to choose special characters and emojis", "Emoji"}}}});
    symbols = std::make_unique<TouchBarSymbols>(system, bundle, touchBar);
    std::filesystem::create_directories(symbols->cacheFile().parent_path());
    // The stamp is the one the symbols compute themselves, so the file matches the current system.
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the reader is made.
    std::ofstream(symbols->cacheFile()) << nlohmann::json{{"system", symbols->stamp()}, {"index", index}}.dump();
    reader = TouchBarReader::make(touchBar, accessibility, *symbols, mac.ownPid);
  }
  ~TouchBarWorld() { std::filesystem::remove_all(caches); }

  // The app's function row: these top-level elements.
  void row(std::vector<ax::Element> topLevel) {
    // Replaces the whole list, so a second call drops elements published by the first. An element
    // from top() is not in the row until it is passed here.
    tree.node(tree.app(pid))->attributes["AXFunctionRowTopLevelElements"] =
        ax::Value(ax::Array(topLevel.begin(), topLevel.end()));
  }
  ax::Element top(Attributes attributes = {{"AXRole", "AXGroup"}}) { return tree.make(pid, std::move(attributes)); }
  ax::Element add(ax::Element parent, Attributes attributes, std::vector<std::string> actions = {}) {
    auto e = tree.add(parent, std::move(attributes));
    tree.node(e)->actions = std::move(actions);
    return e;
  }
  // Without x the button has neither position nor size, rather than a zero frame. With x = 100 and
  // the default width it covers 100 to 140 and is 30 high.
  ax::Element pressable(ax::Element parent, const std::string& title, std::optional<double> x = {}, double width = 40) {
    Attributes a{{"AXRole", "AXButton"}, {"AXTitle", ax::Value(title)}};
    if (x) {
      a.emplace("AXPosition", ax::Point{*x, 0});
      a.emplace("AXSize", ax::Size{width, 30});
    }
    return add(parent, std::move(a), {"AXPress"});
  }
  AXUIElement element(ax::Element e) { return AXUIElement(accessibility, e); }
};

}  // namespace brimlock::host::testing
