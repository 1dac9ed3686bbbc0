// The ink kit and the illustrations' views, offscreen: the panel scale's
// tiers and defaults, the palette in each appearance, the depth effect, the
// tile, the ripple, the handset and reduce motion; and pictures of each in
// the light and the dark scheme, saved as PNG files beside the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStyleHints>
#include <QTest>

#include <memory>

#include "../HostWorld.hpp"
#include "../OffscreenApplication.hpp"
#include "InkDrawings.hpp"
#include "InkSpring.hpp"
#include "InkSymbols.hpp"
#include "InkView.hpp"
#include "PanelScale.hpp"
#include "ViewEngine.hpp"
#include "platform/runtime/QtRuntime.hpp"

namespace brimlock::host {
namespace {

// One application, one model on the virtual Mac, and the views' engine.
struct Kit {
  // Members are built in this order and each may use those above it, so the application comes
  // first and outlives everything else here.
  testing::OffscreenApplication qt;
  testing::HostWorld world;
  platform::QtRuntime runtime;
  HostPlatform platform = world.platformWith(runtime, world.bundle);
  sim::SimNeighbours neighbours{world.keychain, world.defaults};
  std::unique_ptr<HostModel> model;
  std::unique_ptr<ViewEngine> engine = std::make_unique<ViewEngine>(
      [this]() -> HostModel& {
        // The model is built the first time the engine asks for it, then shared. The lambda holds
        // this Kit's address, so the Kit must stay where it was made.
        if (!model) model = std::make_unique<HostModel>(platform, neighbours.neighbours());
        return *model;
      },
      [] {});
  // Owns the windows' root objects, which nothing else here deletes.
  std::vector<std::unique_ptr<QObject>> made;

  // Windows go before the engine that runs their bindings, and the engine before the model it
  // hands out. Events still posted are then delivered while the application and the virtual Mac
  // are alive, since the members are destroyed only after this body.
  ~Kit() {
    made.clear();
    engine.reset();
    model.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  // The singleton belongs to this engine, so a scheme set here reaches the colours of every window
  // made from the same Kit.
  InkView& ink() { return *engine->singletonInstance<InkView*>("Tovik.Host", "Ink"); }

  // A window of the module's items (QML text of the window's content).
  QQuickWindow* window(const QString& content, int width = 400, int height = 300) {
    // The content is filled in last, so a percent sign and digit inside it can't be taken for a
    // placeholder by a later arg().
    const QString text = QStringLiteral(
                             "import QtQuick\nimport QtQuick.Controls\nimport Tovik.Host\n"
                             "Window { width: %1; height: %2; visible: true; color: Ink.canvas\n%3\n}\n")
                             .arg(width)
                             .arg(height)
                             .arg(content);
    // The component is needed only to create the object, which lives on after it.
    QQmlComponent component(engine.get());
    // A local URL: the module's imports resolve at once.
    component.setData(text.toUtf8(), QUrl::fromLocalFile(QString(SCREENSHOT_DIR) + "/scene.qml"));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    QObject* object = component.create();
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) return nullptr;
    // Ownership passes to the Kit, and callers get a plain pointer that is good until the Kit
    // goes.
    made.emplace_back(object);
    // Mouse events and grabs need a window that is shown. A failed wait marks the test as failed
    // but still returns the window.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }
};

// Searches depth first through the visual children, starting with the root itself, so it also
// reaches items a Repeater made. With equal names the first one met wins.
QQuickItem* named(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (auto* child : root->childItems())
    if (auto* found = named(child, name)) return found;
  return nullptr;
}

QQuickItem* item(QQuickWindow* window, const char* name) {
  // A missing name fails the test here and still returns null, so callers that use the result
  // directly rely on the name being in the scene.
  auto* found = named(window->contentItem(), QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

double real(QQuickWindow* window, const char* name, const char* property) {
  auto* found = item(window, name);
  // A missing item reads as -999, so the test goes on to report instead of crashing. A property
  // the item lacks reads as 0, and booleans and enums come back as numbers.
  return found ? found->property(property).toDouble() : -999;
}

QPoint centreOf(QQuickItem* item) {
  // QTest takes positions in the window, hence the mapping out of the item's own coordinates.
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The springs settle well within this.
void settle() {
  // Unlike a plain sleep, qWait keeps the event loop running, and the animations need it to
  // advance.
  QTest::qWait(900);
}

TEST(PanelScale, TiersByWidthAndTheDefaultsWithoutAPanel) {
  Kit kit;
  // "deep" lies two levels below the panel under an Item that sets nothing, so its values must be
  // passed down. "lone" is a sibling with no panel above it and shows the defaults.
  auto* window = kit.window(R"(
    Item {
      objectName: "panel"
      PanelScale.desktop: true
      Item { Item { objectName: "deep"; property int tier: PanelScale.tier; property real seen: PanelScale.width } }
      InkActionButton { objectName: "inPanel"; text: "OK" }
    }
    Item {
      objectName: "lone"
      property int tier: PanelScale.tier
      property real seen: PanelScale.width
      property bool desktop: PanelScale.desktop
      InkActionButton { objectName: "alone"; text: "OK" }
    })");
  ASSERT_NE(window, nullptr);
  auto* panel = item(window, "panel");
  // This is the same attached object the QML line PanelScale.desktop uses, so setting its width
  // drives the panel without resizing the window.
  auto* scale = qobject_cast<PanelScale*>(qmlAttachedPropertiesObject<PanelScale>(panel));
  ASSERT_NE(scale, nullptr);

  // The rows sit on both sides of each limit: 800 already is regular and 930 already is wide. The
  // last one goes from wide straight back to compact, so a tier must be able to fall as well as
  // rise.
  const std::pair<double, PanelScale::Tier> rows[] = {
      {799.9, PanelScale::Compact}, {800, PanelScale::Regular}, {929.9, PanelScale::Regular},
      {930, PanelScale::Wide},      {420, PanelScale::Compact},
  };
  // Indexed by the tier's number, so the entries must follow the enum's order; only the wide tier
  // has the larger font.
  const double fonts[] = {14, 14, 15};
  for (auto [width, tier] : rows) {
    scale->setWidth(width);
    EXPECT_EQ(real(window, "deep", "seen"), width) << "the width reaches every item below the panel";
    EXPECT_EQ(static_cast<int>(real(window, "deep", "tier")), tier) << width;
    auto* button = item(window, "inPanel");
    EXPECT_EQ(button->property("font").value<QFont>().pixelSize(), fonts[tier]) << width;
    EXPECT_EQ(button->height(), 38);
  }

  // Without a panel: width 832 (regular) and not desktop, so buttons are small.
  EXPECT_EQ(real(window, "lone", "seen"), 832);
  EXPECT_EQ(static_cast<int>(real(window, "lone", "tier")), PanelScale::Regular);
  EXPECT_FALSE(item(window, "lone")->property("desktop").toBool());
  auto* alone = item(window, "alone");
  // The tier is regular here too, where the panel's button had 38 and 14 pixels. The smaller
  // height and font therefore come from desktop being off, not from the width.
  EXPECT_EQ(alone->height(), 30);
  EXPECT_EQ(alone->property("font").value<QFont>().pixelSize(), 12);
  EXPECT_EQ(alone->property("sidePadding").toDouble(), 12);
}

TEST(InkPalette, DarkOnlyInTheDarkSchemeAndLightOtherwise) {
  Kit kit;
  auto& ink = kit.ink();
  struct Row {
    const char* name;
    QRgb light, dark;
  };
  const Row rows[] = {{"ink", 0x181816, 0xFAF9F5},    {"inkSoft", 0x625F59, 0xC0BCB2}, {"paper", 0xFAF9F5, 0x181816},
                      {"canvas", 0xF1EFE8, 0x211F1C}, {"card", 0xFFFEFB, 0x242320},    {"well", 0xEEEAE0, 0x2E2B26}};
  const std::pair<Qt::ColorScheme, bool> schemes[] = {
      {Qt::ColorScheme::Dark, true}, {Qt::ColorScheme::Light, false}, {Qt::ColorScheme::Unknown, false}};
  // The expected count of 2 needs a palette that starts out not dark: going to dark is the first
  // change, going to light the second, and unknown adds none.
  int inkChanges = 0;
  QObject::connect(&ink, &InkView::inkChanged, [&] { ++inkChanges; });
  for (auto [scheme, dark] : schemes) {
    ink.setColorScheme(scheme);
    EXPECT_EQ(ink.dark(), dark);
    for (const auto& row : rows) {
      const auto colour = ink.property(row.name).value<QColor>();
      // rgb() puts 0xFF in the top byte, while the table has only red, green and blue, so that
      // byte is masked off and the alpha checked by itself.
      EXPECT_EQ(colour.rgb() & 0xFFFFFF, dark ? row.dark : row.light) << row.name;
      EXPECT_EQ(colour.alpha(), 255);
    }
  }
  EXPECT_EQ(inkChanges, 2) << "light and unknown are one appearance: no change between them";
  EXPECT_EQ(InkView::resolve(0x112233, 0x445566, Qt::ColorScheme::Unknown), QColor(0x112233));

  // A view's colours follow the appearance.
  auto* window = kit.window(R"(Rectangle { objectName: "face"; color: Ink.card; width: 10; height: 10 })");
  ASSERT_NE(window, nullptr);
  ink.setColorScheme(Qt::ColorScheme::Dark);
  EXPECT_EQ(item(window, "face")->property("color").value<QColor>(), QColor(0x242320));
  // Drops the scheme set by hand, after which the application's style hints decide again.
  ink.followSystem();
  EXPECT_EQ(ink.colorScheme(), QGuiApplication::styleHints()->colorScheme());
}

TEST(InkDepth, LiftsAndSinksByItsDepthAndASpringCarriesIt) {
  Kit kit;
  auto* window = kit.window(R"(
    InkDepth { objectName: "one"; x: 20; y: 20; width: 100; height: 40; depth: 1 }
    InkDepth { objectName: "half"; x: 20; y: 120; width: 100; height: 40; depth: 1.5 }
    InkSpring { objectName: "spring"; response: 0.28; dampingFraction: 0.76 })");
  ASSERT_NE(window, nullptr);
  struct Row {
    const char* name;
    double hoverLift, hoverAngle, pressLift, pressAngle;
  };
  // Depth multiplies lift and angle: at 1.5 the hover gives 1.5 x 1 and 1.5 x 2, the press 1.5 x
  // -1.2 = -1.8 and 1.5 x -2.4 = -3.6. The pressed scale is 0.972 at both depths.
  const Row rows[] = {{"one", 1, 2, -1.2, -2.4}, {"half", 1.5, 3, -1.8, -3.6}};
  for (const auto& row : rows) {
    auto* depth = item(window, row.name);
    QTest::mouseMove(window, centreOf(depth));
    settle();
    // "lift" is the target and changes at once, so it is compared exactly; the "shown" values
    // follow on the spring and need a tolerance.
    EXPECT_EQ(real(window, row.name, "lift"), row.hoverLift) << row.name;
    EXPECT_NEAR(real(window, row.name, "shownLift"), row.hoverLift, 0.01) << row.name;
    EXPECT_NEAR(real(window, row.name, "shownAngle"), row.hoverAngle, 0.02) << row.name;
    EXPECT_EQ(real(window, row.name, "shownScale"), 1);

    // The pointer is still over the item, so this also checks that a press takes precedence over
    // the hover.
    depth->setProperty("pressed", true);
    // The way from hover to press is 1 + 1.2 = 2.2 at depth 1 and 3.3 at 1.5, so right after the
    // change more than 1 of it must be left.
    EXPECT_GT(std::abs(real(window, row.name, "shownLift") - row.pressLift), 1)
        << "not there at once: the spring carries it";
    settle();
    EXPECT_NEAR(real(window, row.name, "shownLift"), row.pressLift, 0.01) << row.name;
    EXPECT_NEAR(real(window, row.name, "shownAngle"), row.pressAngle, 0.02) << row.name;
    EXPECT_NEAR(real(window, row.name, "shownScale"), 0.972, 1e-3) << row.name;

    // Disabled while both hovered and pressed, so neither state may still count.
    depth->setProperty("enabled", false);
    EXPECT_EQ(real(window, row.name, "lift"), 0) << "a disabled view neither lifts nor sinks";
    // The press is taken back before the item is enabled, and the pointer moves to an empty
    // corner, so nothing carries over into the next row.
    depth->setProperty("pressed", false);
    depth->setProperty("enabled", true);
    QTest::mouseMove(window, QPoint(390, 290));
  }

  // Unit mass: stiffness (2 pi / response)^2, damping 2 x fraction x sqrt(stiffness).
  auto* declared = window->findChild<InkSpring*>("spring");
  ASSERT_NE(declared, nullptr);
  // With response 0.28, 2 pi / 0.28 = 22.44, whose square is 503.55; the damping is 2 x 0.76 x
  // 22.44 = 34.11.
  EXPECT_NEAR(declared->stiffness(), 503.551, 1e-3);
  EXPECT_NEAR(declared->damping(), 34.108, 1e-3);
  InkSpring spring;
  spring.setResponse(0.5);
  spring.setDampingFraction(0.5);
  // No QML engine creates this spring, so the test makes the call that would end its setup.
  spring.componentComplete();
  spring.setTarget(1);
  double peak = 0;
  // Stepped by hand for 200 x 0.005 = 1 s, free of frame timing. The first peak comes after about
  // 0.29 s, well inside that.
  for (int i = 0; i < 200; ++i) {
    spring.advance(0.005);
    peak = std::max(peak, spring.value());
  }
  // An underdamped spring overshoots by exp(-pi z / sqrt(1 - z^2)): 16.3 % at z = 0.5.
  EXPECT_NEAR(peak, 1.163, 0.01);

  // The tilt turns about the centre, in perspective: the centre stays put,
  // the side turned towards the eye grows, the other shrinks.
  const auto tilt = InkView::tiltOf(100, 40, 14, 0, 1, 0, 1);
  const auto centre = tilt.map(QPointF(50, 20));
  EXPECT_NEAR(centre.x(), 50, 1e-4);
  EXPECT_NEAR(centre.y(), 20, 1e-4);
  // Half widths as seen on either side of the centre. Without perspective both would be 50 x cos
  // 14° = 48.5; with it they differ, yet their sum stays within 2 of 97.
  const double left = 50 - tilt.map(QPointF(0, 20)).x(), right = tilt.map(QPointF(100, 20)).x() - 50;
  EXPECT_NE(left, right);
  EXPECT_NEAR(left + right, 2 * 50 * std::cos(14 * M_PI / 180), 2);
}

// Reduce motion stops every motion of the kit but the press dimming.
TEST(InkKit, ReduceMotionStopsEveryMotionButThePressDimming) {
  Kit kit;
  // InkTouch covers the whole window and holds the other items, so each click passes through it
  // and must still arrive at the control below.
  auto* window = kit.window(R"(
    InkTouch {
      objectName: "touch"
      anchors.fill: parent
      Button { objectName: "under"; x: 250; y: 200; width: 100; height: 40; text: "under"
               property int clicks: 0; onClicked: clicks += 1 }
      InkActionButton { objectName: "action"; x: 20; y: 20; text: "Action" }
      InkTile { objectName: "tile"; x: 20; y: 100; symbol: "wifi" }
      InkHandset { objectName: "handset"; x: 100; y: 80; width: 135; height: 106 }
    })",
                            400, 300);
  ASSERT_NE(window, nullptr);

  // Motion on: a tap ripples at its point and still reaches the button under it.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(300, 220));
  QTest::qWait(50);
  EXPECT_EQ(real(window, "under", "clicks"), 1) << "the ripple takes no tap away";
  // "pulse" counts the ripples started, so it also tells later whether one was left out.
  EXPECT_EQ(real(window, "touch", "pulse"), 1);
  EXPECT_EQ(item(window, "touch")->property("point").toPointF(), QPointF(300, 220));
  settle();
  EXPECT_EQ(real(window, "touch", "progress"), 1) << "spread out and faded";
  QTest::mouseMove(window, centreOf(item(window, "tile")));
  settle();
  EXPECT_NEAR(real(window, "tile", "shownTurn"), 14, 0.01);
  // The pointer stays on the handset after the click, so the turn heads for 180 + 10 and not for
  // 180.
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item(window, "handset")));
  QTest::qWait(50);
  EXPECT_TRUE(item(window, "handset")->property("back").toBool());
  EXPECT_LT(real(window, "handset", "turn"), 150) << "the flip is under way";
  // Each frame of a turn is projected anew: slow in a sanitized build.
  (void)QTest::qWaitFor([&] { return std::abs(real(window, "handset", "turn") - 190) < 0.05; }, 10000);
  EXPECT_NEAR(real(window, "handset", "turn"), 190, 0.05) << "turned over, plus the hover's 10";

  const double pulses = real(window, "touch", "pulse");
  EXPECT_EQ(pulses, 2) << "the handset's click rippled too";
  // The setting changes on the virtual Mac, not on the palette object; the short wait lets the
  // change come through to the views.
  kit.world.mac.setReduceMotion(true);
  QTest::qWait(20);
  EXPECT_TRUE(kit.ink().reduceMotion());
  EXPECT_EQ(real(window, "tile", "shownTurn"), 0) << "the tile turns back at once";
  // The pointer still hovers over the handset, so the step from 190 to 180 comes from the setting
  // alone. The side turned to is kept.
  EXPECT_EQ(real(window, "handset", "turn"), 180) << "no hover turn";

  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item(window, "handset")));
  QTest::qWait(20);
  // Checked after only 20 ms, too soon for an animated half turn to have ended.
  EXPECT_FALSE(item(window, "handset")->property("back").toBool());
  EXPECT_EQ(real(window, "handset", "turn"), 0) << "the flip is not animated";

  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(300, 220));
  QTest::qWait(20);
  EXPECT_EQ(real(window, "under", "clicks"), 2);
  // Covers two clicks, the handset's and the button's: the count is the one taken before motion
  // was reduced.
  EXPECT_EQ(real(window, "touch", "pulse"), pulses) << "no ripple";

  auto* action = item(window, "action");
  // Pressed without a release, so the pressed look can be read while it lasts.
  QTest::mousePress(window, Qt::LeftButton, {}, centreOf(action));
  QTest::qWait(20);
  EXPECT_EQ(action->opacity(), 0.7) << "the press still dims";
  auto* actionDepth = action->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(actionDepth, nullptr);
  // Target and shown value are both 0 although the button is hovered and pressed, so the motion is
  // off at its source and not merely shown without a spring.
  EXPECT_EQ(actionDepth->property("lift").toDouble(), 0);
  EXPECT_EQ(actionDepth->property("shownLift").toDouble(), 0);
  QTest::mouseRelease(window, Qt::LeftButton, {}, centreOf(action));

  // The handset dims its content item, whereas the action button above dims itself, so the opacity
  // is read from a different item.
  auto* handsetDepth = item(window, "handset")->property("contentItem").value<QQuickItem*>();
  QTest::mousePress(window, Qt::LeftButton, {}, centreOf(item(window, "handset")));
  QTest::qWait(20);
  EXPECT_EQ(handsetDepth->opacity(), 0.65) << "an icon button's press still dims";
  QTest::mouseRelease(window, Qt::LeftButton, {}, centreOf(item(window, "handset")));

  // Released beforehand, so the 0.4 belongs to the disabled state and isn't mixed with the press.
  item(window, "action")->setProperty("enabled", false);
  EXPECT_EQ(item(window, "action")->opacity(), 0.4);
}

TEST(InkRipple, ThirtyTwoDotsSpreadOverAFlattenedSpiral) {
  // The argument is the ripple's progress, from 0 at the tap to 1 when fully spread.
  const auto start = InkRipple::dots(0), end = InkRipple::dots(1);
  ASSERT_EQ(start.size(), 32u);
  int paper = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Positions are taken from the ripple's centre at (42, 42), measured to each dot's top left
    // corner.
    const auto a = start[i].bounds.topLeft() - QPointF(42, 42), b = end[i].bounds.topLeft() - QPointF(42, 42);
    // Dividing y by 0.82 undoes the flattening, so the distance is the spiral's radius again: 4
    // for every dot at the start, 20 to 38 at the end.
    EXPECT_NEAR(std::hypot(a.x(), a.y() / 0.82), 4, 1e-9) << "a small cluster at the tap";
    const double r = std::hypot(b.x(), b.y() / 0.82);
    EXPECT_GE(r, 20 - 1e-9);
    EXPECT_LE(r, 38 + 1e-9);
    // Dots 0, 5, 10 up to 30 are the large ones, 7 of the 32.
    EXPECT_EQ(end[i].bounds.width(), i % 5 == 0 ? 2.5 : 1.3);
    paper += end[i].paper;
  }
  EXPECT_EQ(paper, 11);
}

// Every symbol the views name draws; an unknown one draws nothing.
TEST(InkSymbols, OneTableDrawsEverySymbolTheViewsName) {
  testing::OffscreenApplication qt;
  for (const char* symbol : {"hand.point.up.left", "rectangle.dashed.badge.record", "wifi", "speaker.wave.2", "bell",
                             "checkmark.circle.fill", "exclamationmark.circle.fill", "arrow.clockwise",
                             "arrow.up.right", "plus", "folder", "arrow.up.and.down.and.arrow.left.and.right"}) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without the fill the count below would include
    // leftovers.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Doubling maps a 16 x 16 drawing area onto the 32 x 32 image.
    painter.scale(2, 2);
    ASSERT_TRUE(inksymbols::draw(symbol, painter, Qt::black)) << symbol;
    // Painting is ended before the pixels are read.
    painter.end();
    // Only pixels more than half opaque count, so faint antialiased edges alone can't pass for a
    // symbol.
    int inked = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) inked += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(inked, 20) << symbol;
  }
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  // Only the return value matters here, so the image is left unfilled.
  EXPECT_FALSE(inksymbols::draw("no.such.symbol", painter, Qt::black));
}

// The share of an image's pixels away from `colour` (the canvas).
double inkedShare(const QImage& image, QColor colour) {
  // Looks at every second pixel in both directions, a quarter of the image, which is enough for a
  // share.
  std::size_t away = 0, all = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2, ++all) {
      const QColor seen = image.pixelColor(x, y);
      // The three channel differences are added and the sum compared with 60, so each pixel adds 0
      // or 1. Slight antialiasing still counts as canvas: 20 off in each channel makes exactly 60
      // and isn't counted.
      away += std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
                  std::abs(seen.blue() - colour.blue()) >
              60;
    }
  // An empty image gives 0 / 0, which is not a number and fails both bounds the callers check.
  return static_cast<double>(away) / static_cast<double>(all);
}

// Pictures of the kit and the illustrations, light and dark, to look at.
TEST(InkKit, PicturesInBothSchemes) {
  Kit kit;
  // QImage::save doesn't create directories, so the folder has to exist first.
  QDir().mkpath(SCREENSHOT_DIR);
  const auto save = [](QQuickWindow* window, const QString& file) {
    // Gives the new window time to load and draw its content before the grab.
    QTest::qWait(100);
    const QImage image = window->grabWindow();
    EXPECT_TRUE(image.save(QString(SCREENSHOT_DIR) + "/" + file)) << file.toStdString();
    return image;
  };
  for (auto [scheme, suffix] : {std::pair{Qt::ColorScheme::Light, "light"}, std::pair{Qt::ColorScheme::Dark, "dark"}}) {
    // Set before the windows of this round are made; those of the first round stay open until the
    // Kit goes.
    kit.ink().setColorScheme(scheme);
    // The index gives each state four of the twelve tiles: remainder 0 is active, 1 inactive, 2
    // active with a warning.
    auto* tiles = kit.window(R"(
      Grid {
        x: 16; y: 16; columns: 4; spacing: 18
        Repeater {
          model: ["hand.point.up.left", "rectangle.dashed.badge.record", "wifi", "speaker.wave.2", "bell",
                  "checkmark.circle.fill", "exclamationmark.circle.fill", "arrow.clockwise", "arrow.up.right",
                  "plus", "folder", "arrow.up.and.down.and.arrow.left.and.right"]
          InkTile { required property string modelData; required property int index
                    symbol: modelData; active: index % 3 != 1; warns: index % 3 == 2 }
        }
      }
      TovikLogo { x: 240; y: 16; size: 72 }
      TovikLogo { x: 330; y: 16; size: 36 })",
                             400, 200);
    ASSERT_NE(tiles, nullptr);
    save(tiles, QStringLiteral("ink-tiles-%1.png").arg(suffix));

    // The second row turns desktop off inside a column that has it on, so one picture shows both
    // button sizes.
    auto* buttons = kit.window(R"(
      Column {
        x: 16; y: 16; spacing: 14
        PanelScale.desktop: true
        Row { spacing: 12
          InkActionButton { text: "添加手机配对" }
          InkActionButton { text: "稍后设置"; secondary: true }
          InkActionButton { text: "前往设置"; enabled: false } }
        Row { spacing: 12; PanelScale.desktop: false
          InkActionButton { text: "Primary" }
          InkActionButton { text: "Secondary"; secondary: true } }
        Row { spacing: 4
          NavigationItemButton { text: "连接"; selected: true; width: 80; height: 32 }
          NavigationItemButton { text: "设备"; width: 80; height: 32 }
          NavigationItemButton { text: "设置"; width: 80; height: 32 } }
      })",
                               420, 180);
    ASSERT_NE(buttons, nullptr);
    save(buttons, QStringLiteral("ink-buttons-%1.png").arg(suffix));

    auto* handsets = kit.window(R"(
      Row {
        InkHandset { width: 270; height: 212 }
        InkHandset { width: 270; height: 212; back: true }
        InkHandset { width: 270; height: 212; tablet: true }
        InkHandset { width: 270; height: 212; tablet: true; back: true; mirror: true }
      })",
                                1080, 212);
    ASSERT_NE(handsets, nullptr);
    // Dots in ink on the canvas: some inked, mostly canvas (a tint gone wrong fills it all).
    const auto handsetShot = save(handsets, QStringLiteral("ink-handsets-%1.png").arg(suffix));
    // The lower bound catches an empty picture, the upper one a filled one; the canvas colour is
    // read anew since it changes with the scheme.
    EXPECT_GT(inkedShare(handsetShot, kit.ink().canvas()), 0.03);
    EXPECT_LT(inkedShare(handsetShot, kit.ink().canvas()), 0.5);

    // Five kinds and the HostPortrait fill a grid of 3 by 2: 3 x 396 = 1188 wide and 2 x 295 = 590
    // high.
    auto* portraits = kit.window(R"(
      Grid {
        columns: 3
        Repeater {
          model: ["notebook", "iMac", "display", "mini", "studio"]
          PortraitArtwork { required property string modelData; kind: modelData; width: 396; height: 295
                            color: Ink.ink }
        }
        HostPortrait { width: 396; height: 295 }
      })",
                                 1188, 590);
    ASSERT_NE(portraits, nullptr);
    const auto shot = save(portraits, QStringLiteral("mac-portraits-%1.png").arg(suffix));
    // A grab is in device pixels, so the window's size is multiplied by the pixel ratio.
    EXPECT_EQ(shot.size(), QSize(1188, 590) * portraits->devicePixelRatio());
    EXPECT_GT(inkedShare(shot, kit.ink().canvas()), 0.03);
    EXPECT_LT(inkedShare(shot, kit.ink().canvas()), 0.5);
  }
}

}  // namespace
}  // namespace brimlock::host
