// A directory bundle's information entries and resources: only text entries
// count, and a missing Info.json is a bundle without an identifier.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system/Bundle.hpp"

namespace {

using namespace platform::system;

TEST(DirectoryBundle, InfoEntriesAndResources) {
  auto root = std::filesystem::temp_directory_path() / ("bundle-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::ofstream(root / "Info.json") << R"({"CFBundleIdentifier":"app.test","CFBundleVersion":7})";
  std::ofstream(root / "ThirdPartyNotices.txt") << "notices";

  DirectoryBundle bundle(root);
  EXPECT_TRUE(bundle.hasInfo());
  EXPECT_EQ(bundle.identifier(), "app.test");
  EXPECT_EQ(bundle.infoText("CFBundleVersion"), std::nullopt) << "a number is not text";
  EXPECT_EQ(bundle.infoText("CFBundleShortVersionString"), std::nullopt);
  EXPECT_TRUE(bundle.resourcePath("ThirdPartyNotices", "txt"));
  EXPECT_FALSE(bundle.resourcePath("Missing", "txt"));
  EXPECT_FALSE(bundle.resourcePath("ThirdPartyNotices", "md"));

  DirectoryBundle none(root / "nowhere");
  EXPECT_FALSE(none.hasInfo());
  EXPECT_EQ(none.identifier(), std::nullopt);
  std::filesystem::remove_all(root);
}

}  // namespace
