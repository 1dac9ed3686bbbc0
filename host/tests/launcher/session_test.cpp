// A sharing session with the real launcher: a catalog request comes back
// through the peer as the context and the catalog's pages.

#include <gtest/gtest.h>

#include "../SharingRig.hpp"
#include "host/launcher/AppLauncher.hpp"

namespace brimlock::host {
namespace {

using protocol::LauncherReply;
using protocol::LauncherRequest;
using testing::SharingRig;

TEST(LauncherSession, ACatalogComesBackThroughThePeer) {
  SharingRig rig;
  auto& world = rig.world;
  const auto root = std::filesystem::temp_directory_path() / ("brimlock-session-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Applications/Atlas.app");
  world.mac.applicationRoot = root;
  world.mac.launch({.pid = 610, .name = "Notes", .bundlePath = (root / "Applications/Notes.app").string()});
  world.mac.windows.push_back({.number = 61, .ownerPid = 610, .name = "Note", .frame = {100, 100, 400, 300}});
  world.mac.activate(610);
  world.neighbours.neighbours().makeLauncher = AppLauncher::factory(world.platform);
  auto& model = rig.share();
  ASSERT_NE(std::dynamic_pointer_cast<AppLauncher>(model.launcher), nullptr);
  const LauncherRequest request(LauncherRequest::Command::Catalog{}, protocol::Uuid::random());
  model.launcher->handle(request);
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
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].items.size(), 2u);
  EXPECT_EQ(pages[0].items[0].name, "Note");
  EXPECT_EQ(pages[0].items[1].name, "Notes");
  ASSERT_EQ(pages[1].items.size(), 1u);
  EXPECT_EQ(pages[1].items[0].name, "Atlas");
  for (const auto& page : pages) EXPECT_EQ(page.request, request.id);
  model.launcher->reset();
  AppLauncher::drainQueues();
  world.rt.runPending();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brimlock::host
