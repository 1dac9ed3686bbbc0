// The platform's Boolean reading of settings, and the settings file: types
// survive a restart, a broken file reads as empty, writes replace the file,
// and the folder stays private whatever the umask or what was planted in it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "brimlock/log.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace {

using namespace platform::defaults;

// The process id keeps test runs at the same time apart. What an earlier test left under the name
// is removed, so each starts without a file; tests that need a folder use the path as one.
std::filesystem::path scratch(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("defaults-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::filesystem::remove(path);
  return path;
}

TEST(Defaults, BooleanReadingOfEveryType) {
  SettingsFile d(scratch("bool.json"));
  struct Row {
    const char* note;
    std::optional<Value> value;
    bool expected;
  };
  // All rows use the same key in turn, so each also shows that the value before it was replaced,
  // whatever its type.
  const Row rows[] = {
      {"absent", std::nullopt, false},
      {"true", Value(true), true},
      {"false", Value(false), false},
      {"integer 2", Value(std::int64_t{2}), true},
      {"integer 0", Value(std::int64_t{0}), false},
      {"double 0.5", Value(0.5), true},
      {"text YES", Value("YES"), true},
      {"text true", Value("true"), true},
      {"text  +007", Value("  +007"), true},
      {"text 0", Value("0"), false},
      {"text no", Value("no"), false},
      {"empty text", Value(""), false},
      {"date", Value(Date{}), false},
      {"dictionary", Value(Dictionary{{"a", Value(true)}}), false},
  };
  for (const auto& row : rows) {
    if (row.value)
      d.set("k", *row.value);
    else
      d.remove("k");
    EXPECT_EQ(d.boolean("k"), row.expected) << row.note;
  }
}

TEST(SettingsFile, ValuesKeepTheirTypesAcrossARestart) {
  auto path = scratch("round.json");
  const Date when = Date{} + std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250);
  // Its only key is a tag name, so it must be written as {"$dict": {"$date": "not a date"}} to
  // come back unchanged.
  const Dictionary tricky{{"$date", Value("not a date")}};
  {
    // This instance is gone before the second one is made, so what is checked below can only have
    // come from the file.
    SettingsFile d(path);
    d.set("bool", true);
    d.set("int", Value(std::int64_t{1}));
    d.set("double", Value(1.0));
    d.set("text", "简体中文");
    d.set("date", Value(when));
    // Four bytes do not fill groups of three, so the padding of Base64 is covered, as is the
    // highest byte value.
    d.set("data", Value(Data{0, 1, 2, 255}));
    d.set("dict", Value(Dictionary{{"a", Value("b")}, {"when", Value(when)}}));
    d.set("tricky", Value(tricky));
    d.set("array", Value(Array{Value(true), Value("x")}));
    d.set("gone", true);
    d.remove("gone");
  }
  SettingsFile d(path);
  // Equality of Values compares the type held as well as the contents, so an integer 1 read back
  // as true or as 1.0 would fail here.
  EXPECT_EQ(d.object("bool"), Value(true));
  EXPECT_EQ(d.object("int"), Value(std::int64_t{1}));
  EXPECT_EQ(d.object("double"), Value(1.0)) << "1.0 stays a floating-point number";
  EXPECT_EQ(d.object("text"), Value("简体中文"));
  EXPECT_EQ(d.object("date"), Value(when));
  EXPECT_EQ(d.object("data"), Value(Data{0, 1, 2, 255}));
  EXPECT_EQ(d.object("dict"), Value(Dictionary{{"a", Value("b")}, {"when", Value(when)}}));
  EXPECT_EQ(d.object("tricky"), Value(tricky)) << "a dictionary keyed like a tag stays a dictionary";
  EXPECT_EQ(d.object("array"), Value(Array{Value(true), Value("x")}));
  EXPECT_EQ(d.object("gone"), std::nullopt);

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode is given when the temporary is created and goes with it through the rename.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(SettingsFile, ABrokenFileReadsAsEmptyIsKeptBesideAndIsReplacedOnTheNextWrite) {
  // The first text breaks off in mid-value and does not parse; the second is valid JSON but not an
  // object. Both must take the same path.
  for (const std::string text : {"{\"keepAwake\": tr", "[true]"}) {
    SCOPED_TRACE(text);
    auto path = scratch("broken.json");
    const auto kept = path.string() + ".broken";
    // Both rounds use the same names, so the copy kept by the first must not pass for that of the
    // second.
    std::filesystem::remove(kept);
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the settings are read.
    std::ofstream(path) << text;
    // Must exist before the settings are opened, as the warning is logged in the constructor.
    brimlock::log::Capture logged;
    SettingsFile d(path);
    EXPECT_EQ(d.object("keepAwake"), std::nullopt);
    const auto said = logged.text();
    EXPECT_NE(said.find("not valid JSON"), std::string::npos) << said;
    EXPECT_EQ(said.find("not readable"), std::string::npos) << said;
    std::ifstream broken(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(broken), {}), text) << "the broken file is kept as it was";
    d.set("keepAwake", true);
    // A new instance reads the file again, which shows that the value was saved and not only held
    // in memory.
    EXPECT_EQ(SettingsFile(path).object("keepAwake"), Value(true));
  }
}

// Restores the process umask when a test that loosened it ends.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// lstat reports a link itself and not its target. The mask also keeps the set-id and sticky bits,
// so a stray one would fail the comparison.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SettingsFile, TheFolderIsPrivateUnderAnyUmaskAndIsTightenedWhenItIsNot) {
  // With a umask of 0 the system takes no bits away, so the private modes below can only come from
  // those the code asks for.
  const Umask open(0);
  const auto root = scratch("private");
  std::filesystem::remove_all(root);
  const auto fresh = root / "made" / "brimlock";
  SettingsFile(fresh / "a.json").set("k", true);
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(root / "made"), 0700u) << "missing parents are made private too";
  EXPECT_EQ(modeOf(fresh / "a.json"), 0600u);

  // A folder that exists already is not changed by mkdir, so this covers the step that takes
  // access away from it.
  const auto loose = root / "loose";
  std::filesystem::create_directories(loose);
  ::chmod(loose.c_str(), 0777);
  SettingsFile(loose / "a.json").set("k", true);
  EXPECT_EQ(modeOf(loose), 0700u);
  std::filesystem::remove_all(root);
}

TEST(SettingsFile, LinksPlantedInTheFolderAreNeverFollowedAndSavesGoOn) {
  const auto folder = scratch("planted");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto victim = scratch("victim.txt");
  std::ofstream(victim) << "theirs";
  const auto path = folder / "app.json";
  // At the temporary's old fixed name, and at the settings file itself.
  std::filesystem::create_symlink(victim, path.string() + ".tmp");
  const auto settings = folder / "other.json";
  std::filesystem::create_symlink(victim, settings);

  SettingsFile d(path);
  d.set("first", true);
  // The second save shows that the entry planted beside the file does not get in the way of
  // repeated writes.
  d.set("second", Value(std::int64_t{2}));
  EXPECT_EQ(SettingsFile(path).object("second"), Value(std::int64_t{2}));
  SettingsFile(settings).set("k", true);
  EXPECT_EQ(SettingsFile(settings).object("k"), Value(true));

  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "theirs");
  EXPECT_TRUE(std::filesystem::is_symlink(path.string() + ".tmp")) << "the planted link is left as it was";
  EXPECT_FALSE(std::filesystem::is_symlink(settings)) << "renamed over, not written through";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  // The link at other.json read as no JSON ("theirs"), so it is kept aside as
  // other.json.broken (the link moved, its target untouched) before the save.
  EXPECT_TRUE(std::filesystem::is_symlink(settings.string() + ".broken"));
  // The four are app.json, app.json.tmp, other.json and other.json.broken.
  EXPECT_EQ(entries, 4u) << "no temporary is left behind";
  std::filesystem::remove_all(folder);
}

}  // namespace
