// The displays the phone is offered, the one remembered as shared, and the
// display pictures, on a virtual Mac with a rotated display, the phone
// stage's virtual display, a mirror and a display that is switched off.

#include <gtest/gtest.h>

#include <QImage>

#include "Run.hpp"
#include "host/capture/MacDisplays.hpp"
#include "platform/sim/SimDefaults.hpp"
#include "platform/sim/SimDisplays.hpp"
#include "platform/sim/SimScreenCapture.hpp"
#include "protocol/LauncherReply.hpp"

namespace {

using namespace brimlock::host;
using namespace std::chrono_literals;
using brimlock::Bytes;
using brimlock::host::testing::run;
using platform::sim::Display;
using platform::sim::DisplayMode;

// The expected result of the tests that fall back: this display is the Mac's main one, with the id
// 1.
constexpr const char* mainUUID = "4C0D1F2E-8A3B-4E55-9C61-2F7A0B1C3D41";
// Contains the letters A to F, which matters for the row that stores it in lower case: with digits
// alone, a comparison that minds case would pass unnoticed.
constexpr const char* rotatedUUID = "9E21B4A7-5C3D-4F08-A1B2-7C6D5E4F3A29";
constexpr const char* stageUUID = "11111111-2222-3333-4444-555555555555";
constexpr const char* mirrorUUID = "66666666-7777-8888-9999-AAAAAAAAAAAA";

// Members are built in the order they are declared, so rt and mac come before the simulated
// services that take them, and the subject comes last because it takes all of those. Destruction
// runs in reverse, which lets the subject go before anything it was given.
struct Fixture {
  platform::VirtualRuntime rt;
  platform::sim::Mac mac;
  platform::sim::SimDisplays displays{mac};
  platform::sim::SimScreens screens{mac};
  platform::sim::SimScreenCaptureKit kit{mac, rt};
  platform::sim::SimDefaults defaults{mac};
  MacDisplays subject{displays, screens, kit, defaults, rt};

  Fixture() {
    // Ties the Mac's clock to virtual time, so advancing rt moves both. The lambda holds this, so
    // a Fixture must stay where it was built.
    mac.setClock([this] { return rt.now().sinceOrigin; });
    // Ids are one more than the index, so displays[1] is id 2. Bounds and modes differ on purpose:
    // the first display is 1440 wide in its bounds and 2880 in its mode, and the turned one has
    // upright bounds with a mode still lying on its side. Display 6 has neither mode nor UUID,
    // which the tests of pixel sizes and of storing rely on.
    mac.displays = {
        {.id = 1,
         .name = "Built-in",
         .bounds = {0, 0, 1440, 900},
         .mode = DisplayMode{2880, 1800},
         .builtIn = true,
         .uuid = mainUUID},
        {.id = 2,
         .name = "Turned",
         .bounds = {1440, 0, 1440, 2560},
         .mode = DisplayMode{2560, 1440},
         .rotation = 90,
         .uuid = rotatedUUID},
        {.id = 3,
         .name = "Stage",
         .bounds = {-400, 0, 390, 844},
         .mode = DisplayMode{1170, 2532},
         .vendor = 0x5156,
         .uuid = stageUUID},
        {.id = 4,
         .name = "Mirror",
         .bounds = {0, 0, 1440, 900},
         .mode = DisplayMode{1440, 900},
         .mirrorOf = 1,
         .uuid = mirrorUUID},
        {.id = 5, .name = "Asleep", .bounds = {0, 900, 800, 600}, .active = false},
        {.id = 6, .name = "No mode", .bounds = {2880, 0, 800.7, 600.2}},
    };
    mac.mainDisplay = 1;
  }
};

// Three of the six displays remain: 3 is the stage, 4 mirrors display 1 and 5 is inactive. The
// later checks index this list by position, so they depend on the order 1, 2, 6.
TEST(DisplayList, OffersOnlyShareableDisplaysInScreenOrder) {
  Fixture f;
  auto list = f.subject.displayList(std::nullopt, std::nullopt);
  std::vector<std::uint32_t> ids;
  for (const auto& d : list.displays) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 6})) << "not the stage, the mirror or the inactive display";

  const auto& main = list.displays[0];
  EXPECT_EQ(main.name, "Built-in");
  EXPECT_TRUE(main.main && main.builtIn);
  EXPECT_EQ(main.frame, brimlock::protocol::Rect::make(0, 0, 1440, 900));
  // Puts both sides in one vector, so that a failure prints width and height together and a
  // swapped pair is easy to see.
  auto pixels = [](const brimlock::protocol::MacDisplay& d) { return std::vector{d.pixelWidth, d.pixelHeight}; };
  EXPECT_EQ(pixels(main), (std::vector<std::int64_t>{2880, 1800}));
  EXPECT_EQ(pixels(list.displays[1]), (std::vector<std::int64_t>{1440, 2560}))
      << "a display turned by 90 degrees exchanges its mode's sides";
  // The bounds are 800.7 by 600.2. Rounding to the nearest would give 801 for the width, so this
  // tells truncation from rounding.
  EXPECT_EQ(pixels(list.displays[2]), (std::vector<std::int64_t>{800, 600})) << "without a mode, the bounds truncated";
  EXPECT_FALSE(list.displays[1].main || list.displays[1].builtIn);

  // The master of a mirror set stays; a display the list has no room for cannot be shared.
  EXPECT_TRUE(f.subject.isShareableDisplay(1));
  EXPECT_FALSE(f.subject.isShareableDisplay(4));
}

// The two ids are checked independently: a bad shared id is dropped without touching home, and the
// other way round. Display 3 exists on the Mac but is not offered, so existing is not enough.
TEST(DisplayList, SharedAndHomeSurviveOnlyWhenListed) {
  Fixture f;
  struct Row {
    const char* name;
    std::optional<std::uint32_t> shared, home, expectShared, expectHome;
  };
  const Row rows[] = {
      {"both listed", 2, 1, 2, 1},
      {"shared names the stage", 3, 1, std::nullopt, 1},
      {"home names the mirror", 1, 4, 1, std::nullopt},
      {"unknown ids", 99, 98, std::nullopt, std::nullopt},
      {"none given", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // One fixture serves the whole table, as no row changes the Mac or the defaults.
  for (const auto& row : rows) {
    auto list = f.subject.displayList(row.shared, row.home);
    EXPECT_EQ(list.shared, row.expectShared) << row.name;
    EXPECT_EQ(list.home, row.expectHome) << row.name;
    // The list must remain valid for the protocol even after an id was dropped from it.
    EXPECT_TRUE(list.valid()) << row.name;
  }
}

TEST(DisplayList, SkipsScreensWithoutANumberAndFailingQueries) {
  Fixture f;
  // With display 2 gone from the list, 1 and 6 remain, hence the size of 2 below.
  f.mac.displays[1].hasScreen = false;  // no screen of its own: not listed, still shareable
  EXPECT_EQ(f.subject.displayList(std::nullopt, std::nullopt).displays.size(), 2u);
  EXPECT_TRUE(f.subject.isShareableDisplay(2));
  // A failing query counts as no displays at all: even display 1, which was listed a moment ago,
  // is then neither offered nor shareable.
  f.displays.listFails = true;
  EXPECT_TRUE(f.subject.displayList(1, std::nullopt).displays.empty());
  EXPECT_FALSE(f.subject.isShareableDisplay(1));
}

TEST(SharedDisplay, FallsBackToTheMainDisplay) {
  struct Row {
    const char* name;
    // Holds a defaults Value and not a string, so that a row can store a value of the wrong type.
    std::optional<platform::defaults::Value> stored;
    std::uint32_t expected;
  };
  // The stored number 2 is also the id of a real display, yet the answer is 1: a number is not
  // taken for an id. The mirror and the stage are found by their UUIDs but may not be shared, so
  // they end at the main display as an unknown UUID does.
  const Row rows[] = {
      {"nothing stored", std::nullopt, 1},
      {"remembered display", rotatedUUID, 2},
      {"remembered in lower case", "9e21b4a7-5c3d-4f08-a1b2-7c6d5e4f3a29", 2},
      {"not a UUID", "display two", 1},
      {"not a string", platform::defaults::Value(2), 1},
      {"unknown display", "00000000-0000-0000-0000-000000000001", 1},
      {"now a mirror", mirrorUUID, 1},
      {"the phone stage", stageUUID, 1},
  };
  for (const auto& row : rows) {
    // A new fixture for each row keeps one row's stored value from reaching the next.
    Fixture f;
    // The first row leaves the key absent, which is a different case from an unreadable value.
    if (row.stored) f.defaults.set(MacDisplays::sharedDisplayKey, *row.stored);
    EXPECT_EQ(f.subject.sharedDisplayID(), row.expected) << row.name;
  }
}

TEST(SharedDisplay, StoresTheDisplaysUUID) {
  Fixture f;
  f.subject.storeSharedDisplay(2);
  EXPECT_EQ(f.defaults.string(MacDisplays::sharedDisplayKey), rotatedUUID);
  EXPECT_EQ(f.subject.sharedDisplayID(), 2u);
  f.subject.storeSharedDisplay(6);  // no UUID: nothing stored
  // The earlier choice survives: a display that cannot be remembered does not clear the one that
  // was.
  EXPECT_EQ(f.defaults.string(MacDisplays::sharedDisplayKey), rotatedUUID);
}

TEST(DisplayPicture, SizesAndEncodingChoice) {
  // The width is brought to 480 and the height follows: 480 / 5120 is 0.09375, and 2880 times that
  // is 270.
  EXPECT_EQ(MacDisplays::pictureSize(5120, 2880), std::pair(480, 270));
  // Each side is at least 2, the one case here in which the result exceeds the display.
  EXPECT_EQ(MacDisplays::pictureSize(1, 1), std::pair(2, 2));
  EXPECT_EQ(MacDisplays::pictureSize(400, 300), std::pair(400, 300)) << "never enlarged";

  struct Row {
    const char* name;
    std::vector<std::optional<std::size_t>> sizes;  // at 0.6, 0.4, 0.25
    std::optional<std::size_t> expected;
  };
  // The first encoding within the bound wins, not the smallest: with 40000, 30000 and 20000 the
  // answer is 30000. The bound itself still fits. A failed encoding moves on to the next factor
  // and does not end the search.
  const Row rows[] = {
      {"first fits", {{20000}, {15000}, {9000}}, 20000},
      {"0.4 fits", {{40000}, {30000}, {20000}}, 30000},
      {"exactly the bound", {{36864}, {30000}, {20000}}, 36864},
      {"none fits", {{60000}, {50000}, {40000}}, std::nullopt},
      {"failed encodings skipped", {std::nullopt, std::nullopt, {100}}, 100},
      {"every encoding fails", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& row : rows) {
    std::vector<double> asked;
    auto chosen = brimlock::protocol::LauncherReply::fitted(std::size(MacDisplays::pictureFactors),
                                                            [&](std::size_t step) -> std::optional<Bytes> {
                                                              asked.push_back(MacDisplays::pictureFactors[step]);
                                                              // Picks the size by the number of calls so far, so
                                                              // the row lists its answers in the order they are
                                                              // asked for.
                                                              auto size = row.sizes[asked.size() - 1];
                                                              if (!size) return std::nullopt;
                                                              // The content is irrelevant, since the choice
                                                              // depends on the length alone.
                                                              return Bytes(*size, 0);
                                                            });
    EXPECT_EQ(chosen ? std::optional(chosen->size()) : std::nullopt, row.expected) << row.name;
    // The search must begin at the highest factor, or a poorer picture could win although a better
    // one fits.
    EXPECT_EQ(asked.front(), 0.6) << row.name;
  }
}

TEST(DisplayPicture, AJpegOfTheDisplayWithoutTheCoveredWindows) {
  Fixture f;
  // A black desktop makes the white cover window show up at once in the corner checked below.
  f.mac.desktop = {0, 0, 0};
  f.mac.launch({.pid = 20, .bundleIdentifier = "app.cover", .name = "Cover"});
  // Both windows belong to process 20, so leaving out window 7 must go by its number: leaving out
  // the whole application would lose the red window too.
  f.mac.windows = {
      {.number = 7, .ownerPid = 20, .name = "Cover", .frame = {0, 0, 1440, 900}, .fill = {255, 255, 255}},
      {.number = 8, .ownerPid = 20, .name = "", .frame = {300, 300, 600, 300}, .fill = {220, 30, 30}},
  };
  auto content =
      run<std::optional<platform::capture::ShareableContent>>(f.rt, [&] { return f.subject.onScreenContent(); });
  f.rt.runUntilIdle();
  // Stops the test here on failure, because the content is dereferenced in the next step.
  ASSERT_TRUE(content->done && content->value);

  auto picture = run<std::optional<Bytes>>(f.rt, [&] { return f.subject.displayPicture(1, *content->value, {7}); });
  f.rt.runUntilIdle();
  ASSERT_TRUE(picture->done && picture->value);
  EXPECT_LE(picture->value->size(), MacDisplays::pictureBytes);
  // One screenshot is enough, however many encodings it takes to fit the bound.
  ASSERT_EQ(f.kit.screenshots.size(), 1u);
  EXPECT_FALSE(f.kit.screenshots[0].showsCursor);
  QImage image;
  ASSERT_TRUE(image.loadFromData(picture->value->data(), static_cast<int>(picture->value->size()), "JPEG"));
  EXPECT_EQ(image.size(), QSize(480, 300));
  // The picture is a third of the display's size, so (200, 150) is (600, 450) on the display,
  // inside the red window, and (20, 20) is (60, 60), outside it.
  const QColor centre = image.pixelColor(200, 150), corner = image.pixelColor(20, 20);
  // JPEG loses some colour, so the checks use wide limits instead of the exact 220, 30, 30.
  EXPECT_GT(centre.red(), 180) << "the red window";
  EXPECT_LT(centre.green(), 80);
  EXPECT_LT(corner.red() + corner.green() + corner.blue(), 60) << "the cover window is left out";
}

TEST(DisplayPicture, NothingForAbsentDisplaysErrorsAndSlowScreenshots) {
  Fixture f;
  // Built by hand with display 1 alone, so display 2 is absent here although the Mac has it.
  platform::capture::ShareableContent content;
  content.displays = {{.displayID = 1, .width = 1440, .height = 900}};
  auto absent = run<std::optional<Bytes>>(f.rt, [&] { return f.subject.displayPicture(2, content, {}); });
  f.rt.runPending();
  EXPECT_TRUE(absent->done && !absent->value) << "at once";
  EXPECT_TRUE(f.kit.screenshots.empty());

  // Longer than the limit of 2 s. The two advances below, 1999 ms and 1 ms, pin the limit to the
  // millisecond.
  f.kit.screenshotDelay = 3s;
  auto slow = run<std::optional<Bytes>>(f.rt, [&] { return f.subject.displayPicture(1, content, {}); });
  f.rt.advance(1999ms);
  EXPECT_FALSE(slow->done);
  f.rt.advance(1ms);
  EXPECT_TRUE(slow->done && !slow->value) << "nothing at 2 s";
  // Lets the late screenshot finish before the next case changes the delay and the error.
  f.rt.runUntilIdle();

  // Without a delay, the missing picture below can come from the error alone and not from the time
  // limit.
  f.kit.screenshotDelay = 0s;
  f.kit.screenshotError = platform::capture::Error{"test", 1, "refused"};
  auto failed = run<std::optional<Bytes>>(f.rt, [&] { return f.subject.displayPicture(1, content, {}); });
  f.rt.runUntilIdle();
  EXPECT_TRUE(failed->done && !failed->value);

  f.kit.contentError = platform::capture::Error{"test", 2, "no content"};
  auto none =
      run<std::optional<platform::capture::ShareableContent>>(f.rt, [&] { return f.subject.onScreenContent(); });
  f.rt.runUntilIdle();
  EXPECT_TRUE(none->done && !none->value);
}

}  // namespace
