// Text lookup: cutting by scalars and graphemes, placeholders, the language
// preference, the re-pair split, and the string tables themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "protocol/AppLanguage.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/TextCut.hpp"
#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

namespace fs = std::filesystem;

// The directory is fixed at compile time by a macro; loadTable looks below it for one
// "<language>.lproj" folder per language.
fs::path resources() {
  return fs::path(BRIMLOCK_PROTOCOL_TEST_RESOURCES);
}

// Every test that selects a language puts the shared choice back.
class SharedLanguage : public ::testing::Test {
 protected:
  // The selected language and the preferred list both outlive a test, and gtest runs this even
  // after a fatal assertion. Without both resets, later lookups would depend on which test ran
  // before.
  void TearDown() override {
    LanguagePreference::shared().select(AppLanguage::system);
    TextBundle::setPreferredLanguages({"zh-Hans"});
  }
};

TEST(TextCut, ScalarsAndGraphemes) {
  const std::string e = "e\xCC\x81";                // e + combining acute: 2 scalars, 1 grapheme
  const std::string family = "👨\u200D👩\u200D👧";  // 5 scalars, 1 grapheme
  const std::string flag = "🇯🇵";                    // 2 scalars, 1 grapheme
  struct Row {
    std::string text;
    std::size_t scalars, graphemes;
  };
  // The two flags are four regional indicators that pair up into two graphemes, and "\r\n" is two
  // scalars but one grapheme, so "a\r\nb" counts 4 and 3.
  const Row rows[] = {{"", 0, 0},          {"abc", 3, 3},  {e + e, 4, 2},   {family + "x", 6, 2},
                      {flag + flag, 4, 2}, {"中文", 2, 2}, {"a\r\nb", 4, 3}};
  for (const auto& row : rows) {
    EXPECT_EQ(scalarCount(row.text), row.scalars) << row.text;
    EXPECT_EQ(graphemeCount(row.text), row.graphemes) << row.text;
  }
  EXPECT_EQ(cutScalars(e + "x", 1), "e");  // the mark past the cut is lost
  EXPECT_EQ(cutScalars("中文字", 2), "中文");
  EXPECT_EQ(cutScalars("abc", 3), "abc");
  // Here each mark stays with its base letter, unlike the scalar cut above, which split them.
  EXPECT_EQ(cutGraphemes(e + e + e, 2), e + e);
  EXPECT_EQ(cutGraphemes(family + family, 1), family);
  EXPECT_EQ(cutGraphemes("abc", 0), "");
  // A limit past the end gives back the whole text.
  EXPECT_EQ(cutGraphemes("abc", 9), "abc");
  // Offsets are in bytes and include both ends: "e" takes 1 byte and its mark 2, so the first
  // grapheme ends at 3 and "x" at 4.
  EXPECT_EQ(graphemeBoundaries(e + "x"), (std::vector<std::size_t>{0, 3, 4}));
}

TEST(XTextFormat, PlaceholdersInOnePass) {
  struct Row {
    const char* pattern;
    std::vector<std::string_view> args;
    const char* out;
  };
  // Numbers pick arguments by position, so a translation may reorder them, while bare "%@" takes
  // them in turn. A placeholder with no argument stays as written, "%%" becomes one percent sign,
  // and the percent in "50% off" is left alone because no placeholder follows it.
  const Row rows[] = {
      {"已由“%1$@”接管。", {"小明"}, "已由“小明”接管。"},
      {"%2$@ then %1$@", {"a", "b"}, "b then a"},
      {"“%1$@”正在通过%2$@连接…", {"%2$@", "局域网"}, "“%2$@”正在通过局域网连接…"},  // not expanded again
      {"%1$@ · %2$@%3$@ · 收到 %4$@ 条消息", {"a", "b", "c", "4"}, "a · bc · 收到 4 条消息"},
      {"%1$@ and %3$@", {"a"}, "a and %3$@"},
      {"100%% %@ %@", {"x", "y"}, "100% x y"},
      {"50% off %1$@", {"x"}, "50% off x"},
      {"%1$@", {}, "%1$@"},
  };
  for (const auto& row : rows) EXPECT_EQ(XText::format(row.pattern, row.args), row.out) << row.pattern;
}

TEST_F(SharedLanguage, LookupFollowsTheSelectedLanguage) {
  struct Row {
    AppLanguage language;
    const char* local;  // the lookup of "局域网"
  };
  const Row rows[] = {{AppLanguage::simplified, "局域网"},
                      {AppLanguage::traditional, "區域網路"},
                      {AppLanguage::english, "Local network"},
                      {AppLanguage::japanese, "ローカルネットワーク"},
                      {AppLanguage::korean, "로컬 네트워크"}};
  for (const auto& row : rows) {
    LanguagePreference::shared().select(row.language);
    EXPECT_EQ(XText::text("局域网"), row.local);
    // A text without an entry comes back unchanged, whatever the language.
    EXPECT_EQ(XText::text("没有这一条的文字"), "没有这一条的文字");
    EXPECT_EQ(AppLanguage(AppLanguage::system).title(), XText::text("跟随系统"));
  }
  LanguagePreference::shared().select(AppLanguage::english);
  EXPECT_EQ(XText::text("已由“%1$@”接管。"), "Taken over by “%1$@”.");
  // The argument is itself a placeholder and must land in the translated pattern unexpanded, so
  // the result equals the lookup without arguments.
  EXPECT_EQ(XText::text("已由“%1$@”接管。", "%1$@"), "Taken over by “%1$@”.");
  EXPECT_EQ(XText::text("已由“%1$@”接管。", std::string("Ann")), "Taken over by “Ann”.");
  // English is still selected here, yet wire gives the source text: its result does not follow the
  // display language.
  EXPECT_EQ(XText::wire("局域网"), "局域网");

  // System: the main bundle picks from the preferred languages.
  LanguagePreference::shared().select(AppLanguage::system);
  // "ja-JP" finds the "ja" table despite its region, and the first entry wins over "en".
  TextBundle::setPreferredLanguages({"ja-JP", "en"});
  EXPECT_EQ(XText::text("局域网"), "ローカルネットワーク");
  // The region alone has to lead to the traditional table, since "zh-TW" names no script.
  TextBundle::setPreferredLanguages({"zh-TW"});
  EXPECT_EQ(XText::text("局域网"), "區域網路");
  // With no table for the preferred language, the lookup falls back to the Chinese source text.
  TextBundle::setPreferredLanguages({"de"});
  EXPECT_EQ(XText::text("局域网"), "局域网");
}

TEST_F(SharedLanguage, SentenceGapAndReceivedTexts) {
  struct GapRow {
    AppLanguage language;
    std::vector<std::string> preferred;
    const char* gap;
  };
  // For an explicit choice the preferred list is set to a language with the opposite gap, which
  // proves that the choice decides. The list matters in the system rows, where Korean gets a space
  // and Chinese and Japanese get none.
  const GapRow gaps[] = {
      {AppLanguage::simplified, {"en"}, ""},
      {AppLanguage::traditional, {"en"}, ""},
      {AppLanguage::japanese, {"en"}, ""},
      {AppLanguage::english, {"zh-Hans"}, " "},
      {AppLanguage::korean, {"zh-Hans"}, " "},
      {AppLanguage::system, {"zh-Hant"}, ""},
      {AppLanguage::system, {"ja"}, ""},
      {AppLanguage::system, {"ko"}, " "},
      // Nothing on offer: the Chinese development texts show, with no gap.
      {AppLanguage::system, {}, ""},
      {AppLanguage::system, {"de", "fr"}, ""},
  };
  for (const auto& row : gaps) {
    LanguagePreference::shared().select(row.language);
    TextBundle::setPreferredLanguages(row.preferred);
    EXPECT_EQ(XText::sentenceGap(), row.gap) << row.language.rawValue();
  }

  const std::string r(XText::repairInstruction);
  EXPECT_EQ(graphemeCount(r), 27u);
  // This has to come before the rows below, because their expected texts are looked up while the
  // array is built.
  LanguagePreference::shared().select(AppLanguage::english);
  const std::string head = "这台手机已在 Mac 上被移除。";
  struct Row {
    std::string text;
    std::string out;
  };
  // A received text that ends in the re-pair instruction is translated as two sentences and joined
  // with the gap. With "x" after the instruction, neither the whole nor its end is recognised, so
  // the text passes through untouched.
  const Row rows[] = {
      {r, XText::text(r)},
      {head + r, XText::text(head) + " " + XText::text(r)},
      {"配对没有通过验证。" + r, "Pairing failed verification. " + XText::text(r)},
      {head + r + "x", head + r + "x"},
      {std::string(XText::incorrectPassword), "Wrong password: this is not the login password of this Mac."},
  };
  for (const auto& row : rows) EXPECT_EQ(XText::received(row.text), row.out) << row.text;
  // The same split in a language without a gap: the two translated sentences meet directly.
  LanguagePreference::shared().select(AppLanguage::japanese);
  EXPECT_EQ(XText::received(head + r), XText::text(head) + XText::text(r));
}

// A store that counts writes, to see that repeating a choice writes nothing.
class CountingStore : public MemoryKeyValueStore {
 public:
  // Counting comes before forwarding to the base class, which still does the storing, so the test
  // can read the value back.
  void setString(std::string_view key, std::string_view value) override {
    ++writes;
    MemoryKeyValueStore::setString(key, value);
  }
  void remove(std::string_view key) override {
    ++writes;
    MemoryKeyValueStore::remove(key);
  }
  // Removals count too, so a needless remove would show up as well as a needless write.
  int writes = 0;
};

TEST(LanguagePreference, StoredChoiceAndSelection) {
  struct Row {
    std::optional<std::string> stored;
    AppLanguage expected;
  };
  // Stored values are matched exactly: "EN" differs in case from "en" and falls back to system, as
  // do unknown and empty values.
  const Row rows[] = {{std::nullopt, AppLanguage::system},   {"en", AppLanguage::english},
                      {"zh-Hant", AppLanguage::traditional}, {"EN", AppLanguage::system},
                      {"fr", AppLanguage::system},           {"", AppLanguage::system},
                      {"system", AppLanguage::system}};
  for (const auto& row : rows) {
    auto store = std::make_shared<MemoryKeyValueStore>();
    // With nullopt the key stays absent, which keeps "nothing stored" apart from an empty stored
    // value.
    if (row.stored) store->setString(LanguagePreference::defaultsKey, *row.stored);
    EXPECT_EQ(LanguagePreference(store).language(), row.expected) << row.stored.value_or("(none)");
  }

  auto store = std::make_shared<CountingStore>();
  LanguagePreference preference(store);
  int changes = 0;
  auto subscription = preference.registrar().subscribe([&] { ++changes; });
  preference.select(AppLanguage::system);  // already the choice
  EXPECT_EQ(store->writes, 0);
  EXPECT_EQ(changes, 0);
  preference.select(AppLanguage::korean);
  EXPECT_EQ(store->string(LanguagePreference::defaultsKey), "ko");
  // Repeating the choice must neither write nor notify, so both counters stay at 1 from the first
  // selection of Korean.
  preference.select(AppLanguage::korean);
  EXPECT_EQ(store->writes, 1);
  EXPECT_EQ(changes, 1);
  // Going back to system removes the key instead of storing "system", yet it still counts as a
  // change.
  preference.select(AppLanguage::system);
  EXPECT_FALSE(store->string(LanguagePreference::defaultsKey).has_value());
  EXPECT_EQ(changes, 2);
  subscription.cancel();
  // The choice does change here, but the cancelled subscription no longer hears of it.
  preference.select(AppLanguage::english);
  EXPECT_EQ(changes, 2);
}

TEST(LanguagePreference, TrackedReadsAreToldOnceOfTheNextChange) {
  LanguagePreference preference(std::make_shared<MemoryKeyValueStore>());
  int told = 0;
  AppLanguage seen = AppLanguage::system;
  // The first closure runs at once, its result is returned, and what it read is tracked; the
  // second closure waits for a change. The read inside the second closure does not start tracking
  // again, which is why told ends at 1 after two changes.
  const AppLanguage drawn = withObservationTracking([&] { return preference.language(); },
                                                    [&] {
                                                      ++told;
                                                      seen = preference.language();  // the change has taken effect
                                                    });
  EXPECT_EQ(drawn, AppLanguage::system);
  // Selecting the current choice is no change, so it must not use up the single notification.
  preference.select(AppLanguage::system);
  EXPECT_EQ(told, 0);
  preference.select(AppLanguage::japanese);
  preference.select(AppLanguage::english);
  EXPECT_EQ(told, 1);
  // Japanese was the first change and the callback read the value then, so the later switch to
  // English leaves seen alone.
  EXPECT_EQ(seen, AppLanguage::japanese);
  // A scope that read nothing observed is never told.
  int untouched = 0;
  withObservationTracking([] { return 0; }, [&] { ++untouched; });
  preference.select(AppLanguage::korean);
  EXPECT_EQ(untouched, 0);
}

TEST(AppLanguage, CasesTitlesLocalesAndBundles) {
  std::vector<std::string_view> raw;
  for (auto l : AppLanguage::allCases) raw.push_back(AppLanguage(l).rawValue());
  // This pins the order of the cases as well as their spelling; the spellings are also what gets
  // stored as the preference.
  EXPECT_EQ(raw, (std::vector<std::string_view>{"system", "zh-Hans", "zh-Hant", "en", "ja", "ko"}));
  EXPECT_EQ(AppLanguage::fromRawValue("ja"), AppLanguage::japanese);
  EXPECT_FALSE(AppLanguage::fromRawValue("JA").has_value());
  EXPECT_FALSE(AppLanguage::fromRawValue("ja ").has_value());
  EXPECT_EQ(AppLanguage(AppLanguage::traditional).title(), "繁體中文");
  EXPECT_EQ(AppLanguage(AppLanguage::korean).title(), "한국어");

  // The chosen language replaces the current one while the region stays: "de_DE" becomes "en_DE",
  // or "zh_Hant_DE" with the script the choice carries.
  Locale::setCurrentIdentifier("de_DE");
  EXPECT_EQ(AppLanguage(AppLanguage::english).locale(), (Locale{"en_DE", false}));
  EXPECT_EQ(AppLanguage(AppLanguage::traditional).locale().identifier, "zh_Hant_DE");
  EXPECT_TRUE(AppLanguage(AppLanguage::system).locale().autoupdatingCurrent);
  // The current script belongs to the old language and must go with it: "zh_Hans_CN" becomes
  // "ja_CN", not "ja_Hans_CN".
  Locale::setCurrentIdentifier("zh_Hans_CN");
  EXPECT_EQ(AppLanguage(AppLanguage::japanese).locale().identifier, "ja_CN");
  // The identifier is process-wide, so the one set above must not reach later tests.
  Locale::setCurrentIdentifier("");

  // Addresses are compared because system must hand out the main bundle itself, not an equal copy.
  EXPECT_EQ(&AppLanguage(AppLanguage::system).bundle(), &TextBundle::main());
  EXPECT_EQ(AppLanguage(AppLanguage::english).bundle().directory().filename(), "en.lproj");
  EXPECT_EQ(AppLanguage(AppLanguage::english).bundle().localizedString("清晰"), "Clear");
}

TEST(StringTables, ParserAndBundleWithoutTables) {
  // Both comment styles, an entry without spaces around "=", and the escapes for quote, newline
  // and "\U00e9" are covered; the last must come out as the UTF-8 bytes C3 A9.
  auto t = parseStringTable("/* c */\n\"a\" = \"b\\\"\\n\\U00e9\";\n// x\n\"k\"=\"v\";");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->at("a"), "b\"\n\xC3\xA9");
  EXPECT_EQ(t->at("k"), "v");
  // A lost semicolon or equals sign fails the whole parse instead of yielding a partial table.
  EXPECT_FALSE(parseStringTable("\"a\" = \"b\"").has_value());
  EXPECT_FALSE(parseStringTable("\"a\" \"b\";").has_value());

  // The process id keeps test runs at the same time from sharing, and deleting, one directory.
  const fs::path empty = fs::temp_directory_path() / ("brimlock-empty-bundle-" + std::to_string(::getpid()));
  fs::create_directories(empty / "en.lproj");
  TextBundle bundle(empty / "en.lproj");
  EXPECT_EQ(bundle.localizedString("清晰"), "清晰");
  fs::remove_all(empty);
}

// --- the tables against the code ------------------------------------------

StringTable loadTable(const std::string& language) {
  // Binary mode hands the parser the bytes exactly as they are on disk.
  std::ifstream in(resources() / (language + ".lproj") / "Localizable.strings", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto t = parseStringTable(text.str());
  // The fatal ASSERT macros need a function returning void, so a failed parse is recorded here and
  // an empty table is returned for the caller to go on with.
  EXPECT_TRUE(t.has_value()) << language;
  return t.value_or(StringTable{});
}

bool hasCjk(std::string_view s) {
  // Lead bytes of U+2E80..U+9FFF and U+AC00..U+D7AF (Han, kana, Hangul) and
  // the full-width forms U+FF00..U+FFEF.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    // A plain char may be signed, which would make bytes from 0x80 up negative and defeat the
    // range checks.
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // "中" is E4 B8 AD and matches. E2 needs a second byte of at least BA, so "…" (E2 80 A6) and
    // curly quotes alone do not make a text Chinese.
    if (b0 >= 0xE2 && b0 <= 0xE9 && !(b0 == 0xE2 && b1 < 0xBA)) return true;
    // Hangul starts at EA B0 80, so lower second bytes after EA are other scripts; after ED,
    // anything above 9E lies past the block.
    if (b0 >= 0xEA && b0 <= 0xED && !(b0 == 0xEA && b1 < 0xB0) && !(b0 == 0xED && b1 > 0x9E)) return true;
    if (b0 == 0xEF && (b1 == 0xBC || b1 == 0xBD || b1 == 0xBE || b1 == 0xBF)) return true;
  }
  return false;
}

// String literals of a C++ (or QML) source, outside comments, with the
// usual escapes undone.
std::vector<std::pair<int, std::string>> literals(const std::string& src) {
  std::vector<std::pair<int, std::string>> out;
  int line = 1;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '\n') ++line;
    // The inner loop stops on the newline and the outer loop then steps over it, so the line has
    // to be counted here.
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
      ++line;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      auto end = src.find("*/", i + 2);
      // The scan jumps over the comment, so its newlines are added up here or later line numbers
      // would be too small. An unclosed comment runs to the end of the source.
      for (std::size_t k = i; k < std::min(end, src.size()); ++k) line += src[k] == '\n';
      i = end == std::string::npos ? src.size() : end + 1;
      continue;
    }
    // The double quote in '"' must not open a string, or the rest of the scan would be out of
    // step. In 1'000 just the separator is passed over.
    if (c == '\'') {
      // a character literal, or a digit separator
      if (i + 2 < src.size() && src[i + 1] == '\\')
        i += 2;
      else if (i + 2 < src.size() && src[i + 2] == '\'')
        i += 2;
      continue;
    }
    if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
      auto open = src.find('(', i);
      // For R"x(text)x" the characters between the quote and the parenthesis are "x", so the end
      // to look for is )x". The body is taken as it stands, since raw strings have no escapes.
      const std::string delim = ")" + src.substr(i + 2, open - i - 2) + "\"";
      auto end = src.find(delim, open);
      out.emplace_back(line, src.substr(open + 1, end - open - 1));
      for (std::size_t k = i; k < end; ++k) line += src[k] == '\n';
      i = end + delim.size() - 1;
      continue;
    }
    // Each quoted piece becomes its own entry, even when the compiler would join neighbours, so a
    // text split over two literals is looked up as two keys.
    if (c != '"') continue;
    std::string text;
    for (++i; i < src.size() && src[i] != '"'; ++i) {
      if (src[i] == '\\' && i + 1 < src.size()) {
        // Taking the character after the backslash here keeps an escaped quote from ending the
        // loop.
        const char e = src[++i];
        text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else {
        text.push_back(src[i]);
      }
    }
    out.emplace_back(line, text);
  }
  return out;
}

TEST(StringTables, EveryTableIsCompleteAndKeepsThePlaceholders) {
  const StringTable source = loadTable("zh-Hans");
  // With an empty source, the check below that other tables lack no key would pass without testing
  // anything.
  ASSERT_FALSE(source.empty());
  // One key names its text instead of being it: the pairing request's note,
  // whose wording (with the from-address as its one placeholder) lives in the tables.
  const std::string namedKey = "手动地址配对说明";
  for (const auto& [key, value] : source) {
    if (key != namedKey) {
      EXPECT_EQ(key, value) << "zh-Hans holds the source texts";
    }
  }
  // The "%N$@" placeholders of a text.
  auto placeholders = [](const std::string& s) {
    // A multiset ignores order, which translations may change, but notices a placeholder dropped
    // or repeated.
    std::multiset<std::string> found;
    for (std::size_t i = s.find('%'); i != std::string::npos; i = s.find('%', i + 1)) {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      // At least one digit is required, so "%@" and "%%" are not collected. In "收到 %4$@ 条", j
      // stops at "$" and the piece taken is "%4$@".
      if (j > i + 1 && s.compare(j, 2, "$@") == 0) found.insert(s.substr(i, j + 2 - i));
    }
    return found;
  };
  for (const char* language : {"zh-Hant", "en", "ja", "ko"}) {
    const StringTable table = loadTable(language);
    // Keys are checked both ways: here for texts a translation lacks, below for leftovers whose
    // source is gone.
    for (const auto& [key, _] : source) EXPECT_TRUE(table.contains(key)) << language << " lacks " << key;
    for (const auto& [key, value] : table) {
      EXPECT_TRUE(source.contains(key)) << language << " has a key with no source: " << key;
      EXPECT_FALSE(value.empty()) << language << ": " << key;
      // A key normally is the source text and shows which placeholders to expect; the named key
      // has none in its name, so its zh-Hans wording is the measure.
      const auto wanted = key == namedKey ? placeholders(source.at(key)) : placeholders(key);
      EXPECT_EQ(placeholders(value), wanted) << language << ": " << key << " -> " << value;
    }
  }
  EXPECT_EQ(placeholders(source.at(namedKey)), std::multiset<std::string>{"%1$@"});
}

TEST(StringTables, EveryChineseTextInTheCodeHasAnEntryInEveryTable) {
  // The source root comes from the environment; unset, the test fails here before the null pointer
  // can be used as a path.
  const char* root = std::getenv("BRIMLOCK_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::map<std::string, StringTable> tables;
  for (const char* language : {"zh-Hans", "zh-Hant", "en", "ja", "ko"}) tables[language] = loadTable(language);
  // These match a directory's own name at any depth, not just directly below the root.
  const std::set<std::string> skipped{"build", "tests", "resources", ".git", ".cache", "bench"};
  const std::set<std::string> extensions{".cpp", ".hpp", ".h", ".cc", ".qml", ".js"};
  // Shown as written in every language (the auth-key field's placeholder).
  const std::set<std::string> fixed{"Auth Key（tskey-auth-…）"};
  std::size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The simulated Mac's own content (app names, window titles) is data of
    // the fake world, not texts of this system.
    const bool simulatedMac = fs::relative(it->path(), root) == fs::path("platform/sim");
    if (it->is_directory() && (skipped.contains(it->path().filename().string()) || simulatedMac)) {
      // Moving on alone would still descend into the directory at the next step of the iterator.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !extensions.contains(it->path().extension().string())) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    for (const auto& [line, literal] : literals(text.str())) {
      // Literals have their escapes undone, as the parsed keys have, so the two can be compared
      // directly.
      if (!hasCjk(literal) || fixed.contains(literal)) continue;
      ++seen;
      for (const auto& [language, table] : tables) {
        EXPECT_TRUE(table.contains(literal))
            << it->path().string() << ":" << line << ": \"" << literal << "\" has no entry in " << language;
      }
    }
  }
  // A wrong root or a scanner that finds nothing would otherwise let the test pass without
  // checking a single text.
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace brimlock::protocol
