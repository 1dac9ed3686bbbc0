// Icons and thumbnails, decoded back.

#include <gtest/gtest.h>

#include <QImage>

#include <random>

#include "LauncherWorld.hpp"
#include "platform/sim/SimSignals.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using testing::LauncherWorld;
namespace ws = platform::windowserver;

QImage decoded(const Bytes& bytes) {
  QImage image;
  image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  return image;
}

// Noise in every channel at `side` pixels: its PNG is about as large as its pixels.
platform::sim::FileIcon noise(int side, unsigned seed) {
  platform::sim::FileIcon icon{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    const auto alpha = static_cast<std::uint8_t>(random());
    for (int k = 0; k < 3; ++k) icon.rgba[i + k] = static_cast<std::uint8_t>(random() % (alpha + 1u));
    icon.rgba[i + 3] = alpha;
  }
  return icon;
}

TEST(LauncherImages, IconsTakeTheLargestSideThatFits) {
  // Noise of 160 x 160 needs about 100 KB as a PNG, of 120 x 120 about
  // 55 KB, of 88 x 88 about 31 KB: it falls to 88; a plain icon stays at 160.
  struct Case {
    const char* name;
    std::optional<platform::sim::FileIcon> icon;
    std::optional<int> side;
  };
  const Case cases[] = {
      {"plain: 160", std::nullopt, 160},
      {"noise: 88", noise(160, 1), 88},
      {"no picture: none", platform::sim::FileIcon{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherWorld w;
    const auto path = (w.root / "Noise.app").string();
    if (c.icon) w.mac.fileIcons[path] = *c.icon;
    auto& launcher = w.make();
    auto png = launcher.appIconPNG(w.workspace.iconForFile(path));
    ASSERT_EQ(png.has_value(), c.side.has_value());
    if (!png) continue;
    EXPECT_LE(png->size(), protocol::LauncherReply::maxImageBytes);
    EXPECT_EQ(decoded(*png).width(), *c.side);
    EXPECT_EQ(decoded(*png).height(), *c.side);
  }
}

TEST(LauncherImages, TheCacheAnswersAgainAndEmptiesWhenFull) {
  LauncherWorld w;
  auto& launcher = w.make();
  const auto ask = [&](const std::string& key, const std::string& path) {
    std::optional<Bytes> got;
    bool done = false;
    platform::Task::start(
        [&](platform::CancelToken) -> QCoro::Task<void> {
          got = co_await launcher.iconPNG(key, path);
          done = true;
        },
        w.rt);
    EXPECT_TRUE(w.until([&] { return done; }));
    return got;
  };
  const auto first = ask(std::string(32, 'a'), "/A.app");
  ASSERT_TRUE(first.has_value());
  w.mac.fileIcons["/A.app"] = noise(64, 3);  // a changed icon under the same key: the cache answers
  EXPECT_EQ(ask(std::string(32, 'a'), "/A.app"), first);
  auto& cache = AppLauncher::iconPNGCache();
  for (int i = 0; cache.size() < AppLauncher::maxCachedIcons; ++i) cache["k" + std::to_string(i)] = {1};
  ASSERT_TRUE(ask(std::string(32, 'b'), "/B.app").has_value());
  EXPECT_EQ(cache.size(), 1u) << "a new icon stored into a full cache empties it first";
}

struct ThumbWorld : LauncherWorld {
  ThumbWorld() {
    app(610, "Notes", "Notes.app");
    window(61, 610, "Note", {100, 100, 960, 600});
  }
  void image(std::uint32_t number, int width, int height) {
    auto picture = std::make_shared<ws::Image>();
    picture->width = width;
    picture->height = height;
    picture->rgba.assign(static_cast<std::size_t>(width) * height * 4, 200);
    mac.state<platform::sim::WindowServerState>().images[number] = {picture};
  }
  std::optional<Bytes> thumbnailOf(std::uint32_t number) {
    (void)launcher->catalog(std::nullopt);
    std::optional<protocol::Uuid> id;
    for (const auto& [key, w] : launcher->windows)
      if (w.number == number) id = key;
    if (!id) return std::nullopt;
    std::optional<Bytes> got;
    bool done = false;
    platform::Task::start(
        [&, id = *id](platform::CancelToken) -> QCoro::Task<void> {
          got = co_await launcher->thumbnail(id);
          done = true;
        },
        rt);
    EXPECT_TRUE(until([&] { return done; }));
    return got;
  }
};

TEST(LauncherImages, ThumbnailRules) {
  struct Case {
    const char* name;
    std::function<void(ThumbWorld&)> set;
    bool staged;
    std::optional<std::pair<int, int>> size;
  };
  const Case cases[] = {
      {"by the window server, long side 480", [](ThumbWorld& w) { w.image(61, 960, 600); }, false, std::pair{480, 300}},
      {"without screen recording: none",
       [](ThumbWorld& w) {
         w.image(61, 960, 600);
         w.mac.screenRecording = platform::sim::ScreenRecording::missing;
       },
       false, std::nullopt},
      {"off the mirrored area without a stage: none",
       [](ThumbWorld& w) {
         w.image(61, 960, 600);
         w.mac.windows[0].frame = {1300, 100, 960, 600};
       },
       false, std::nullopt},
      {"off the mirrored area with a stage: made",
       [](ThumbWorld& w) {
         w.image(61, 960, 600);
         w.mac.windows[0].frame = {1300, 100, 960, 600};
       },
       true, std::pair{480, 300}},
      {"no window-server image: a screenshot", [](ThumbWorld&) {}, false, std::pair{480, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbWorld w;
    c.set(w);
    std::shared_ptr<sim::SimPhoneStage> stage;
    if (c.staged) {
      w.mac.displays.push_back({.id = 7, .name = "Tovik", .bounds = {3000, 0, 390, 844}});
      stage = std::make_shared<sim::SimPhoneStage>(0.5, std::nullopt);
      stage->display = 7;
    }
    w.make(stage);
    const auto jpeg = w.thumbnailOf(61);
    ASSERT_EQ(jpeg.has_value(), c.size.has_value());
    if (!jpeg) continue;
    EXPECT_LE(jpeg->size(), protocol::LauncherReply::maxImageBytes);
    EXPECT_EQ(decoded(*jpeg).width(), c.size->first);
    EXPECT_EQ(decoded(*jpeg).height(), c.size->second);
  }
}

TEST(LauncherImages, AScreenshotNeedsTheSameProcessAndTheContentWithinItsDeadline) {
  ThumbWorld w;
  w.make();
  // Content that does not answer within 1.5 s: none, and the next tries again.
  w.screenCapture.contentDelay = 2s;
  EXPECT_FALSE(w.thumbnailOf(61).has_value());
  EXPECT_TRUE(w.launcher->thumbnails.empty());
  w.screenCapture.contentDelay = 0s;
  EXPECT_TRUE(w.thumbnailOf(61).has_value());
  EXPECT_FALSE(w.launcher->thumbnails.empty()) << "read once, kept for the push";
  // A capture record of another process: no second-way thumbnail.
  w.launcher->thumbnails[61].owningProcessID = 999;
  EXPECT_FALSE(w.thumbnailOf(61).has_value());
}

TEST(LauncherImages, TheWindowCaptureRunsOffTheMainActor) {
  ThumbWorld w;
  w.image(61, 960, 600);
  w.make();
  ASSERT_TRUE(w.thumbnailOf(61).has_value());
  auto& state = w.mac.state<platform::sim::WindowServerState>();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.captureThreads.size(), 1u);
  EXPECT_NE(state.captureThreads.front(), std::this_thread::get_id());
}

}  // namespace
}  // namespace brimlock::host
