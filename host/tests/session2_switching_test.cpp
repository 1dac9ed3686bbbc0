// Source switching inside a sharing session on the virtual Mac: the region
// hand-over around the phone's answer, a presentation that moves or replaces
// the running capture, an unplugged chosen display, and the failures that
// end the session.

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
using protocol::XText;
using testing::SharingRig;

// The switching code gets this text as the phone's answer; one test compares it with what reached
// the connection, so it must arrive unchanged.
const std::string phoneAnswer = "v=0\r\no=- 8 3 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

struct Switching : SharingRig {
  // The region of the offer the phone received, once it was sent.
  std::optional<Uuid> offered() const {
    // An offer takes one of two forms, a track offer or a presentation inside a launcher reply.
    // The first one found wins, so after a second switch in the same rig this would still give the
    // region of the first.
    for (const auto& message : sent()) {
      if (const auto* offer = std::get_if<DesktopAction::TrackOffer>(&message.action)) return offer->region;
      if (const auto* reply = std::get_if<DesktopAction::LauncherReply>(&message.action))
        if (const auto* p = std::get_if<LauncherReply::Presentation>(&reply->reply)) return p->offer.region;
    }
    return std::nullopt;
  }
  bool waitForOffer() {
    return until([&] { return offered().has_value(); });
  }
  bool waitForFinish() {
    // Says only that no switch is pending any more; the tests check separately what it led to.
    return until([&] { return !world.model->switching; });
  }
  DesktopMessage heartbeat(Uuid onRegion) const { return {session, onRegion, DesktopAction::Heartbeat{}}; }
  // A presentation switch, as a window selection with presentation support starts it.
  void presentSelection() {
    // Without this the selection would be forwarded as a plain reply and no switch would begin.
    world.model->versionedPresentations = true;
    EXPECT_TRUE(
        world.model->forwardLauncherReply(LauncherReply::Selected{Uuid::random(), Uuid::random(), {}}, session));
  }
};

// Walks through one switch: input and capture are taken away, the offer goes out, a wrong answer
// changes nothing, and the right one moves the region first and restores capture and input
// afterwards.
TEST(SourceSwitch, TheOfferGoesOnTheOldRegionAndOnlyTheNewOneCountsAfterTheAnswer) {
  Switching rig;
  auto& model = rig.share();
  // Saved now because the switch detaches this capture, and its late end report is played back
  // below.
  const auto detachedID = model.captureID;
  rig.presentSelection();
  ASSERT_TRUE(model.switching);
  // A copy, since model.switching is emptied when the switch finishes but the region is still
  // needed for the heartbeats.
  const Uuid next = *model.switching;
  EXPECT_EQ(model.input, nullptr) << "input is off during the switch";
  EXPECT_EQ(model.capture, nullptr) << "a mirrored display's capture is detached";
  // The generation is the current one; only the capture id is outdated, and that must suffice to
  // ignore the report. Otherwise every switch of a mirrored display could end its own session.
  model.captureEnded("屏幕录制已停止。", model.generation, detachedID);
  rig.world.rt.runPending();
  EXPECT_TRUE(*model.sharing) << "the end report of the detached capture does not count";

  ASSERT_TRUE(rig.waitForOffer());
  EXPECT_EQ(*rig.offered(), next);
  EXPECT_EQ(rig.sent().back().region, rig.region) << "sent on the old region";
  EXPECT_EQ(model.activeRegion, rig.region) << "until the answer";

  model.completeSwitch(Uuid::random(), phoneAnswer);  // an answer for no pending switch
  EXPECT_EQ(model.activeRegion, rig.region);
  // The region changes within this call, while the rest is still to come: the switch remains
  // pending until the answer is applied and the source is running.
  model.completeSwitch(next, phoneAnswer);
  EXPECT_EQ(model.activeRegion, next) << "changed before the answer is applied";
  EXPECT_TRUE(model.switching);

  ASSERT_TRUE(rig.waitForFinish());
  EXPECT_EQ(rig.connection()->remoteDescriptions.back().sdp, phoneAnswer);
  ASSERT_NE(model.input, nullptr);
  // Both heartbeats name the same session and differ in the region alone, so the region decides.
  EXPECT_FALSE(model.input->accept(rig.heartbeat(rig.region), false)) << "the old region is refused";
  EXPECT_TRUE(model.input->accept(rig.heartbeat(next), false)) << "the new region is admitted";
  ASSERT_NE(model.capture, nullptr) << "a new capture on the display";
  EXPECT_EQ(model.capturedDisplay, SharingRig::mainDisplay);
  EXPECT_NE(model.launcher, nullptr) << "a presentation keeps the launcher";
  EXPECT_FALSE(model.retainingCatalog);
  EXPECT_EQ(rig.launcher().calls.back(), "sendContext");
}

// Unlike a mirrored display, a stage keeps its capture during the switch. After the answer the
// stream either moves to the new rectangle, keeping object and id, or gives way to a new one. The
// crop, input and launcher must come out the same both ways.
TEST(SourceSwitch, APresentationOnTheStageMovesTheCaptureOrReplacesIt) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "the stream moves" : "the stream does not move");
    Switching rig;
    // Set before sharing starts, so that it holds for the stream that share() brings up.
    rig.renders = moves;  // a moved stream proves itself with a fresh frame of the new source
    auto& model = rig.share(SharingRig::mainDisplay, true);
    const auto running = model.capture;
    const auto runningID = model.captureID;
    const auto launcher = model.launcher;
    model.versionedPresentations = true;
    rig.stage().source = protocol::Rect::make(0, 0, 390, 600);  // the window shown is shorter
    model.stageChanged(rig.session);
    ASSERT_TRUE(model.switching);
    EXPECT_EQ(model.capture, running) << "kept while the presentation is pending";
    ASSERT_TRUE(rig.waitForOffer());
    model.completeSwitch(*model.switching, phoneAnswer);
    ASSERT_TRUE(rig.waitForFinish());

    EXPECT_EQ(model.capture == running, moves);
    EXPECT_EQ(model.captureID == runningID, moves);
    EXPECT_EQ(model.launcher, launcher) << "the launcher and its catalog stay";
    EXPECT_EQ(model.capturedCrop, std::optional<QRectF>(QRectF(0, 0, 390, 600)));
    ASSERT_NE(model.input, nullptr);
    EXPECT_EQ(model.input->region, *model.activeRegion);
    EXPECT_TRUE(*model.sharing);
    if (!moves) {
      // Either a destroyed stream or one that still exists but no longer runs satisfies this,
      // since the list holds only weak references.
      EXPECT_FALSE(rig.world.screenCapture.streams.front().lock() &&
                   rig.world.screenCapture.streams.front().lock()->running())
          << "the old stream was stopped";
    }
  }
}

TEST(SourceSwitch, AnUnpluggedChoiceFallsBackToTheMainDisplayWithoutBeingStored) {
  Switching rig;
  auto& model = rig.share(SharingRig::external);
  EXPECT_EQ(rig.world.defaults.string("sharedDisplayUUID"), std::optional<std::string>(SharingRig::externalUUID));
  // Taken after share(), so the count below shows that the fallback stored nothing.
  const auto stores = rig.world.neighbours.displays.stores;
  rig.world.mac.display(SharingRig::external)->online = false;
  EXPECT_FALSE(model.stageIntact());
  model.beginSwitch(std::nullopt);  // as the pulse does for a source that is no longer intact
  ASSERT_TRUE(rig.waitForOffer());
  model.completeSwitch(*model.switching, phoneAnswer);
  ASSERT_TRUE(rig.waitForFinish());

  EXPECT_EQ(model.capturedDisplay, SharingRig::mainDisplay);
  EXPECT_EQ(*model.displayID, SharingRig::mainDisplay);
  // The main display is 1440 × 900 points at two pixels per point, hence 2880 × 1800 pixels. Both
  // values must be renewed with the source, or stageIntact() would compare the new display with
  // the old one's size.
  EXPECT_EQ(model.capturedSize, QSizeF(1440, 900));
  EXPECT_EQ(model.capturedPixels, QSizeF(2880, 1800));
  EXPECT_TRUE(model.stageIntact());
  EXPECT_EQ(rig.world.neighbours.displays.stores, stores) << "the fallback is not the user's choice";
  EXPECT_EQ(rig.world.defaults.string("sharedDisplayUUID"), std::optional<std::string>(SharingRig::externalUUID));
  EXPECT_NE(model.capture, nullptr);
  EXPECT_TRUE(*model.sharing);
}

// Every row shares first and then alters one thing about the source. Pixels and points count
// separately: the new mode leaves the bounds alone, and the new bounds leave the mode alone.
TEST(SourceSwitch, StageIntactFollowsTheCapturedSource) {
  struct Case {
    const char* name;
    bool withStage;
    std::function<void(Switching&)> change;
    bool intact;
  };
  const Case cases[] = {
      {"a mirrored display as captured", false, [](Switching&) {}, true},
      {"another display chosen", false, [](Switching& r) { r.world.model->displayID = SharingRig::external; }, false},
      {"a new resolution", false,
       [](Switching& r) { r.world.mac.display(SharingRig::mainDisplay)->mode = platform::sim::DisplayMode{1440, 900}; },
       false},
      {"a new size in points", false,
       [](Switching& r) { r.world.mac.display(SharingRig::mainDisplay)->bounds = {0, 0, 1680, 1050}; }, false},
      {"a stage as captured", true, [](Switching&) {}, true},
      {"a stage that is no longer usable", true, [](Switching& r) { r.stage().usable = false; }, false},
      {"a growing stage skips the size tests", true,
       [](Switching& r) {
         // With grows set, the changed bounds in the next line do not matter. The offline row
         // below it shows that a stage must still be online.
         r.stage().grows = true;
         r.world.mac.display(SharingRig::stageDisplay)->bounds = {3360, 0, 430, 932};
       },
       true},
      {"a stage display gone offline", true,
       [](Switching& r) { r.world.mac.display(SharingRig::stageDisplay)->online = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switching rig;
    auto& model = rig.share(SharingRig::mainDisplay, c.withStage);
    c.change(rig);
    EXPECT_EQ(model.stageIntact(), c.intact);
  }
}

// Each row lets the switch fail at a different step: at its start, when sending the offer, when
// applying the answer, when checking the stage again, or when starting the new capture.
TEST(SourceSwitch, FailuresEndTheSessionWithTheirNotice) {
  struct Case {
    const char* name;
    bool withStage;
    std::function<void(Switching&)> begin;   // starts the switch
    std::function<void(Switching&)> meddle;  // after the offer, before the answer
    std::optional<std::string> notice;       // none: the session goes on
  };
  // The plain switch carries no presentation. On a stage this already ends the session, whereas
  // stageChanged() with presentations enabled keeps it going until the answer.
  const auto renew = [](Switching& r) { r.world.model->beginSwitch(std::nullopt); };
  const auto present = [](Switching& r) {
    r.world.model->versionedPresentations = true;
    r.world.model->stageChanged(r.session);
  };
  const Case cases[] = {
      {"a changed stage with nothing pending", true, renew, nullptr, XText::text("手机专属屏已更改，已停止共享。")},
      {"the offer cannot be sent", false,
       [](Switching& r) {
         // Blocked before the switch begins, so no offer ever appears and the answer step is
         // skipped.
         r.connection()->channel("control")->acceptsSends = false;
         r.world.model->beginSwitch(std::nullopt);
       },
       nullptr, connectivity::errorDescription(connectivity::LinkError::closed)},
      {"the answer cannot be applied", false, renew,
       [](Switching& r) { r.connection()->remoteError = platform::webrtc::Error{"远端描述无效"}; }, "远端描述无效"},
      {"the stage was lost while a presentation was pending", true, present,
       [](Switching& r) { r.stage().usable = false; }, XText::text("共享区域已变化，请重新选择窗口。")},
      {"the new capture cannot start", false, renew,
       [](Switching& r) {
         // Installed after the offer, when the session's first stream already exists, so only the
         // stream made for the new source fails to start.
         r.world.screenCapture.onMake = [](platform::sim::SimStream& s) {
           s.startError = platform::capture::Error{"SCStreamErrorDomain", -3801, "无法开始录制屏幕。"};
         };
       },
       "无法开始录制屏幕。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switching rig;
    auto& model = rig.share(SharingRig::mainDisplay, c.withStage);
    const auto generation = model.generation;
    c.begin(rig);
    // Skips the answer where the switch never began or its offer never went out. The order matters
    // too: model.switching is read again inside.
    if (model.switching && rig.waitForOffer()) {
      // Rows with nullptr hold an empty std::function, and calling one would throw.
      if (c.meddle) c.meddle(rig);
      model.completeSwitch(*model.switching, phoneAnswer);
    }
    rig.world.rt.advance(2s);
    // The generation changes when a session ends, so it shows the end independently of the sharing
    // flag.
    EXPECT_NE(model.generation, generation) << "the session ended";
    EXPECT_FALSE(*model.sharing);
    EXPECT_EQ(*model.statusMessage, c.notice);
  }
}

TEST(SourceSwitch, ASecondBeginWhileOneIsUnderWayChangesNothing) {
  Switching rig;
  auto& model = rig.share();
  model.beginSwitch(std::nullopt);
  const auto first = model.switching;
  const auto deadline = model.switchDeadline;
  // Moves the wall clock so that a deadline worked out anew would come out different; without the
  // jump an overwritten deadline could look the same.
  rig.world.wallNow += 5s;
  model.beginSwitch(std::nullopt);
  EXPECT_EQ(model.switching, first);
  EXPECT_EQ(model.switchDeadline, deadline) << "the first keeps its deadline";
  ASSERT_TRUE(rig.waitForOffer());
  // Leaves time for a second offer to turn up before the offers are counted.
  rig.world.rt.advance(1s);
  int offers = 0;
  for (const auto& message : rig.sent()) offers += std::holds_alternative<DesktopAction::TrackOffer>(message.action);
  EXPECT_EQ(offers, 1);
}

// Four conditions joined by "and": the first row meets them all, and each of the others drops
// exactly one.
TEST(PrivacyCover, LaidOnlyWhileControlCoverRelockAndSharingAllHold) {
  struct Case {
    const char* name;
    bool control, cover, relocks, sharing;
    bool shown;
  };
  const Case cases[] = {
      {"all hold", true, true, true, true, true},
      {"no control", false, true, true, true, false},
      {"the cover setting off", true, false, true, true, false},
      {"no relock", true, true, false, true, false},
      {"not sharing", true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switching rig;
    auto& model = rig.share(SharingRig::external);
    model.grantedControl = c.control;
    model.coverMac = c.cover;
    model.relocks = c.relocks;
    model.sharing = c.sharing;
    model.coverMacIfNeeded();
    auto* cover = rig.world.neighbours.privacy;
    // There may be no cover object at all when nothing was laid, so the pointer is tested first.
    const bool shown = cover && !cover->shows.empty();
    EXPECT_EQ(shown, c.shown);
    if (shown) {
      // The set names the display that is left out, not those that are covered.
      EXPECT_EQ(cover->shows.back(), std::set<DisplayID>{SharingRig::external}) << "all but the captured display";
    }
  }
}

}  // namespace
}  // namespace brimlock::host
