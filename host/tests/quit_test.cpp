// Ending a session: the overlay link of the session is closed once, the
// privacy cover stays up for a hold, and the panel's state is reset.

#include <gtest/gtest.h>

#include <algorithm>

#include "BrimlockEngine/Fakes.hpp"
#include "HostWorld.hpp"
#include "connectivity/links/NativeLink.hpp"

namespace brimlock::host {
namespace {

using testing::HostWorld;

TEST(EndSession, ClosesTheOverlayLinkOnceAndResetsThePanel) {
  for (bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding" : "not holding");
    HostWorld world;
    auto& model = world.started();
    auto socket = std::make_shared<BrimlockEngine::FakeMediaSocket>();
    model.embeddedLink = std::make_shared<connectivity::NativeLink>(socket);
    model.sharing = true;
    model.preparing = true;

    model.endSession("已结束", holding);
    EXPECT_EQ(std::ranges::count(socket->calls, "close"), 1);
    EXPECT_EQ(model.embeddedLink, nullptr);
    EXPECT_FALSE(*model.sharing || *model.preparing);
    EXPECT_EQ(model.statusMessage.get(), "已结束");
    const int hides = world.neighbours.privacy ? world.neighbours.privacy->hides : 0;
    EXPECT_EQ(hides, holding ? 0 : 1) << "a hold keeps the cover up";

    model.endSession(std::nullopt, holding);
    EXPECT_EQ(std::ranges::count(socket->calls, "close"), 1) << "a second end finds no link";
    EXPECT_EQ(model.statusMessage.get(), std::nullopt);
  }
}

}  // namespace
}  // namespace brimlock::host
