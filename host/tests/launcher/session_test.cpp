// A sharing session with the real launcher: a catalog request comes back
// through the peer as the context and the catalog's pages.

#include <gtest/gtest.h>

#include "../SharingRig.hpp"
#include "LauncherWorld.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "platform/sim/SimSignals.hpp"

namespace brimlock::host {
namespace {

using protocol::LauncherReply;
using protocol::LauncherRequest;
using testing::SharingRig;

// Notes is a running app with one window, Atlas just a folder on disk. That splits the catalog in
// two: the first page holds the window and the running app, the second the installed app that does
// not run.
TEST(LauncherSession, ACatalogComesBackThroughThePeer) {
  SharingRig rig;
  auto& world = rig.world;
  // The process id in the name keeps test processes that run side by side out of each other's
  // tree.
  const auto root = std::filesystem::temp_directory_path() / ("brimlock-session-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Applications/Atlas.app");
  world.mac.applicationRoot = root;
  world.mac.launch({.pid = 610, .name = "Notes", .bundlePath = (root / "Applications/Notes.app").string()});
  world.mac.windows.push_back({.number = 61, .ownerPid = 610, .name = "Note", .frame = {100, 100, 400, 300}});
  world.mac.activate(610);
  // The factory is set before share(), because the model it returns is expected to hold the
  // launcher already.
  world.neighbours.neighbours().makeLauncher = AppLauncher::factory(world.platform);
  auto& model = rig.share();
  // A failed cast stops the test here, so the replies below are known to come from a real
  // AppLauncher and not from another implementation.
  ASSERT_NE(std::dynamic_pointer_cast<AppLauncher>(model.launcher), nullptr);
  const LauncherRequest request(LauncherRequest::Command::Catalog{}, protocol::Uuid::random());
  model.launcher->handle(request);
  // Pages arrive one by one while the rig runs, so the wait ends on the page marked last and not
  // on the first one seen.
  const auto finalPage = [&] {
    for (const auto& page : rig.replies<LauncherReply::Page>())
      if (page.last) return true;
    return false;
  };
  ASSERT_TRUE(rig.until(finalPage));
  const auto contexts = rig.replies<LauncherReply::Context>();
  ASSERT_FALSE(contexts.empty());
  EXPECT_EQ(contexts.front().context.name, "Notes");
  const auto pages = rig.replies<LauncherReply::Page>();
  // The counts are asserted rather than expected, since the lines below index into the pages and
  // their items.
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].items.size(), 2u);
  EXPECT_EQ(pages[0].items[0].name, "Note");
  EXPECT_EQ(pages[0].items[1].name, "Notes");
  ASSERT_EQ(pages[1].items.size(), 1u);
  EXPECT_EQ(pages[1].items[0].name, "Atlas");
  for (const auto& page : pages) EXPECT_EQ(page.request, request.id);
  // The order matters: the launcher is reset, its queues are drained and the loop's pending work
  // is run before the folder is removed, so that no work left over reads a tree that is gone.
  model.launcher->reset();
  AppLauncher::drainQueues();
  world.rt.runPending();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brimlock::host

namespace brimlock::host {
namespace {

// The scripted Mac that tovik-host runs on, over the application tree laid
// out in the host's bundle: the catalog and the installed apps it gives.
TEST(LauncherSession, TheScriptedMacsCatalog) {
  testing::LauncherWorld w;
  const auto root = testing::hostBundle() / "VirtualMac";
  // Its apps, windows and displays, and its trees made in this world's Mac.
  const auto scripted = platform::sim::scriptedMac(500, "app.brimlock.host", root);
  w.mac.apps = scripted->apps;
  w.mac.windows = scripted->windows;
  w.mac.displays = scripted->displays;
  w.mac.mainDisplay = scripted->mainDisplay;
  w.mac.frontmostPid = scripted->frontmostPid;
  w.mac.applicationRoot = root;
  // The trees are scripted last, when this world's Mac already has the apps, windows and root they
  // belong to.
  platform::sim::scriptTrees(w.mac);
  auto& launcher = w.make();
  launcher.handle(protocol::LauncherRequest(protocol::LauncherRequest::Command::Catalog{}, protocol::Uuid::random()));
  ASSERT_TRUE(w.until([&] { return w.finalPageSent(); }));
  std::vector<std::string> catalog, installed;
  const auto pages = w.replies<LauncherReply::Page>();
  ASSERT_EQ(pages.size(), 2u);
  for (const auto& item : pages[0].items) catalog.push_back(item.name);
  for (const auto& item : pages[1].items) installed.push_back(item.name);
  // Vectors compare element by element, so this checks the order of the names as well as which
  // names there are.
  EXPECT_EQ(catalog, (std::vector<std::string>{"Brimlock — Start Page", "Untitled.txt", "Desktop", "Finder", "Safari",
                                               "TextEdit"}))
      << "the windows, then the running apps; every Dock app runs";
  EXPECT_EQ(installed, (std::vector<std::string>{"Calculator", "Notes", "Pages", "Terminal"}))
      << "the running ones, the Dock and the menu-bar helper left out";
  const auto safari = std::find_if(pages[0].items.begin(), pages[0].items.end(),
                                   [](const protocol::LaunchItem& i) { return i.name == "Safari"; });
  // Both fields are optional. Comparing with a filled optional also fails when the launcher gave
  // no value at all.
  EXPECT_EQ(safari->dockIndex, std::optional<std::int64_t>(1));
  EXPECT_EQ(safari->badge, std::optional<std::string>("3"));
}

}  // namespace
}  // namespace brimlock::host
