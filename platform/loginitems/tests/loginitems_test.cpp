// The autostart entry: register, status, unregister, and an executable path
// that the entry's Exec line must name exactly.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/loginitems/LoginItems.hpp"

namespace platform::loginitems {
namespace {

TEST(AutostartLoginItems, RegistersAndUnregistersTheEntry) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "autostart-test";
  std::filesystem::remove_all(folder);
  AutostartLoginItems items(folder / "autostart", "app.brimlock.host", "/opt/To vik/tovik-host");
  EXPECT_EQ(items.status(), Status::notRegistered);
  ASSERT_TRUE(items.registerItem());
  EXPECT_EQ(items.status(), Status::enabled);
  std::ifstream in(items.entry());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/To vik/tovik-host\"\n"), std::string::npos) << text.str();
  ASSERT_TRUE(items.unregisterItem());
  EXPECT_EQ(items.status(), Status::notRegistered);
  // A folder that cannot be made is a failure, not a silent success.
  std::ofstream(folder / "file") << "x";
  AutostartLoginItems blocked(folder / "file" / "autostart", "app.brimlock.host", "/bin/true");
  EXPECT_FALSE(blocked.registerItem());
}

TEST(AutostartLoginItems, ExecValueEscapesReservedCharacters) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tovik", R"("/usr/bin/tovik")"},
      {"/a b/c", R"("/a b/c")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%", R"("/100%%")"},
  };
  for (const auto& c : cases) EXPECT_EQ(AutostartLoginItems::execValue(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace platform::loginitems
