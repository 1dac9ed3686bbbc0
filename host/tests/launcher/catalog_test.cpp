// The catalog and its entry builders: running apps, Dock apps, windows, the
// ids that stay, the orderings, and the scan of the installed apps over a
// real folder tree.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include "LauncherWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LaunchItem;
using testing::LauncherWorld;
namespace ax = platform::accessibility;
namespace fs = std::filesystem;

// Keeps order and repeats, so a comparison checks the sorting and the number of entries at once.
std::vector<std::string> names(const std::vector<LaunchItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// Dock items (by path under the root, with a badge) in the Dock's tree.
void dockItems(LauncherWorld& w, const std::vector<std::pair<std::string, std::string>>& items) {
  // The Dock is an app like others, with its items in a list below its accessibility element. Its
  // pid, 102, must not be one the test uses for its own apps.
  w.mac.launch({.pid = 102, .bundleIdentifier = "com.apple.dock", .name = "Dock", .activationPolicy = 2});
  auto& tree = w.mac.state<platform::sim::AccessibilityState>();
  const auto list = tree.add(tree.app(102), {{"AXRole", "AXList"}});
  // Each URL ends in a slash, as a folder's does, while the apps' bundle paths have none; the two
  // must still be matched. The title is the file name without its extension, so "Mail.app" is
  // shown as "Mail".
  for (const auto& [path, badge] : items)
    tree.add(list, {{"AXRole", "AXDockItem"},
                    {"AXSubrole", "AXApplicationDockItem"},
                    {"AXTitle", fs::path(path).stem().string()},
                    {"AXStatusLabel", badge},
                    {"AXURL", ax::Url{"file://" + (w.root / path).string() + "/"}}});
}

// Answers the first match as a pointer into the caller's list, so it must not be used after that
// list is gone. A null result means that no entry has the name.
const LaunchItem* named(const std::vector<LaunchItem>& items, const std::string& name) {
  for (const auto& i : items)
    if (i.name == name) return &i;
  return nullptr;
}

// One world covers the merge of three sources: windows, running apps and Dock items. Entries that
// belong to one bundle are matched by path, not by name, which is why some names here differ from
// their file names.
TEST(LauncherCatalog, OrderDockPlacesAndStableIds) {
  LauncherWorld w;
  // Listed first but launched later (5 s against 1 s), so that taking the first instance found
  // would give the Dock place to the wrong one.
  w.app(610, "Notes 10", "Notes.app", 5);
  w.app(611, "Notes 10", "Notes.app", 1);  // a second instance, launched earlier
  w.app(620, "Notes 9", "Other.app");
  w.app(630, "Helper", "Helper.app").activationPolicy = 1;  // not regular: not listed
  w.app(640, "Loose");                                      // no bundle
  // Places count distinct paths, not Dock items. Notes is 0, the first Mail is 1, the second Mail
  // adds nothing, and Calendar becomes 2 although it is the fourth item.
  dockItems(w, {{"Notes.app", "2"}, {"Mail.app", ""}, {"Mail.app", "9"}, {"Calendar.app", ""}});
  w.window(61, 610, "Note", {100, 100, 400, 300});
  // This window has no title and its app has no bundle. The name "Loose" therefore comes twice in
  // the result, for the window at index 1 and for the app at index 2.
  w.window(62, 640, "", {200, 200, 300, 200});
  auto& launcher = w.make();
  const auto items = launcher.catalog(std::nullopt);
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"Note", "Loose", "Loose", "Notes 9", "Notes 10", "Notes 10", "Mail", "Calendar"}))
      << "windows, then running apps by name (9 before 10), then Dock apps not running in Dock order";
  // Only the earlier-launched instance carries the Dock place.
  const auto* early = &items[5];
  const auto* late = &items[4];
  EXPECT_EQ(items[4].id, launcher.appID(w.workspace.runningApplication(610)));
  EXPECT_FALSE(late->dockIndex.has_value());
  EXPECT_EQ(early->dockIndex, std::optional<std::int64_t>(0));
  EXPECT_EQ(early->badge, std::optional<std::string>("2"));
  EXPECT_EQ(early->fileName, std::optional<std::string>("Notes.app"));
  // Two Dock items of one path give one entry at the first's place.
  const auto* mail = named(items, "Mail");
  EXPECT_EQ(mail->kind, LaunchItem::Kind::installed);
  EXPECT_EQ(mail->dockIndex, std::optional<std::int64_t>(1));
  EXPECT_EQ(named(items, "Calendar")->dockIndex, std::optional<std::int64_t>(2));
  // An app without a bundle: no file name, icon key or Dock place.
  const auto* loose = &items[1];
  EXPECT_EQ(loose->kind, LaunchItem::Kind::window) << "its nameless window under its name";
  // One check for three fields: it fails if any of them has a value.
  EXPECT_FALSE(items[2].fileName || items[2].iconKey || items[2].dockIndex);

  // Ids stay over a second catalog; a Dock app that quits becomes an
  // installed-kind entry whose new id then stays.
  const auto again = launcher.catalog(std::nullopt);
  // Compares place by place, so the order must stay the same as well as the ids.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(again[i].id, items[i].id) << items[i].name;
  // The app quits but its bundle is now in the Dock, so it moves from the running entries to the
  // installed ones and takes its name from the Dock item, "Other" in place of "Notes 9".
  w.mac.app(620)->terminated = true;
  auto& tree = w.mac.state<platform::sim::AccessibilityState>();
  // The list is the only child that dockItems gave the Dock's element, so the first child is the
  // place to add to.
  const auto list = tree.node(tree.app(102))->children.front();
  tree.add(list, {{"AXRole", "AXDockItem"},
                  {"AXSubrole", "AXApplicationDockItem"},
                  {"AXTitle", "Other"},
                  {"AXURL", ax::Url{"file://" + (w.root / "Other.app").string() + "/"}}});
  const auto quit = launcher.catalog(std::nullopt);
  const auto* other = named(quit, "Other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->kind, LaunchItem::Kind::installed);
  // The id of the running process is not carried over to the bundle's entry; from then on the new
  // id is the one that stays.
  EXPECT_NE(other->id, named(items, "Notes 9")->id);
  EXPECT_EQ(named(launcher.catalog(std::nullopt), "Other")->id, other->id);
}

// Calls windowItems directly, so that each input (titles, current space, hidden app) can be set
// apart from the others.
TEST(LauncherCatalog, WindowInclusion) {
  struct Case {
    const char* name;
    // Titles not given and titles given without this window are different cases: an untitled
    // window on screen is listed in the first and left out in the second.
    bool withTitles;                     // titles given (a phone stage)
    std::optional<std::string> axTitle;  // the titles' entry for the window
    std::string title;                   // the window list's title
    bool onScreen;
    bool onCurrentSpace;
    bool appHidden;
    std::optional<std::string> listedAs;  // none: left out
  };
  // An accessibility title comes first if it is not empty, then the window's own title, then the
  // app's name. A window off screen needs one more sign to be listed: an entry in the titles, a
  // hidden app, or a place on the current space.
  const Case cases[] = {
      {"no titles, on screen, empty title: under the app's name", false, {}, "", true, false, false, "Notes"},
      {"titles without its entry, on screen, empty title: left out", true, {}, "", true, false, false, {}},
      {"titles with an empty entry: its own title", true, std::string(), "Draft", true, false, false, "Draft"},
      {"titles with an empty entry and no title: the app's name", true, std::string(), "", true, false, false, "Notes"},
      {"titles with its entry: the accessibility title", true, std::string("Draft — Edited"), "Draft", false, false,
       false, "Draft — Edited"},
      {"off screen, titled, elsewhere, app shown: left out", false, {}, "Draft", false, false, false, {}},
      {"off screen, titled, app hidden: listed", false, {}, "Draft", false, false, true, "Draft"},
      {"off screen, titled, on the current space: listed", false, {}, "Draft", false, true, false, "Draft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherWorld w;
    w.app(610, "Notes", "Notes.app").hidden = c.appHidden;
    auto& launcher = w.make();
    // Only processes in this map can own a listed window. The stranger's pid, 999, is not in it,
    // so that window is dropped in every case.
    std::map<int, protocol::Uuid> byPid{{610, launcher.appID(w.workspace.runningApplication(610))}};
    std::optional<std::map<std::uint32_t, std::string>> titles;
    if (c.withTitles) {
      // An empty map is created first, so that the titles count as given even when this window has
      // no entry.
      titles.emplace();
      if (c.axTitle) (*titles)[61] = *c.axTitle;
    }
    const MacWindow window{61, 610, c.title, {100, 100, 400, 300}, c.onScreen};
    const MacWindow stranger{62, 999, "Other", {100, 100, 400, 300}, true};
    std::set<std::uint32_t> current;
    if (c.onCurrentSpace) current.insert(61);
    const auto items = launcher.windowItems({window, stranger}, byPid, titles, current);
    ASSERT_EQ(items.size(), c.listedAs ? 1u : 0u) << "a window of an unlisted process never is";
    if (!c.listedAs) continue;
    EXPECT_EQ(items[0].name, *c.listedAs);
    // The frame's midpoint, (300, 250), is well inside the 1440 x 900 display, so here only the
    // on-screen flag decides.
    EXPECT_EQ(items[0].onDisplay, c.onScreen);
    EXPECT_EQ(items[0].owner, byPid[610]);
    EXPECT_EQ(items[0].windowSize, (protocol::Size{400, 300}));
  }
  // On screen with its midpoint outside the mirrored area: listed, not on display.
  LauncherWorld w;
  w.app(610, "Notes", "Notes.app");
  auto& launcher = w.make();
  std::map<int, protocol::Uuid> byPid{{610, launcher.appID(w.workspace.runningApplication(610))}};
  // The midpoint is at x = 1300 + 400 / 2 = 1500, past the display's right edge at 1440, although
  // the window's left part is still on it.
  const auto items = launcher.windowItems({{61, 610, "Far", {1300, 100, 400, 300}, true}}, byPid, std::nullopt, {});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].onDisplay);
}

// Checks the comparison functions and the scrubber readers on hand-made values; no launcher is
// needed.
TEST(LauncherCatalog, OrderingsAndScrubbers) {
  const auto item = [](std::string name, std::optional<std::int64_t> dock = std::nullopt) {
    return LaunchItem(protocol::Uuid::random(), LaunchItem::Kind::running, std::move(name), std::nullopt, true,
                      std::nullopt, std::nullopt, dock, std::nullopt, std::nullopt);
  };
  std::vector<LaunchItem> list{item("Zed"), item("app 10"), item("app 9"), item("App 9"), item("Zed")};
  // Taken before the sort, as it is the only way to tell the two entries called "Zed" apart
  // afterwards.
  const auto zed = list[0].id;
  // Names compare without regard to case and with digits read as numbers, so "app 9" and "App 9"
  // are equal and both come before "app 10". Equal names keep their order only because the sort is
  // a stable one.
  std::stable_sort(list.begin(), list.end(), nameOrder);
  EXPECT_EQ(names(list), (std::vector<std::string>{"app 9", "App 9", "app 10", "Zed", "Zed"}));
  EXPECT_EQ(list[3].id, zed) << "equal names keep their order";
  // An entry without a Dock place sorts before one that has a place, even before place 0.
  EXPECT_TRUE(dockOrder(item("a"), item("b", 1)));
  EXPECT_FALSE(dockOrder(item("a", 0), item("b")));

  using protocol::TouchBarButton;
  using protocol::TouchBarItem;
  const auto button = [](std::optional<std::string> title, bool selected) {
    return TouchBarButton({0}, std::move(title), std::nullopt, std::nullopt, true, selected);
  };
  const std::vector<TouchBarItem> bar{
      TouchBarItem::Buttons{{button("Back", true)}},
      TouchBarItem::Scrubber{{1}, {button("", true), button(std::nullopt, false), button("Mail", false)}},
      TouchBarItem::Scrubber{{2}, {button("News", false), button("Sport", true)}},
  };
  // Only scrubbers count, so "Back" is missing although it is selected. A button without a title
  // is skipped, while an empty title is kept.
  EXPECT_EQ(scrubberTitles(bar), (std::vector<std::string>{"", "Mail", "News", "Sport"}));
  // The first scrubber's selected button has an empty title and is passed over; the search goes on
  // to the second scrubber.
  EXPECT_EQ(selectedScrubberTitle(bar), std::optional<std::string>("Sport"));
  EXPECT_TRUE(scrubberTitles({}).empty());
  EXPECT_FALSE(selectedScrubberTitle({}).has_value());
}

// Each bundle stands for one rule of the scan: hidden names, background apps, the host itself,
// depth, links and folders that cannot be read. What is missing from the expected list matters as
// much as what is in it.
TEST(LauncherCatalog, ScanOverARealTree) {
  LauncherWorld w;
  const std::map<std::string, std::string> plain{{"CFBundleIdentifier", "<string>app.example.plain</string>"}};
  w.makeBundle("Applications/Zebra.app", plain);
  w.makeBundle("Applications/alpha 10.app", {{"CFBundleIdentifier", "<string>a10</string>"}});
  w.makeBundle("Applications/alpha 9.app", {{"CFBundleIdentifier", "<string>a9</string>"}});
  w.makeBundle("Applications/.Hidden.app");
  // A true value or the number 1 marks an app as one to leave out. The text "1" in Texted.app does
  // not, so that app stays in the list.
  w.makeBundle("Applications/Agent.app", {{"LSUIElement", "<true/>"}});
  w.makeBundle("Applications/Numbered.app", {{"LSBackgroundOnly", "<integer>1</integer>"}});
  w.makeBundle("Applications/Texted.app", {{"LSUIElement", "<string>1</string>"}});
  w.makeBundle("Applications/Own.app", {{"CFBundleIdentifier", "<string>app.brimlock.host</string>"}});
  w.makeBundle("Applications/Launchpad.app", {{"CFBundleIdentifier", "<string>com.apple.launchpad.launcher</string>"}});
  w.makeBundle("Applications/Games/Chess.app");
  w.makeBundle("Applications/Games/Deep/Go.app");                     // two levels down: not searched
  w.makeBundle("Applications/Zebra.app/Contents/Plugins/Inner.app");  // inside a bundle: not searched
  w.makeBundle("System/Applications/Utilities/Terminal.app");
  w.makeBundle("System/Library/CoreServices/Finder.app");
  w.makeBundle("Users/user/Applications/Mine.app");
  // The link leads to a bundle that the scan has already found, so Zebra must appear once, under
  // its own path and not the link's.
  fs::create_symlink(w.root / "Applications/Zebra.app", w.root / "Users/user/Applications/Zebra Link.app");
  fs::create_directories(w.root / "System/Applications/Locked");
  w.makeBundle("System/Applications/Locked/Secret.app");
  // Rights are taken away only after the bundle is made, since nothing could be created in the
  // folder afterwards.
  fs::permissions(w.root / "System/Applications/Locked", fs::perms::none);

  auto& launcher = w.make();
  const auto scan = [&](std::set<std::string> excluded) {
    std::vector<std::string> out;
    // The path is shown relative to the temporary root, whose name changes from run to run.
    for (const auto& [path, name] : AppLauncher::installedApps(excluded, w.system.applicationFolders(),
                                                               w.system.finderBundle(), w.bundle.identifier()))
      out.push_back(name + " @ " + fs::relative(path, w.root).string());
    return out;
  };
  (void)launcher;
  std::vector<std::string> expected{
      "alpha 9 @ Applications/alpha 9.app",      "alpha 10 @ Applications/alpha 10.app",
      "Chess @ Applications/Games/Chess.app",    "Finder @ System/Library/CoreServices/Finder.app",
      "Mine @ Users/user/Applications/Mine.app", "Terminal @ System/Applications/Utilities/Terminal.app",
      "Texted @ Applications/Texted.app",        "Zebra @ Applications/Zebra.app"};
  // Root reads folders whatever their permission bits say, so the locked bundle is found in that
  // case and the expected list differs.
  if (::geteuid() != 0) {
    // An unreadable folder adds nothing (as root, CI reads it all the same).
    EXPECT_EQ(scan({}), expected);
  } else {
    auto withSecret = expected;
    // Index 5 is the place between "Mine" and "Terminal", where "Secret" falls in name order.
    withSecret.insert(withSecret.begin() + 5, "Secret @ System/Applications/Locked/Secret.app");
    EXPECT_EQ(scan({}), withSecret);
  }
  // An unreadable root counts as a missing path: the scan goes on.
  fs::permissions(w.root / "System/Applications/Locked", fs::perms::owner_all);
  fs::remove_all(w.root / "System/Applications/Locked");
  auto folders = w.system.applicationFolders();
  // The missing folder is put first, so that a scan which stopped at it would find none of the
  // apps in the folders after it.
  folders.insert(folders.begin(), w.root / "Missing");
  EXPECT_EQ(AppLauncher::installedApps({}, folders, w.system.finderBundle(), "app.brimlock.host").size(),
            expected.size());
  // Excluded paths are left out; the Finder too when excluded.
  auto fewer = expected;
  std::erase(fewer, "Zebra @ Applications/Zebra.app");
  std::erase(fewer, "Finder @ System/Library/CoreServices/Finder.app");
  // Exclusion goes by full path. If the excluded Zebra were not remembered as seen, the link in
  // the user's folder would bring it back as a new entry.
  EXPECT_EQ(scan({(w.root / "Applications/Zebra.app").string(),
                  (w.root / "System/Library/CoreServices/Finder.app").string()}),
            fewer)
      << "an excluded bundle is still seen: its link stays hidden";
}

// Follows openApp from an entry's id to the app that serves it, for an installed bundle and for a
// running app without one. A null result stands for nothing opened.
TEST(LauncherCatalog, OpeningAnEntrysApp) {
  struct Case {
    const char* name;
    bool bundleExists;
    bool running;
    bool withBundle;
    std::optional<std::string> opened;  // the app that serves it, by name
  };
  for (const auto& c : {Case{"installed, bundle present: launched", true, false, true, "Atlas"},
                        Case{"installed, bundle gone: nothing", false, false, true, std::nullopt},
                        Case{"running without a bundle: activated", false, true, false, "Loose"}}) {
    SCOPED_TRACE(c.name);
    LauncherWorld w;
    if (c.bundleExists) w.makeBundle("Applications/Atlas.app");
    auto& launcher = w.make();
    protocol::Uuid id = protocol::Uuid::random();
    if (c.running) {
      w.app(640, "Loose");
      // Asking for the id also makes the running app known to the launcher under it, so no catalog
      // is needed first.
      id = launcher.appID(w.workspace.runningApplication(640));
    } else {
      // The path is entered whether or not the bundle was made, which gives the second case an
      // entry whose bundle is gone.
      launcher.installed[id] = (w.root / "Applications/Atlas.app").string();
    }
    RunningApp got;
    // A null app is a valid answer, so a separate flag tells "finished with nothing" from "not
    // finished yet".
    bool done = false;
    platform::Task::start(
        [&](platform::CancelToken) -> QCoro::Task<void> {
          got = co_await launcher.openApp(id);
          done = true;
        },
        w.rt);
    // The coroutine writes to locals of this loop, so it must be run to its end before they are
    // read.
    ASSERT_TRUE(w.until([&] { return done; }));
    // This has to be an ASSERT: if an app was expected and none came, the loop would otherwise
    // just go on to the next case.
    ASSERT_EQ(got != nullptr, c.opened.has_value());
    if (!got) continue;
    EXPECT_EQ(got->localizedName(), c.opened);
    EXPECT_EQ(w.mac.frontmostPid, std::optional<int>(got->processIdentifier())) << "brought to the front";
  }
}

TEST(LauncherCatalog, TheUserPicture) {
  LauncherWorld w;
  auto& launcher = w.make();
  EXPECT_FALSE(launcher.userPicture().has_value()) << "no account picture";
  // Neither square nor opaque, so the result shows both the change to 96 x 96 and what is drawn
  // behind the picture.
  QImage face(300, 200, QImage::Format_ARGB32);
  face.fill(QColor(20, 120, 200, 128));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  face.save(&buffer, "PNG");
  w.mac.accountPicture = std::vector<std::uint8_t>(png.begin(), png.end());
  const auto jpeg = launcher.userPicture();
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_LE(jpeg->size(), protocol::LauncherReply::maxImageBytes);
  QImage back;
  ASSERT_TRUE(back.loadFromData(jpeg->data(), static_cast<int>(jpeg->size())));
  EXPECT_EQ(back.size(), QSize(96, 96));
  const QColor seen = back.pixelColor(48, 48);
  // Alpha 128 is about one half, so red 20 over white 255 gives about 137; over black it would be
  // about 10. The margin of 6 allows for rounding and JPEG loss.
  EXPECT_NEAR(seen.red(), (20 + 255) / 2, 6) << "drawn over white";
  // Bytes that do not decode as an image give no picture, the same answer as having none.
  w.mac.accountPicture = std::vector<std::uint8_t>{1, 2, 3};
  EXPECT_FALSE(launcher.userPicture().has_value()) << "not a picture";
}

}  // namespace
}  // namespace brimlock::host
