// The catalog push: its order, its pages, its images and its limits, over a
// link that refuses on a script.

#include <gtest/gtest.h>

#include "LauncherWorld.hpp"
#include "brimlock/systemlog.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LauncherRequest;
using protocol::LaunchItem;
using C = protocol::LauncherRequest::Command;
using testing::LauncherWorld;
using Reply = protocol::LauncherReply;

// Notes (in the Dock, with a window), Mail (running, no window), three
// installed apps, and screen recording granted.
struct PushWorld : LauncherWorld {
  PushWorld() {
    app(610, "Notes", "Applications/Notes.app");
    app(620, "Mail", "Applications/Mail.app");
    window(61, 610, "Note", {100, 100, 400, 300});
    mac.activate(610);
    for (const char* name : {"Applications/Notes.app", "Applications/Mail.app", "Applications/Atlas.app",
                             "Applications/Books.app", "System/Applications/Clock.app"})
      makeBundle(name);
    auto& tree = mac.state<platform::sim::AccessibilityState>();
    mac.launch({.pid = 102, .bundleIdentifier = "com.apple.dock", .name = "Dock", .activationPolicy = 2});
    const auto list = tree.add(tree.app(102), {{"AXRole", "AXList"}});
    tree.add(list, {{"AXRole", "AXDockItem"},
                    {"AXSubrole", "AXApplicationDockItem"},
                    {"AXTitle", "Notes"},
                    {"AXURL", platform::accessibility::Url{"file://" + (root / "Applications/Notes.app").string()}}});
  }
  Uuid catalog(std::optional<std::vector<std::string>> cached = std::nullopt) {
    LauncherRequest request(cached ? C(C::CatalogIcons{*cached}) : C(C::Catalog{}), Uuid::random());
    launcher->handle(request);
    return request.id;
  }
};

TEST(LauncherPush, ContextPagesThenImagesInOrder) {
  PushWorld w;
  w.make();
  const auto id = w.catalog(std::vector<std::string>{});
  ASSERT_TRUE(w.until([&] { return w.finalPageSent() && w.replies<Reply::Icon>().size() == 5; }));
  w.runFor(1s);
  const auto kinds = w.kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], "context");
  EXPECT_EQ(kinds[1], "page");
  const auto pages = w.replies<Reply::Page>();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(pages[0].last) << "catalog pages never carry last";
  EXPECT_TRUE(pages[1].last);
  for (const auto& p : pages) EXPECT_EQ(p.request, id);
  std::vector<std::string> catalogNames, installedNames;
  for (const auto& i : pages[0].items) catalogNames.push_back(i.name);
  for (const auto& i : pages[1].items) installedNames.push_back(i.name);
  EXPECT_EQ(catalogNames, (std::vector<std::string>{"Note", "Mail", "Notes"}));
  EXPECT_EQ(installedNames, (std::vector<std::string>{"Atlas", "Books", "Clock"})) << "running ones excluded";
  // The window's owner first, the thumbnail, then the others; each icon once.
  const auto icons = w.replies<Reply::Icon>();
  std::set<std::string> keys;
  for (const auto& icon : icons) EXPECT_TRUE(keys.insert(icon.key).second);
  EXPECT_EQ(icons[0].key, *pages[0].items[2].iconKey) << "Notes, which owns a window, first";
  EXPECT_EQ(w.replies<Reply::Thumbnail>().size(), 1u);
  const auto firstThumb = std::find(kinds.begin(), kinds.end(), "thumbnail");
  const auto firstIcon = std::find(kinds.begin(), kinds.end(), "icon");
  EXPECT_LT(firstIcon, firstThumb);
  EXPECT_EQ(w.launcher->phoneIcons->size(), 5u);

  // Ids and pages again: the same ids, and no icon the phone now holds.
  w.sent.clear();
  w.catalog(std::vector<std::string>{});
  ASSERT_TRUE(w.until([&] { return w.finalPageSent(); }));
  w.runFor(1s);
  EXPECT_TRUE(w.replies<Reply::Icon>().empty());
  const auto again = w.replies<Reply::Page>();
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t k = 0; k < pages[i].items.size(); ++k) EXPECT_EQ(again[i].items[k].id, pages[i].items[k].id);
}

TEST(LauncherPush, WithoutCatalogIconsNoImages) {
  PushWorld w;
  w.make();
  w.catalog();
  ASSERT_TRUE(w.until([&] { return w.finalPageSent(); }));
  w.runFor(1s);
  EXPECT_TRUE(w.replies<Reply::Icon>().empty());
  EXPECT_TRUE(w.replies<Reply::Thumbnail>().empty());
}

TEST(LauncherPush, PagesOfTwentyAndAnEmptyInstalledPage) {
  PushWorld w;
  for (int i = 0; i < 25; ++i) {
    w.app(700 + i, "App " + std::to_string(i), "Applications/App" + std::to_string(i) + ".app");
  }
  std::filesystem::remove_all(w.root / "Applications/Atlas.app");
  std::filesystem::remove_all(w.root / "Applications/Books.app");
  std::filesystem::remove_all(w.root / "System/Applications/Clock.app");
  w.make();
  w.catalog();
  ASSERT_TRUE(w.until([&] { return w.finalPageSent(); }));
  const auto pages = w.replies<Reply::Page>();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].items.size(), 20u);
  EXPECT_EQ(pages[1].items.size(), 8u);
  EXPECT_FALSE(pages[0].last || pages[1].last);
  EXPECT_TRUE(pages[2].items.empty()) << "nothing installed is left: one empty page";
  EXPECT_TRUE(pages[2].last);
}

TEST(LauncherPush, ALinkFullForThreeSecondsCutsTheCatalogOff) {
  log::Capture lines;
  PushWorld w;
  w.make();
  w.refuse = [](const Reply& r) { return std::holds_alternative<Reply::Page>(r); };
  w.catalog(std::vector<std::string>{});
  w.runFor(2900ms);
  EXPECT_EQ(lines.text().find("catalog cut off"), std::string::npos);
  w.runFor(2s);
  EXPECT_NE(lines.text().find("Brimlock launcher: catalog cut off, the link is full"), std::string::npos);
  EXPECT_EQ(w.attempts, 1 + 61) << "the context, then 61 tries of the page";
  w.refuse = {};
  w.runFor(2s);
  EXPECT_EQ(w.kinds(), (std::vector<std::string>{"context"})) << "nothing else for that request";
}

TEST(LauncherPush, ASecondRequestCancelsTheFirst) {
  PushWorld w;
  w.make();
  const auto first = w.catalog(std::vector<std::string>{});
  // The first stops at its next check: before its pages.
  const auto second = w.catalog(std::vector<std::string>{});
  ASSERT_TRUE(w.until([&] { return w.finalPageSent(); }));
  w.runFor(1s);
  for (const auto& p : w.replies<Reply::Page>()) EXPECT_EQ(p.request, second);
  (void)first;
  EXPECT_EQ(w.replies<Reply::Context>().size(), 1u) << "only the second started from the context";
}

TEST(LauncherPush, TheScanEndingStopsTheFirstImageRun) {
  PushWorld w;
  w.make();
  // Thumbnails that wait for the screenshot's content keep the first run busy
  // while the scan ends; the installed page comes before the rest.
  w.screenCapture.contentDelay = 1s;
  for (std::uint32_t n = 0; n < 6; ++n) w.window(70 + n, 620, "Letter " + std::to_string(n), {150, 150, 300, 200});
  w.catalog(std::vector<std::string>{});
  ASSERT_TRUE(w.until([&] { return w.replies<Reply::Icon>().size() == 5 && w.finalPageSent(); }, 30s));
  w.runFor(10s);
  const auto kinds = w.kinds();
  const auto last = std::find(std::next(std::find(kinds.begin(), kinds.end(), "page")), kinds.end(), "page");
  ASSERT_NE(last, kinds.end());
  EXPECT_LE(std::count(kinds.begin(), last, "thumbnail"), 1) << "the first run stopped once the scan ended";
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "thumbnail"), 7) << "the rest pushed after the pages";
}

}  // namespace
}  // namespace brimlock::host
