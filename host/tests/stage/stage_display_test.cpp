// The stage's virtual display: its sides and serial numbers, the size a new
// stage asks for, the 5 s keep that lets the next stage reuse it, mirroring
// undone, other displays' modes put back, stale colour profiles and the
// backing scale.

#include <gtest/gtest.h>

#include <algorithm>

#include "StageWorld.hpp"
#include "host/stage/BRQPhoneDisplay.hpp"

namespace brimlock::host::testing {
namespace {

namespace power = platform::power;

// Counts the displays whose vendor number is 0x5156, the vendor that the stage's display
// descriptor carries. The two real displays of the world do not match, so 0 means that no virtual
// display is left.
int ownDisplays(const sim::Mac& mac) {
  return static_cast<int>(std::count_if(mac.displays.begin(), mac.displays.end(),
                                        [](const sim::Display& d) { return d.vendor == 0x5156; }));
}

TEST(PhoneDisplay, SidesOutside480To2048AreRefused) {
  StageWorld w;
  struct Case {
    std::uint32_t width, height;
    bool made;
  };
  // The first four sizes put one side a single point outside the range and keep the other legal,
  // so a failure names the side that was misjudged. The last two use both limits at once, in both
  // orientations.
  for (const auto& c : {Case{479, 800, false}, Case{800, 479, false}, Case{2049, 800, false}, Case{800, 2049, false},
                        Case{480, 2048, true}, Case{2048, 480, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto display = BRQPhoneDisplay::make(w.cg, c.width, c.height, "Tovik · 手机");
    EXPECT_EQ(display != nullptr, c.made);
    if (!display) continue;
    auto* d = w.mac.display(display->displayID());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bounds.width, c.width);
    EXPECT_EQ(d->bounds.height, c.height);
    // The limits also hold after creation: applyWidth refuses 479 and 2049 on a display that was
    // made within the range.
    EXPECT_FALSE(display->applyWidth(479, 800));
    EXPECT_FALSE(display->applyWidth(800, 2049));
  }
}

TEST(PhoneDisplay, DescriptorAndSerialNumbersUntilAnIDComes) {
  StageWorld w;
  // Serial numbers 1 and 2 are answered with display ID 0, so make has to go on to 3. That leaves
  // three descriptors behind, and the last one belongs to the display that came into being.
  w.virtualDisplays.zeroIDSerials = {1, 2};
  auto display = BRQPhoneDisplay::make(w.cg, 843, 908, "Tovik · 手机");
  ASSERT_TRUE(display);
  ASSERT_EQ(w.virtualDisplays.descriptors.size(), 3u);
  const auto& d = w.virtualDisplays.descriptors.back();
  EXPECT_EQ(d.serialNum, 3u);
  EXPECT_EQ(d.vendorID, 0x5156u);
  EXPECT_EQ(d.productID, 272u);
  EXPECT_EQ(d.name, "Tovik · 手机");
  EXPECT_EQ(d.maxPixelsWide, 4096u);
  // The physical width follows from the points at 0.22 mm each: 843 * 0.22 = 185.46 mm.
  EXPECT_DOUBLE_EQ(d.sizeInMillimeters.width, 843 * 0.22);
  EXPECT_EQ(d.whitePoint, (platform::displays::Point{0.3127, 0.329}));
  // Three descriptors but one settings entry: a size is applied to the display that got an ID, not
  // to the two attempts before it.
  ASSERT_EQ(w.virtualDisplays.settings.size(), 1u);
  EXPECT_EQ(w.virtualDisplays.settings[0].hiDPI, 1u);
  ASSERT_EQ(w.virtualDisplays.settings[0].modes.size(), 1u);
  EXPECT_EQ(w.virtualDisplays.settings[0].modes[0].refreshRate, 60.0);
  EXPECT_EQ(ownDisplays(w.mac), 1);

  // No ID from any serial number, missing classes, or a refused first size: none.
  struct Case {
    const char* what;
    std::function<void(sim::VirtualDisplaysState&)> set;
  };
  // Two zero IDs are survived above, four are not: make gives up instead of trying serial numbers
  // without end.
  const Case failing[] = {
      {"four IDs of 0", [](auto& s) { s.zeroIDSerials = {1, 2, 3, 4}; }},
      {"classes missing", [](auto& s) { s.classesMissing = true; }},
      {"raising", [](auto& s) { s.raises = true; }},
      {"size refused", [](auto& s) { s.refusesSettings = true; }},
  };
  for (const auto& c : failing) {
    StageWorld f;
    c.set(f.virtualDisplays);
    EXPECT_FALSE(BRQPhoneDisplay::make(f.cg, 843, 908, "x")) << c.what;
    // A failed make must leave nothing behind on the Mac, which matters most for the refused size,
    // where the display already had its ID. The stage's own make passes the failure on as null.
    EXPECT_EQ(ownDisplays(f.mac), 0) << c.what;
    EXPECT_FALSE(f.make()) << c.what;
  }
}

TEST(PhoneDisplay, ANewStageAsksForItsStartSide) {
  struct Case {
    std::int64_t width, height;
    int startSide;
  };
  // The start side is the longer side of the phone, held between 800 and 1984: 844 stays, 3000
  // becomes 1984 and 500 becomes 800. The aspect is 0.5 in all three cases, so the differences
  // come from the viewport.
  for (const auto& c : {Case{390, 844, 844}, Case{3000, 2500, 1984}, Case{300, 500, 800}}) {
    StageWorld w;
    auto stage = w.make(0.5, protocol::PhoneViewport{c.width, c.height});
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->startSide, c.startSide);
    auto* d = w.stageDisplay(*stage);
    ASSERT_TRUE(d);
    // One point narrower than the start side, and 64 points higher. For the largest start side
    // this gives 1984 + 64 = 2048, exactly the highest side a display may have. Once prepared, the
    // 843 points of the first case are 844.
    EXPECT_EQ(d->bounds.width, c.startSide - 1);
    EXPECT_EQ(d->bounds.height, c.startSide + 64);
  }
}

TEST(PhoneDisplay, AClosedStagesDisplayIsKeptFiveSecondsForTheNext) {
  StageWorld w;
  auto first = w.ready();
  ASSERT_TRUE(first);
  const auto id = first->screenID();
  first->close(true);
  ASSERT_EQ(w.mac.activities.size(), 1u);
  EXPECT_EQ(w.mac.activities.begin()->second.options, power::activity::idleDisplaySleepDisabled);
  EXPECT_EQ(w.mac.activities.begin()->second.reason, "Tovik 保留手机专属屏");
  // Both references to the stage are dropped, so the display can survive only because the stage
  // displays object keeps it, not because a stage still holds it.
  w.made.clear();
  first.reset();

  // 4.9 s is just inside the keep. Taking the display over must also end the activity that held
  // off display sleep.
  w.rt.advance(platform::seconds(4.9));
  auto second = w.make();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->screenID(), id);  // the same display
  EXPECT_TRUE(w.mac.activities.empty());
  EXPECT_TRUE(w.await<bool>([second] { return second->prepare(); }).value_or(false));
  second->close(true);
  w.made.clear();
  second.reset();
  // The keep starts afresh with the second close: a full 5 s counted from there removes the
  // display, and the third stage gets a new ID.
  w.rt.advance(platform::seconds(5));
  EXPECT_EQ(ownDisplays(w.mac), 0);
  EXPECT_TRUE(w.mac.activities.empty());
  auto third = w.make();
  ASSERT_TRUE(third);
  EXPECT_NE(third->screenID(), id);

  // A display that went offline is neither kept nor reused.
  third->close(true);
  w.made.clear();
  // The ID is read before the last reference goes, because it is needed to switch the kept display
  // offline and to compare with the fourth stage's.
  const auto thirdID = third->screenID();
  third.reset();
  w.mac.display(thirdID)->online = false;
  auto fourth = w.make();
  ASSERT_TRUE(fourth);
  EXPECT_NE(fourth->screenID(), thirdID);
  EXPECT_TRUE(w.mac.activities.empty());
  // This time the display is offline before the close, so the close itself must decline to keep it
  // and start no activity.
  w.mac.display(fourth->screenID())->online = false;
  fourth->close(true);
  EXPECT_TRUE(w.mac.activities.empty());
  EXPECT_FALSE(w.displays.keptScreen);
}

TEST(PhoneDisplay, MirroringThatInvolvesAStageDisplayIsUndone) {
  StageWorld w;
  auto stage = w.ready();
  ASSERT_TRUE(stage);
  const auto own = stage->screenID();
  struct Case {
    const char* what;
    DisplayID display, master;
    bool undone;
  };
  // What decides is whether a stage display takes part, as the mirror or as the master. A mirror
  // set between the external and the main display is the user's own affair and stays.
  for (const auto& c : {Case{"own onto a real one", own, StageWorld::mainDisplay, true},
                        Case{"a real one onto own", StageWorld::external, own, true},
                        Case{"between two others", StageWorld::external, StageWorld::mainDisplay, false}}) {
    w.virtualDisplays.mirror(w.mac, c.display, c.master);
    w.rt.runPending();
    EXPECT_EQ(!w.mac.display(c.display)->mirrorOf.has_value(), c.undone) << c.what;
    w.mac.display(c.display)->mirrorOf.reset();
  }
}

TEST(PhoneDisplay, OnlyChangedModesArePutBack) {
  StageWorld w;
  // Made but not yet prepared, so that the mode change below falls between the two steps. The
  // modes to return to are those from before the change.
  auto stage = w.make();
  ASSERT_TRUE(stage);
  // The system picked another mode for the external display as the stage appeared.
  w.mac.display(StageWorld::external)->mode = sim::DisplayMode{1280, 720, 1280, 720, 33};
  w.virtualDisplays.configured.clear();
  ASSERT_TRUE(w.await<bool>([stage] { return stage->prepare(); }).value_or(false));
  // The log names display 2 and its earlier mode 22. The main display is missing from it because
  // its mode never changed.
  EXPECT_EQ(w.virtualDisplays.configured, (std::vector<std::string>{"mode 2 22", "complete 2"}));
  EXPECT_EQ(w.mac.display(StageWorld::external)->mode->ioModeID, 22);
  w.virtualDisplays.configured.clear();
  // Everything is back as it was, so a second call must not open another display configuration.
  stage->restoreOtherModes();
  EXPECT_TRUE(w.virtualDisplays.configured.empty());
}

TEST(PhoneDisplay, StaleColourProfilesAndBackingScale) {
  StageWorld w;
  EXPECT_EQ(w.displays.disconnectedColorSyncDisplays(), 0);
  using Info = std::map<std::string, std::string>;
  w.virtualDisplays.profiles = {
      Info{{"DeviceClass", "mntr"}, {"DeviceID", "37D8832A-2D66-02CA-B9F7-8F30A301B230"}},  // online
      Info{{"DeviceClass", "mntr"}, {"DeviceID", "0F0F0F0F-1111-2222-3333-444444444444"}},  // gone
      Info{{"DeviceClass", "prtr"}, {"DeviceID", "0F0F0F0F-1111-2222-3333-555555555555"}},  // a printer
      Info{{"DeviceClass", "mntr"}},                                                        // no ID
      std::nullopt,
  };
  // Counted is the one monitor profile whose ID matches no online display. The online monitor, the
  // printer, the entry without an ID and the empty entry are passed over.
  EXPECT_EQ(w.displays.disconnectedColorSyncDisplays(), 1);

  auto stage = w.make();
  ASSERT_TRUE(stage);
  auto* d = w.mac.display(stage->screenID());
  d->mode = sim::DisplayMode{1600, 1800, 800, 900, 1};
  // The scale is pixels over points, 1600 / 800 = 2. Without a mode there is nothing to divide,
  // and it falls back to 1.
  EXPECT_EQ(stage->backingScale(), 2);
  d->mode.reset();
  EXPECT_EQ(stage->backingScale(), 1);
}

}  // namespace
}  // namespace brimlock::host::testing
