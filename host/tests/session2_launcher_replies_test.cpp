// The launcher's replies on their way to the phone, the phone stage's
// callbacks, and the host's own answers to the display list and the display
// choice, inside a sharing session on the virtual Mac.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SharingRig.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::DesktopAction;
using protocol::DesktopMessage;
using protocol::LauncherReply;
using protocol::LauncherRequest;
using protocol::XText;
using testing::SharingRig;

// The presentation offers among the replies.
std::vector<protocol::PresentationOffer> presentations(const SharingRig& rig) {
  // Unwraps the offers and keeps the order in which the rig lists the replies.
  std::vector<protocol::PresentationOffer> out;
  for (const auto& p : rig.replies<LauncherReply::Presentation>()) out.push_back(p.offer);
  return out;
}

// Every row gets its own session on a mirrored display. The reply is handed over once, then the
// return value, the messages sent, the switch, the pending resize and the panel text are compared
// with the row.
TEST(LauncherReplies, EachReplyIsForwardedOrTurnedIntoASwitch) {
  const std::string refused = "窗口暂时无法适配新尺寸。";
  struct Case {
    const char* name;
    bool versioned;
    bool withLauncher;
    bool forTheResize;  // the reply names the pending resize
    std::function<LauncherReply(Uuid id)> reply;
    // What forwardLauncherReply returns. In each row it is true exactly when the reply was
    // forwarded or a switch began, and those two never happen together: a switch takes the place
    // of the reply.
    bool result;
    bool forwarded;
    bool switches;
    bool resizePending;  // afterwards
    std::string status;
  };
  // The rows differ in whether the reply's id equals the pending resize. A Failed or Completed
  // with that id clears the resize; with another id the resize stays. Selected, Menu and Context
  // leave it alone, even where Selected starts a switch.
  const Case cases[] = {
      {"failed for the pending resize: cleared, shown, forwarded", true, true, true,
       [&](Uuid id) { return LauncherReply::Failed{id, refused}; }, true, true, false, false, XText::received(refused)},
      {"failed for another request: forwarded, the resize still pending", true, true, false,
       [&](Uuid id) { return LauncherReply::Failed{id, refused}; }, true, true, false, true, XText::received(refused)},
      {"completed for the pending resize: a switch in its place", true, true, true,
       [](Uuid id) { return LauncherReply::Completed{id}; }, true, false, true, false, ""},
      {"completed for the pending resize without a launcher: nothing", true, false, true,
       [](Uuid id) { return LauncherReply::Completed{id}; }, false, false, false, false, ""},
      {"completed for another request: forwarded", true, true, false,
       [](Uuid id) { return LauncherReply::Completed{id}; }, true, true, false, true, ""},
      {"selected without presentations: forwarded", false, true, false,
       [](Uuid id) { return LauncherReply::Selected{id, Uuid::random(), {}}; }, true, true, false, true,
       "已在镜像屏幕上确认目标窗口。"},
      {"selected with presentations on a mirrored display: a presentation offer", true, true, false,
       [](Uuid id) { return LauncherReply::Selected{id, Uuid::random(), {}}; }, true, false, true, true,
       "已在镜像屏幕上确认目标窗口。"},
      {"a menu: forwarded", true, true, false, [](Uuid id) { return LauncherReply::Menu{id, Uuid::random(), {}}; },
       true, true, false, true, ""},
      {"a pushed context: forwarded", true, true, false, [](Uuid) { return LauncherReply::Context{{}, true}; }, true,
       true, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharingRig rig;
    auto& model = rig.share();
    model.versionedPresentations = c.versioned;
    const Uuid resize = Uuid::random();
    // Set before the reply is built, because a row may need this very id in its reply.
    model.resizing = resize;
    if (!c.withLauncher) model.launcher = nullptr;
    // With a random id the reply belongs to some other request. The Context row ignores the id, as
    // that reply carries none.
    const auto reply = c.reply(c.forTheResize ? resize : Uuid::random());

    EXPECT_EQ(model.forwardLauncherReply(reply, rig.session), c.result);
    EXPECT_EQ(rig.sent().size(), c.forwarded ? 1u : 0u);
    // The second test keeps back() off an empty list when the size expectation above has failed,
    // since EXPECT_EQ does not stop the test.
    if (c.forwarded && !rig.sent().empty()) {
      const auto message = rig.sent().back();
      EXPECT_EQ(message.session, rig.session);
      EXPECT_EQ(message.region, rig.region);
      EXPECT_EQ(rig.replies(), std::vector<LauncherReply>{reply});
    }
    EXPECT_EQ(model.switching.has_value(), c.switches);
    // An empty optional never equals an id, so this reads as "still pending" only while the same
    // resize is kept.
    EXPECT_EQ(model.resizing == resize, c.resizePending);
    EXPECT_EQ(*model.windowStatus, c.status);
    if (!c.switches) continue;
    // The presentation goes out on the old region with the request's id.
    rig.until([&] { return !presentations(rig).empty(); });
    // The offer is not there when forwardLauncherReply returns, hence the wait above. ASSERT is
    // needed because the next line takes the front element.
    ASSERT_EQ(presentations(rig).size(), 1u);
    const auto offer = presentations(rig).front();
    EXPECT_EQ(rig.sent().back().region, rig.region);
    // Two regions are in play: the message travels on the running one, while the offer inside it
    // announces the one the session is switching to.
    EXPECT_EQ(offer.region, *model.switching);
    // Null for the Completed row, the other one that switches. Its offer then carries the resize
    // id as the request and no target; a selection passes on its own request and target.
    const auto* selected = std::get_if<LauncherReply::Selected>(&reply);
    EXPECT_EQ(offer.request, selected ? selected->request : resize);
    EXPECT_EQ(offer.target, selected ? std::optional<Uuid>(selected->target) : std::nullopt);
    EXPECT_EQ(offer.canvas, (protocol::Size{1440, 900})) << "the captured display, in points";
    EXPECT_FALSE(offer.sdp.empty());
  }
}

// Each call fails for one reason. The first has a region but a foreign session id, the second the
// right session but no region. sendLauncherReply takes no session, so there the missing region
// alone stops it.
TEST(LauncherReplies, AStaleSessionOrNoRegionSendsNothing) {
  SharingRig rig;
  auto& model = rig.share();
  EXPECT_FALSE(model.forwardLauncherReply(LauncherReply::Completed{Uuid::random()}, Uuid::random()));
  model.activeRegion = std::nullopt;
  EXPECT_FALSE(model.forwardLauncherReply(LauncherReply::Completed{Uuid::random()}, rig.session));
  EXPECT_FALSE(model.sendLauncherReply(LauncherReply::Completed{Uuid::random()}));
  EXPECT_TRUE(rig.sent().empty());
}

TEST(LauncherReplies, ASelectionOnTheStageShowsItsSizeInWholePointsAndScale) {
  SharingRig rig;
  auto& model = rig.share(SharingRig::mainDisplay, true);
  // The fractions show that the size is cut, not rounded: 390.8 gives 390 and 843.5 gives 843,
  // where rounding would give 391 and 844.
  rig.stage().source = protocol::Rect::make(0, 0, 390.8, 843.5);
  rig.stage().scale = 3;
  EXPECT_TRUE(model.forwardLauncherReply(LauncherReply::Selected{Uuid::random(), Uuid::random(), {}}, rig.session));
  // Checked twice on purpose: once through the text template and once as the finished string, so
  // that a mistake in filling the template cannot hide on both sides of the comparison.
  EXPECT_EQ(*model.windowStatus, XText::text("已适配 %1$@ × %2$@ 点 · %3$@×", "390", "843", "3"));
  EXPECT_EQ(*model.windowStatus, "已适配 390 × 843 点 · 3×");
}

// The first row fits: a native session on a stage that is as it was captured. Each later row
// changes one thing, and that alone is enough to make fitsInPlace() false and to turn the
// selection into a presentation.
TEST(LauncherReplies, ASelectionKeepsTheVideoOnlyWhenItFitsInPlace) {
  struct Case {
    const char* name;
    bool withStage;
    bool native;
    std::function<void(SharingRig&)> change;
    bool fits;
  };
  const Case cases[] = {
      {"a native stage session as captured", true, true, [](SharingRig&) {}, true},
      {"the stage rectangle changed", true, true,
       [](SharingRig& r) { r.stage().source = protocol::Rect::make(0, 0, 390, 600); }, false},
      {"a growing stage", true, true, [](SharingRig& r) { r.stage().grows = true; }, false},
      {"a switch under way", true, true, [](SharingRig& r) { r.world.model->switching = Uuid::random(); }, false},
      {"no capture", true, true, [](SharingRig& r) { r.world.model->capture = nullptr; }, false},
      {"a stage that is no longer intact", true, true, [](SharingRig& r) { r.stage().usable = false; }, false},
      {"a WebRTC session", true, false, [](SharingRig&) {}, false},
      {"a mirrored display", false, true, [](SharingRig&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharingRig rig;
    auto& model = rig.share(SharingRig::mainDisplay, c.withStage, c.native);
    // Without this a selection is forwarded whether it fits or not, and the last expectation would
    // say nothing about the fit.
    model.versionedPresentations = true;
    c.change(rig);
    // Asked before the selection is forwarded, because a switch started by it would itself make
    // the answer false.
    EXPECT_EQ(model.fitsInPlace(), c.fits);
    // The row with a switch under way sets the field beforehand, so its value after the call could
    // not tell whether the selection started anything. That row checks fitsInPlace() alone.
    const bool wasSwitching = model.switching.has_value();
    (void)model.forwardLauncherReply(LauncherReply::Selected{Uuid::random(), Uuid::random(), {}}, rig.session);
    if (!wasSwitching) {
      EXPECT_EQ(model.switching.has_value(), !c.fits) << "a presentation offer in place of the reply";
    }
  }
}

// A choice has three outcomes: a Completed reply, a Failed reply with a text, or a switch without
// either. The rows check that the other two stay away.
TEST(DisplayChoice, TheCapturedDisplayCompletesAnotherSwitchesAGoneOneIsRefused) {
  struct Case {
    const char* name;
    bool withStage;
    DisplayID chosen;
    bool unplugged;
    std::optional<std::string> failure;  // none: no failed reply
    bool completed;
    bool switches;
  };
  const Case cases[] = {
      {"the captured display: completed at once", false, SharingRig::mainDisplay, false, std::nullopt, true, false},
      {"another shareable display: a switch, no reply", false, SharingRig::external, false, std::nullopt, false, true},
      {"an unplugged display: refused", false, SharingRig::external, true, "这块显示器已断开。", false, false},
      {"a phone stage in use: refused", true, SharingRig::external, false,
       "Mac 开着“控制时自动适配手机窗口”，现在不能选显示器。", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharingRig rig;
    auto& model = rig.share(SharingRig::mainDisplay, c.withStage);
    // Unplugged after sharing began, so the display was present at the start and is gone only when
    // it is chosen.
    if (c.unplugged) rig.world.mac.display(SharingRig::external)->online = false;
    // Read after share(), so that only what the choice itself stores counts below.
    const auto stores = rig.world.neighbours.displays.stores;
    const LauncherRequest request(LauncherRequest::Command::ChooseDisplay{c.chosen}, Uuid::random());
    model.chooseDisplay(c.chosen, request);

    std::vector<std::string> failures;
    // Failed replies must carry the id of the request, by which the phone can match them. The
    // texts are gathered in a list, so that a second refusal would show up as well.
    for (const auto& f : rig.replies<LauncherReply::Failed>()) {
      EXPECT_EQ(f.request, request.id);
      failures.push_back(f.message);
    }
    EXPECT_EQ(failures, c.failure ? std::vector<std::string>{*c.failure} : std::vector<std::string>{});
    EXPECT_EQ(rig.replies<LauncherReply::Completed>(), c.completed ? std::vector<LauncherReply::Completed>{{request.id}}
                                                                   : std::vector<LauncherReply::Completed>{});
    EXPECT_EQ(model.switching.has_value(), c.switches);
    if (c.switches) {
      // The chosen display is in the model at once, before the phone has answered the offer.
      EXPECT_EQ(*model.displayID, c.chosen);
      EXPECT_EQ(rig.world.neighbours.displays.stores, stores + 1) << "stored as the user's choice";
      EXPECT_EQ(model.input, nullptr) << "input is off during the switch";
      rig.until([&] { return rig.sent().size() == 1; });
      // A named copy, because the pointer taken from it below must stay valid for the rest of the
      // block.
      const auto sent = rig.sent();
      ASSERT_EQ(sent.size(), 1u);
      // A display choice goes out as a track offer, not as a presentation like the selections
      // above. It is the only message sent, so no Completed reply comes along with it.
      const auto* offer = std::get_if<DesktopAction::TrackOffer>(&sent.front().action);
      ASSERT_NE(offer, nullptr) << "the phone learns of the change through the track offer";
      EXPECT_EQ(offer->region, *model.switching);
      EXPECT_EQ(sent.front().region, rig.region);
    }
  }
}

struct Listing : SharingRig {
  // Shortens the replies to pairs in sending order. The number means two things: for "list" it is
  // how many displays were listed, for "picture" the id of the display shown. {"list", 2},
  // {"picture", 1} is a list of two followed by the picture of display 1. Other kinds of reply are
  // left out.
  std::vector<std::pair<std::string, DisplayID>> story() const {
    std::vector<std::pair<std::string, DisplayID>> out;
    for (const auto& reply : replies()) {
      if (const auto* d = std::get_if<LauncherReply::Displays>(&reply))
        out.emplace_back("list", d->list.displays.size());
      if (const auto* p = std::get_if<LauncherReply::DisplayPicture>(&reply)) {
        EXPECT_FALSE(p->jpeg.empty());
        out.emplace_back("picture", p->display);
      }
    }
    return out;
  }
  LauncherRequest request() const { return LauncherRequest(LauncherRequest::Command::Displays{}, Uuid::random()); }
};

TEST(DisplayList, AMirroredSessionListsTheDisplaysThenTheirPictures) {
  Listing rig;
  auto& model = rig.share();
  model.sendDisplays(rig.request());
  // The pictures come after the list in virtual time; five seconds are ample for both.
  rig.world.rt.advance(5s);
  const auto lists = rig.replies<LauncherReply::Displays>();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].list.shared, std::optional<std::uint32_t>(SharingRig::mainDisplay));
  EXPECT_EQ(lists[0].list.home, std::nullopt);
  using Story = std::vector<std::pair<std::string, DisplayID>>;
  EXPECT_EQ(rig.story(), (Story{{"list", 2}, {"picture", 1}, {"picture", 2}}));
}

// Both runs send the same list; the phone feature decides only about the pictures. The mirrored
// session above gets its pictures without a feature being added.
TEST(DisplayList, OnAStageNoDisplayIsSharedAndPicturesNeedViewModes) {
  for (const bool viewModes : {false, true}) {
    SCOPED_TRACE(viewModes ? "with viewModes" : "without viewModes");
    Listing rig;
    auto& model = rig.share(SharingRig::mainDisplay, true);
    if (viewModes) model.phoneFeatures.insert("viewModes");
    // The home display expected below is that of the last placement, not of the first.
    rig.stage().placements = {{.display = SharingRig::mainDisplay}, {.display = SharingRig::external}};
    model.sendDisplays(rig.request());
    rig.world.rt.advance(5s);
    const auto lists = rig.replies<LauncherReply::Displays>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].list.shared, std::nullopt);
    EXPECT_EQ(lists[0].list.home, std::optional<std::uint32_t>(SharingRig::external)) << "the top window's display";
    using Story = std::vector<std::pair<std::string, DisplayID>>;
    // The count stays at two although the rig has a stage display besides these.
    EXPECT_EQ(rig.story(), (viewModes ? Story{{"list", 2}, {"picture", 1}, {"picture", 2}} : Story{{"list", 2}}))
        << "the stage's own display is not offered";
  }
}

TEST(DisplayList, ANewRequestCancelsThePicturesStillComing) {
  Listing rig;
  auto& model = rig.share();
  // Screenshots are taken one after another, which sets the times: the first picture is out at 500
  // ms and the second would follow at 1000 ms. The new request at 600 ms falls between them, so
  // the second picture of the first round never appears and the new round starts over with its
  // list.
  rig.world.screenCapture.screenshotDelay = 500ms;
  model.sendDisplays(rig.request());
  rig.world.rt.advance(600ms);
  model.sendDisplays(rig.request());
  rig.world.rt.advance(5s);
  using Story = std::vector<std::pair<std::string, DisplayID>>;
  EXPECT_EQ(rig.story(), (Story{{"list", 2}, {"picture", 1}, {"list", 2}, {"picture", 1}, {"picture", 2}}));
}

// Two separate reasons for the same story. Without the permission no picture is taken at all. With
// it, sharing stops at 100 ms, while the first screenshot still needs until 500 ms, and the
// finished picture must not go out.
TEST(DisplayList, NoPicturesWithoutScreenRecordingOrOnceSharingStopped) {
  for (const bool permission : {false, true}) {
    Listing rig;
    auto& model = rig.share();
    rig.world.screenCapture.screenshotDelay = 500ms;
    if (!permission) rig.world.mac.screenRecording = platform::sim::ScreenRecording::missing;
    model.sendDisplays(rig.request());
    rig.world.rt.advance(100ms);
    model.sharing = false;
    rig.world.rt.advance(5s);
    using Story = std::vector<std::pair<std::string, DisplayID>>;
    EXPECT_EQ(rig.story(), (Story{{"list", 2}}));
  }
}

// The first row is the only one that may adjust; each of the others takes away one condition. The
// call with a random session must fail in every row, the quiet one included.
TEST(StageCallbacks, MayAdjustOnlyWhileNothingElseMovesWindows) {
  struct Case {
    const char* name;
    std::function<void(SharingRig&)> change;
    bool may;
  };
  const Case cases[] = {
      {"a quiet session", [](SharingRig&) {}, true},
      {"a switch under way", [](SharingRig& r) { r.world.model->switching = Uuid::random(); }, false},
      {"a launcher action running", [](SharingRig& r) { r.launcher().acting = true; }, false},
      {"an inactive launcher", [](SharingRig& r) { r.launcher().isActive = false; }, false},
      {"no launcher", [](SharingRig& r) { r.world.model->launcher = nullptr; }, false},
      {"no Accessibility trust", [](SharingRig& r) { r.world.mac.accessibilityTrusted = false; }, false},
      {"the launcher may not act (input off)", [](SharingRig& r) { r.world.model->input = nullptr; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharingRig rig;
    auto& model = rig.share(SharingRig::mainDisplay, true);
    c.change(rig);
    EXPECT_EQ(model.stageMayAdjust(rig.session), c.may);
    EXPECT_FALSE(model.stageMayAdjust(Uuid::random())) << "never for another session";
  }
}

TEST(StageCallbacks, ReportsButtonsAndChangesReachThePanelAndThePhone) {
  SharingRig rig;
  auto& model = rig.share(SharingRig::mainDisplay, true);
  model.versionedPresentations = true;
  // The id of a session that is not running. Each callback below is tried with it first and must
  // leave no trace.
  const Uuid stale = Uuid::random();

  model.stageReport("窗口已放到手机屏。", stale);
  EXPECT_EQ(*model.windowStatus, "");
  model.stageReport("窗口已放到手机屏。", rig.session);
  EXPECT_EQ(*model.windowStatus, "窗口已放到手机屏。");

  const auto button = protocol::Rect::make(3370, 10, 14, 14);
  // Three calls, two replies: the stale one is dropped, and the change to no button is sent too,
  // as a CloseButton reply without a rectangle.
  model.stageButtonsChanged(button, stale);
  model.stageButtonsChanged(button, rig.session);
  model.stageButtonsChanged(std::nullopt, rig.session);
  EXPECT_EQ(rig.replies<LauncherReply::CloseButton>(),
            (std::vector<LauncherReply::CloseButton>{{button}, {std::nullopt}}));

  model.stageChanged(stale);
  EXPECT_FALSE(model.switching);
  model.stageChanged(rig.session);
  ASSERT_TRUE(model.switching) << "a changed stage picture is presented anew";
  // Set for the length of the switch, so that the launcher and its catalog last beyond it.
  EXPECT_TRUE(model.retainingCatalog);
  EXPECT_NE(model.launcher, nullptr) << "the launcher survives a presentation";
  rig.until([&] { return !presentations(rig).empty(); });
  ASSERT_EQ(presentations(rig).size(), 1u);
  // The canvas follows the source being shown, here the stage instead of the 1440 × 900 main
  // display.
  EXPECT_EQ(presentations(rig)[0].canvas, (protocol::Size{390, 844})) << "the stage rectangle";
}

}  // namespace
}  // namespace brimlock::host
