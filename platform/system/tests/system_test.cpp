// Language tags from locales, the choice of a bundle's localisations, and
// string lookups in a directory bundle (a missing entry reads as its key).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/system/Bundle.hpp"
#include "platform/system/System.hpp"

namespace {

using namespace platform::system;

TEST(LanguageTag, FromPosixLocaleNames) {
  struct Row {
    const char* locale;
    std::optional<std::string> tag;
  };
  const Row rows[] = {
      {"zh_CN.UTF-8", "zh-Hans"}, {"zh_SG", "zh-Hans"}, {"zh_TW.UTF-8", "zh-Hant"}, {"zh_HK", "zh-Hant"},
      {"en_US.UTF-8", "en-US"},   {"ja_JP.eucJP", "ja-JP"}, {"ko", "ko"},           {"de_DE@euro", "de-DE"},
      {"C.UTF-8", std::nullopt},  {"POSIX", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(languageTagFromLocale(row.locale), row.tag) << row.locale;
}

TEST(Localizations, PreferredLanguagesPickTheLongestMatchThenTheDevelopmentOne) {
  const std::vector<std::string> available{"en", "ja", "ko", "zh-Hans", "zh-Hant"};
  struct Row {
    std::vector<std::string> preferred;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {{"en-US", "ja"}, {"en", "ja"}},
      {{"zh-Hant-TW"}, {"zh-Hant"}},
      {{"zh-Hans"}, {"zh-Hans"}},
      {{"eng"}, {"zh-Hans"}},  // "eng" is not "en" followed by a subtag
      {{"de-DE"}, {"zh-Hans"}},
      {{}, {"zh-Hans"}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(matchLocalizations(row.preferred, available, std::string("zh-Hans")), row.expected);
  EXPECT_EQ(matchLocalizations({"de"}, available, std::nullopt), std::vector<std::string>{"en"});
}

class FixedLanguages final : public System {
 public:
  std::vector<std::string> languages;
  std::optional<std::string> environment(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> arguments() const override { return {}; }
  int processIdentifier() const override { return 1; }
  std::optional<std::string> computerName() const override { return std::nullopt; }
  std::vector<std::string> preferredLanguages() const override { return languages; }
  void setPasteboardText(std::string) override {}
};

TEST(DirectoryBundle, InfoEntriesTablesAndResources) {
  auto root = std::filesystem::temp_directory_path() / ("bundle-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "en.lproj");
  std::filesystem::create_directories(root / "zh-Hans.lproj");
  std::ofstream(root / "Info.json") << R"({"CFBundleIdentifier":"app.test","CFBundleVersion":7,"CFBundleDevelopmentRegion":"zh-Hans"})";
  std::ofstream(root / "en.lproj" / "Privacy.json") << R"({"policy.title":"Privacy Policy"})";
  std::ofstream(root / "zh-Hans.lproj" / "Privacy.json") << R"({"policy.title":"隐私政策"})";
  std::ofstream(root / "ThirdPartyNotices.txt") << "notices";

  FixedLanguages system;
  DirectoryBundle bundle(root, &system);
  EXPECT_EQ(bundle.identifier(), "app.test");
  EXPECT_EQ(bundle.infoText("CFBundleVersion"), std::nullopt) << "a number is not text";
  EXPECT_EQ(bundle.localizations(), (std::vector<std::string>{"en", "zh-Hans"}));

  system.languages = {"en-GB"};
  EXPECT_EQ(bundle.localizedString("policy.title", "Privacy"), "Privacy Policy");
  system.languages = {"fr"};
  EXPECT_EQ(bundle.localizedString("policy.title", "Privacy"), "隐私政策") << "development localisation";
  EXPECT_EQ(bundle.localizedString("policy.missing", "Privacy"), "policy.missing");
  EXPECT_EQ(bundle.localizedString("policy.title", "NoSuchTable"), "policy.title");

  auto en = bundle.localizationBundle("en");
  ASSERT_TRUE(en);
  EXPECT_EQ(en->localizedString("policy.title", "Privacy"), "Privacy Policy");
  EXPECT_FALSE(bundle.localizationBundle("ko"));
  EXPECT_TRUE(bundle.resourcePath("ThirdPartyNotices", "txt"));
  EXPECT_FALSE(bundle.resourcePath("Missing", "txt"));

  DirectoryBundle none(root / "nowhere", &system);
  EXPECT_FALSE(none.hasInfo());
  EXPECT_EQ(none.identifier(), std::nullopt);
  std::filesystem::remove_all(root);
}

}  // namespace
