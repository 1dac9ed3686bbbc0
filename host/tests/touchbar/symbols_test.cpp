// The Touch Bar symbol index: built from the system's symbols and template
// images, computed by real child runs of tovik-host over fixture files,
// cached per system stamp; and AppKit's localised Touch Bar texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/touchbar/TouchBarSymbols.hpp"
#include "platform/sim/SimSystem.hpp"
#include "platform/sim/SimTouchBar.hpp"
#include "protocol/TextBundle.hpp"

namespace brimlock::host {
namespace {

namespace fs = std::filesystem;
using platform::defaults::Dictionary;
using platform::defaults::Value;

// Gives each test its own directory tree, named by process id and test name, so that tests running
// at once do not share a cache. The bundle directory serves two processes: this one opens it in
// symbols(), and the child finds it through BRIMLOCK_BUNDLE.
struct Fixture {
  fs::path root = fs::temp_directory_path() / ("brimlock-symbols-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path bundleDir = root / "Bundle";
  platform::sim::Mac mac;
  platform::sim::SimSystem system{mac};
  platform::sim::SimTouchBar touchBar{mac};
  // A reference into mac, as system and touchBar are built from it; mac must therefore stay
  // declared above all three.
  platform::sim::TouchBarState& state = mac.state<platform::sim::TouchBarState>();

  Fixture() {
    // A tree left by an earlier run under the same name could hold a cache, and then no child
    // would run.
    fs::remove_all(root);
    fs::create_directories(bundleDir);
    mac.cachesDirectory = root / "Caches";
    mac.executable = TOVIK_HOST_EXE;
    // This setting is global to the process and part of the cache stamp, so each fixture sets it
    // again after a test that reversed the order.
    protocol::TextBundle::setPreferredLanguages({"zh-Hans", "en"});
    ::setenv("BRIMLOCK_BUNDLE", bundleDir.c_str(), 1);
    // Without an identifier the cache goes into the folder BrimlockHost; a test that wants another
    // folder calls identifier() before symbols().
    identifier(std::nullopt);
    childFinds(R"({"symbols": {"a": "Alpha", "bb": "Beta"}})");
  }
  ~Fixture() {
    ::unsetenv("BRIMLOCK_BUNDLE");
    fs::remove_all(root);
  }
  void identifier(std::optional<std::string> id) {
    // Starting from an object makes the file read {} rather than null when there is no identifier.
    nlohmann::json info = nlohmann::json::object();
    if (id) info["CFBundleIdentifier"] = *id;
    std::ofstream(bundleDir / "Info.json") << info.dump();
  }
  // What the child's virtual Mac holds.
  void childFinds(const std::string& json) { std::ofstream(bundleDir / "VirtualMacTouchBar.json") << json; }
  // A process's fresh index (each instance loads once).
  TouchBarSymbols symbols() {
    // Held by the fixture so that the bundle lives on after the return. The next call destroys it,
    // so finish with one index before asking for another.
    bundle = std::make_unique<platform::system::DirectoryBundle>(bundleDir);
    return TouchBarSymbols(system, *bundle, touchBar);
  }
  nlohmann::json cache(const fs::path& file) {
    std::ifstream in(file);
    // Parses without exceptions: a missing or broken file gives a discarded value instead of
    // ending the test with a throw.
    return nlohmann::json::parse(in, nullptr, false);
  }
  std::unique_ptr<platform::system::DirectoryBundle> bundle;
};

// Calls buildIndex() in this process, with no child and no cache, to pin down which symbol wins
// when several share a description.
TEST(TouchBarSymbolIndex, BuiltFromSymbolsThenTemplates) {
  Fixture f;
  // "e\u0301" is two code points but one character, as long as "é".
  f.state.propertyLists[std::string(platform::touchbar::symbolCatalogue)] =
      Value(Dictionary{{"symbols", Dictionary{{"bbb", Dictionary{}},
                                              {"aaa", Dictionary{}},
                                              {"cc", Dictionary{}},
                                              {"e\u0301x", Dictionary{}},
                                              {"zz", Dictionary{}},
                                              {"nodescription", Dictionary{}},
                                              {"share.long", Dictionary{}}}}});
  // aaa and bbb tie on length, so the first in order wins. Counted in characters, cc and the
  // accented name tie at two, and cc comes first. nodescription has no entry here and so gives
  // none in the index.
  f.state.symbolDescriptions = {{"bbb", "Same length"},       {"aaa", "Same length"}, {"cc", "Shorter wins"},
                                {"e\u0301x", "Shorter wins"}, {"zz", "Share"},        {"share.long", "Long only"}};
  // The template claims Share although zz is the shorter name. The second name is not among the
  // known templates, so its description never reaches the index.
  f.state.templateDescriptions = {{"NSImageNameTouchBarShareTemplate", "Share"},
                                  {"NSImageNameTouchBarNotATable", "Ignored"}};
  auto symbols = f.symbols();
  auto index = symbols.buildIndex();
  EXPECT_EQ(index, (TouchBarSymbols::Index{{"Same length", "aaa"},
                                           {"Shorter wins", "cc"},
                                           {"Share", "square.and.arrow.up"},
                                           {"Long only", "share.long"}}));
  EXPECT_EQ(TouchBarSymbols::templateSymbols().size(), 69U);
  // An unreadable catalogue still gives the templates.
  f.state.propertyLists.clear();
  // The same object is asked again, so buildIndex() must read the catalogue anew rather than
  // return its earlier result.
  EXPECT_EQ(symbols.buildIndex(), (TouchBarSymbols::Index{{"Share", "square.and.arrow.up"}}));
}

// Follows one cache file through four starts: written, reused, replaced for another stamp, and
// replaced when incomplete. childRuns tells a cached answer from a computed one.
TEST(TouchBarSymbolIndex, AChildRunIsCachedAndReused) {
  Fixture f;
  f.identifier("app.brimlock.host");
  {
    // The four lookups share one instance, and so one child run.
    auto symbols = f.symbols();
    EXPECT_EQ(symbols.symbol("Alpha"), "a");
    EXPECT_EQ(symbols.symbol("alpha"), std::nullopt) << "no case folding";
    EXPECT_EQ(symbols.symbol("Alpha "), std::nullopt) << "no trimming";
    EXPECT_EQ(symbols.symbol("Beta"), "bb");
  }
  EXPECT_EQ(f.mac.childRuns, 1);
  const auto file = f.root / "Caches" / "app.brimlock.host" / "TouchBarSymbols.json";
  auto cache = f.cache(file);
  // The stamp is the system version, a space and the languages joined by commas in order of
  // preference.
  EXPECT_EQ(cache["system"], f.mac.osVersion + " zh-Hans,en");
  EXPECT_EQ(cache["index"], nlohmann::json({{"Alpha", "a"}, {"Beta", "bb"}}));

  // The next process reads the cache, even when the child would answer otherwise.
  f.childFinds(R"({"symbols": {"c": "Alpha"}})");
  // The child would now answer c, so a can only have come from the file.
  EXPECT_EQ(f.symbols().symbol("Alpha"), "a");
  EXPECT_EQ(f.mac.childRuns, 1);

  // Another order of the same languages is another stamp.
  protocol::TextBundle::setPreferredLanguages({"en", "zh-Hans"});
  // The stored stamp ends in zh-Hans,en and no longer matches, so the child runs and its answer c
  // replaces the file.
  EXPECT_EQ(f.symbols().symbol("Alpha"), "c");
  EXPECT_EQ(f.mac.childRuns, 2);
  EXPECT_EQ(f.cache(file)["system"], f.mac.osVersion + " en,zh-Hans");

  // A cache without its index is unreadable: the child runs again.
  std::ofstream(file) << R"({"system": ")" << f.mac.osVersion << R"( en,zh-Hans"})";
  // The stamp written above is the current one, which leaves the absent index as the only reason
  // for a third run.
  EXPECT_EQ(f.symbols().symbol("Alpha"), "c");
  EXPECT_EQ(f.mac.childRuns, 3);
}

// Tells a child that found nothing, which is a result worth keeping, from a child that failed,
// which must leave no file behind.
TEST(TouchBarSymbolIndex, AnEmptyIndexIsCachedAFailedRunIsNot) {
  Fixture f;
  f.childFinds(R"({"symbols": {}})");
  EXPECT_EQ(f.symbols().symbol("Alpha"), std::nullopt);
  const auto file = f.root / "Caches" / "BrimlockHost" / "TouchBarSymbols.json";
  // An empty object rather than null: a later start can then tell an empty index from an absent
  // one.
  EXPECT_EQ(f.cache(file)["index"], nlohmann::json::object());
  EXPECT_EQ(f.symbols().symbol("Alpha"), std::nullopt);
  EXPECT_EQ(f.mac.childRuns, 1) << "the empty index was used from the cache";

  // Otherwise the cached empty index would answer and the failing executable would never be
  // started.
  fs::remove_all(f.root / "Caches");
  f.mac.executable = "/bin/false";  // exits 1
  EXPECT_EQ(f.symbols().symbol("Alpha"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(f.symbols().symbol("Alpha"), std::nullopt);
  // One run from before plus two failed ones.
  EXPECT_EQ(f.mac.childRuns, 3) << "nothing cached, so the next start runs the child again";
  // An executable that cannot be started at all ends the same way as one that exits with 1.
  f.mac.executable = f.root / "missing";
  EXPECT_EQ(f.symbols().symbol("Alpha"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
}

TEST(TouchBarTexts, EveryTranslationOfOneKey) {
  Fixture f;
  f.state.tables["TouchBar"] = Value(Dictionary{
      {"en", Dictionary{{"Candidate Bar", "Candidate Bar"}, {"Dismiss Popover", "Dismiss"}}},
      {"de", Dictionary{{"Candidate Bar", "Wortvorschläge"}}},
      {"fr", Dictionary{{"Candidate Bar", 7}}},
      {"en_GB", Dictionary{{"Candidate Bar", "Candidate Bar"}}},
  });
  auto symbols = f.symbols();
  // The set merges the equal texts of en and en_GB, and the number under fr is passed over without
  // spoiling the other languages.
  EXPECT_EQ(symbols.localizations("Candidate Bar", "TouchBar"),
            (std::set<std::string>{"Candidate Bar", "Wortvorschläge"}));
  // The table holds a single code point for the umlaut, while this name has a plain a followed by
  // U+0308. A byte comparison would miss the match.
  EXPECT_TRUE(symbols.isCandidateBarName("Wortvorschla\u0308ge")) << "canonically equivalent";
  EXPECT_TRUE(symbols.isDismissPopoverName("Dismiss"));
  EXPECT_FALSE(symbols.isEmojiPickerHelp("Dismiss")) << "no TextTouchBar table";
  f.state.tables["TouchBar"] = Value(Dictionary{{"en", "not a map"}});
  EXPECT_TRUE(symbols.localizations("Candidate Bar", "TouchBar").empty());
  // localizations() reads the table again and finds nothing, but the name check still uses the set
  // built by its first call above. That call has to come before the table is replaced.
  EXPECT_TRUE(symbols.isCandidateBarName("Candidate Bar")) << "a set is built once";
}

}  // namespace
}  // namespace brimlock::host
