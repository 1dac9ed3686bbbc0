// The privacy cover: one black window at the shielding level per covered
// display, following screen changes while shown; its end button; and the
// cover's picture (saved as cover.png beside the test's screenshots).

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>

#include <filesystem>

#include "StageWorld.hpp"
#include "host/stage/Cover.hpp"
#include "host/stage/MacPrivacyScreen.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host::testing {
namespace {

struct CoverWorld : StageWorld {
  int ends = 0;
  MacPrivacyScreen cover{screens, [this] { ++ends; }, rt};
  sim::ScreensState& screenState = mac.state<sim::ScreensState>();

  // The cover windows on screen, as the window server lists them.
  std::vector<sim::Window> shown() const {
    std::vector<sim::Window> found;
    for (const auto& w : mac.windows)
      if (w.layer == sim::SimScreens::shieldingLevel && w.onScreen) found.push_back(w);
    return found;
  }
};

TEST(PrivacyCover, CoversEveryDisplayNotKeptAndFollowsScreenChanges) {
  CoverWorld w;
  // Every display kept: no window.
  w.cover.show({StageWorld::mainDisplay, StageWorld::external});
  EXPECT_EQ(w.screenState.windowsMade, 0);
  EXPECT_TRUE(w.cover.windowNumbers().empty());

  // Shown again keeping the main one: one observer, a cover on the external display.
  w.cover.show({StageWorld::mainDisplay});
  EXPECT_EQ(w.screenState.observers.size(), 1u);
  auto shown = w.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].frame, (Rect{1440, 0, 1920, 1080}));
  EXPECT_EQ(shown[0].fill, (sim::Colour{0, 0, 0}));
  EXPECT_EQ(w.cover.windowNumbers(), (std::set<std::uint32_t>{shown[0].number}));

  // Keeping none: both covered; the external display's window is reused.
  w.cover.show({});
  EXPECT_EQ(w.shown().size(), 2u);
  EXPECT_EQ(w.screenState.windowsMade, 2);

  // The external display moves, then is unplugged: the covers follow.
  w.mac.display(StageWorld::external)->bounds.y = -200;
  w.screenState.changed();
  w.rt.runPending();
  EXPECT_TRUE(std::ranges::any_of(w.shown(), [](const auto& s) { return s.frame == Rect{1440, -200, 1920, 1080}; }));
  std::erase_if(w.mac.displays, [](const sim::Display& d) { return d.id == StageWorld::external; });
  w.screenState.changed();
  w.rt.runPending();
  ASSERT_EQ(w.shown().size(), 1u);
  EXPECT_EQ(w.shown()[0].frame, (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(w.cover.windows.size(), 1u);

  // Hidden (twice): no window, no observer; later notices change nothing.
  w.cover.hide();
  w.cover.hide();
  EXPECT_TRUE(w.shown().empty());
  EXPECT_TRUE(w.screenState.observers.empty());
  EXPECT_TRUE(w.cover.windowNumbers().empty());
  w.screenState.changed();
  w.rt.runPending();
  EXPECT_TRUE(w.shown().empty());
}

TEST(PrivacyCover, TwoScreensWithOneNumberGetOneCoverSizedToTheFirst) {
  CoverWorld w;
  w.mac.displays.push_back({.id = StageWorld::external, .name = "Twin", .bounds = {-800, 0, 800, 600}});
  w.cover.show({StageWorld::mainDisplay});
  auto shown = w.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].frame, (Rect{1440, 0, 1920, 1080}));
}

TEST(PrivacyCover, EachPressEndsTheSessionOnceAndTheCoverStays) {
  CoverWorld w;
  w.cover.show({StageWorld::mainDisplay});
  ASSERT_EQ(w.screenState.hosted.size(), 1u);
  auto view = w.screenState.hosted.begin()->second.lock();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->press("privacy-end"));
  EXPECT_TRUE(view->press("privacy-end"));
  EXPECT_FALSE(view->press("something-else"));
  EXPECT_EQ(w.ends, 2);
  EXPECT_EQ(w.shown().size(), 1u);
}

TEST(PrivacyCover, ItsPictureShowsTheNoticeAndButton) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "privacy_cover_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  StageWorld w;  // the texts in Simplified Chinese

  Cover cover([] {});
  const QImage image = cover.image(1440, 900);
  EXPECT_EQ(image.size(), QSize(1440, 900));
  const auto picture = cover.draw(800, 600);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.rgb.size(), 800u * 600u * 3u);

  // Every character of the texts has a glyph in the cover's fonts.
  QFont font;
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
  const QFontMetrics metrics(font);
  for (const auto* text : {"这台 Mac 正在被 iPhone 远程使用", "结束共享"})
    for (const auto c : QString::fromStdString(protocol::XText::text(text)).toUcs4())
      EXPECT_TRUE(metrics.inFontUcs4(c)) << text;

  // Rows with white title text, grey note text and the pale button, centred; black elsewhere.
  int white = 0, grey = 0, lit = 0;
  double left = image.width(), right = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 0 || c.green() > 0 || c.blue() > 0) {
        ++lit;
        left = std::min<double>(left, x);
        right = std::max<double>(right, x);
      }
      if (c.red() > 240) ++white;
      if (c.red() > 130 && c.red() < 170 && c.red() == c.blue()) ++grey;
    }
  EXPECT_GT(white, 500);
  EXPECT_GT(grey, 100);
  EXPECT_LT(lit, image.width() * image.height() / 10);
  EXPECT_NEAR((left + right) / 2, 720, 20);
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));

  std::filesystem::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(image.save(QString::fromStdString((std::filesystem::path(SCREENSHOT_DIR) / "cover.png").string())));
}

}  // namespace
}  // namespace brimlock::host::testing
