// A native session on the local route between the phone command and a whole
// host on the virtual Mac across a veth (root): the decoded picture and
// sound, the input the Mac's event log records at the mapped points, the
// end from either side, decoding that goes on after a burst of lost
// packets, and the launcher's catalog and window switching.
#include <gtest/gtest.h>
#include <QProcess>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "platform/events/Events.hpp"
#include "platform/sim/SimAudio.hpp"
#include "protocol/VideoQuality.hpp"
#include "support/SavedMedia.hpp"

namespace {

using namespace brimlock;
using phone::testing::editorFill;
using phone::testing::frequency;
using phone::testing::overlapPixel;
using phone::testing::PhoneOnTheVeth;
using phone::testing::Picture;
using phone::testing::readPicture;
using phone::testing::readSound;
using phone::testing::runUntil;

class SessionOnTheVeth : public PhoneOnTheVeth {
 protected:
  // A phone that pairs by code and runs `steps` in its session.
  phone::testing::HostOnTheVeth::Run session(const std::string& who, std::vector<std::string> steps,
                                             std::function<void(const std::string&)> onLine) {
    host->writePassword("correct horse");
    std::vector<std::string> all{"pair " + shownCode(), "offer"};
    all.insert(all.end(), steps.begin(), steps.end());
    return host->phone(who, all, {"--save", saved().string()}, std::move(onLine));
  }
  std::filesystem::path saved() { return place->directory / "saved"; }
};

TEST_F(SessionOnTheVeth, ShowsAndOperatesTheMacAndEndsFromThePhone) {
  std::optional<Picture> picture;
  std::vector<std::string> checked;
  const auto run = session(
      "anna",
      {"wait 3", "move 0.25 0.5", "click 0.5 0.5", "scroll 0.5 0.5 0 -3", "key 0", "text 你好", "wait 2", "finish"},
      [&](const std::string& line) {
        if (line.starts_with("wait: ") && !picture) {
          picture = readPicture(saved() / "picture.ppm");
          // The tone stops: the Mac sends the silence marker.
          host->mac->state<platform::sim::AudioWorld>().sound = platform::sim::AudioWorld::Sound::silence;
        }
      });
  ASSERT_GE(run.lines.size(), 10u) << host->lastErrors;
  EXPECT_EQ(run.lines[0], "pair: paired");
  EXPECT_EQ(run.lines[1], "offer: answer") << host->lastErrors;
  EXPECT_TRUE(run.lines[2].starts_with("wait: ")) << run.lines[2];
  for (std::size_t i = 3; i < 8; ++i) EXPECT_TRUE(run.lines[i].ends_with(": sent")) << run.lines[i];
  EXPECT_EQ(run.lines.back(), "finish: finished");

  // The picture: the preset's size for the main display, a window in its place and colour.
  ASSERT_TRUE(picture);
  const auto [width, height] = protocol::VideoQuality(protocol::VideoQuality::smooth).hevcSize(2880, 1800);
  EXPECT_EQ(picture->width, width);
  EXPECT_EQ(picture->height, height);
  const double scale = picture->width / 1440.0;
  const auto startPage = picture->at(300 * scale, 600 * scale);  // inside "Brimlock — Start Page" only
  const std::array<int, 3> fill{236, 240, 246};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(startPage[c], fill[c], 12) << "channel " << c;
  const auto outside = picture->at(1300 * scale, 850 * scale);  // the desktop
  EXPECT_GT(std::abs(outside[0] - fill[0]) + std::abs(outside[1] - fill[1]) + std::abs(outside[2] - fill[2]), 30);

  // The sound: the tone's frequency, then silence markers once it stopped.
  auto [samples, rate] = readSound(saved() / "sound.wav");
  ASSERT_GT(rate, 0);
  ASSERT_GT(samples.size(), static_cast<std::size_t>(rate));
  // Half a second of the tone, past the decoder's start and before its end.
  const auto quarter = static_cast<std::ptrdiff_t>(rate / 4);
  EXPECT_NEAR(frequency(std::vector<double>(samples.begin() + quarter, samples.begin() + 3 * quarter), rate), 1000, 30);
  EXPECT_TRUE(run.lines[8].find(" 0 silence markers") == std::string::npos) << run.lines[8];

  // The input, at the mapped points of the shared display (1440 x 900 points).
  const auto& events = posted();
  namespace type = platform::events::type;
  EXPECT_TRUE(postedAt(type::mouseMoved, 360, 450));
  EXPECT_TRUE(postedAt(type::leftMouseDown, 720, 450));
  EXPECT_TRUE(postedAt(type::leftMouseUp, 720, 450));
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& e) { return e.type == type::scrollWheel; }));
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& e) { return e.type == type::keyDown && e.keyCode == 0; }));
  // Text comes as one key pair per character.
  EXPECT_TRUE(typed().ends_with(u"你好"));

  // Ended from the phone.
  EXPECT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));
}

TEST_F(SessionOnTheVeth, AsksForAKeyFrameAfterABurstIsLostAndEndsFromTheMac) {
  const auto rule = [&](const std::string& command) {
    return std::system(("ip netns exec " + place->pair.name_b() + " nft " + command).c_str()) == 0;
  };
  std::vector<std::string> waits;
  const auto run = session("bert", {"wait 3", "wait 3", "wait 20"}, [&](const std::string& line) {
    if (!line.starts_with("wait: ")) return;
    waits.push_back(line);
    if (waits.size() == 1) {
      // A burst of the Mac's packets is dropped on the phone's side for 800 ms.
      ASSERT_TRUE(rule("add table ip burst") &&
                  rule("'add chain ip burst input { type filter hook input priority 0; policy accept; }'") &&
                  rule("add rule ip burst input drop"));
      QTimer::singleShot(800, [&] { rule("delete table ip burst"); });
    }
    if (waits.size() == 2) m().endSession("测试结束。", false);
  });
  ASSERT_EQ(waits.size(), 3u) << host->lastErrors;
  const auto requests = [](const std::string& line) {
    const auto end = line.find(" key-frame requests");
    return std::stoi(line.substr(line.rfind(", ", end) + 2, end));
  };
  const auto pictures = [](const std::string& line) { return std::stoi(line.substr(6)); };
  EXPECT_GT(requests(waits[1]), requests(waits[0])) << "the lost burst makes the phone ask for a key frame";
  EXPECT_GT(pictures(waits[1]), pictures(waits[0]) + 30) << "and decoding goes on";
  EXPECT_TRUE(waits[2].starts_with("wait: ended: ")) << waits[2];
}

TEST_F(SessionOnTheVeth, ACutOffSessionIsHeldAndTheNextOfferTakesItOver) {
  // The phone's process is killed in the middle of its session: no finish, no orderly close.
  const auto first = session("cara", {"wait 2", "wait 60"}, [&](const std::string& line) {
    if (line.starts_with("wait: "))
      QProcess::execute("pkill", {"-KILL", "-f", QString::fromStdString((place->directory / "cara").string())});
  });
  ASSERT_GE(first.lines.size(), 3u) << host->lastErrors;
  ASSERT_EQ(first.lines[1], "offer: answer") << host->lastErrors;
  ASSERT_TRUE(runUntil([&] { return m().held.has_value(); }, std::chrono::seconds(8)))
      << "the cut-off session is held, not ended: " << m().statusMessage.get().value_or("");
  EXPECT_FALSE(*m().sharing);
  EXPECT_TRUE(m().statusMessage.get().value_or("").ends_with("的连接断了，保留 60 秒等它回来。"));
  EXPECT_TRUE(m().holdActivity);

  // Well within the 60 s the same phone offers again and its session takes the hold over.
  std::optional<bool> heldWhileAnswered;
  const auto again = host->phone("cara", {"offer", "wait 2", "finish"}, {}, [&](const std::string& line) {
    if (line == "offer: answer") heldWhileAnswered = m().held.has_value();
  });
  ASSERT_EQ(again.lines.size(), 3u) << host->lastErrors;
  EXPECT_EQ(again.lines[0], "offer: answer");
  EXPECT_TRUE(again.lines[1].starts_with("wait: ")) << again.lines[1];
  EXPECT_EQ(again.lines[2], "finish: finished");
  EXPECT_EQ(heldWhileAnswered, false) << "the session start took the hold over";
  EXPECT_FALSE(m().held);
  EXPECT_FALSE(m().holdActivity);
}

TEST_F(SessionOnTheVeth, TheLauncherCatalogListsTheMacsWindowsAndAppsWithTheInstalledOnesLast) {
  host->writePassword("correct horse");
  const auto run = host->phone("dora", {"pair " + shownCode(), "offer launcher", "catalog", "finish"}, {}, {});
  ASSERT_EQ(run.lines.size(), 4u) << host->lastErrors;
  ASSERT_EQ(run.lines[1], "offer: answer") << host->lastErrors;
  const auto& catalog = run.lines[2];
  ASSERT_TRUE(catalog.starts_with("catalog: windows: ")) << catalog;
  for (const auto* name : {"Untitled.txt", "Start Page"}) EXPECT_NE(catalog.find(name), std::string::npos) << name;
  const auto running = catalog.find("; running: ");
  const auto installed = catalog.find("; installed: ");
  ASSERT_NE(running, std::string::npos) << catalog;
  ASSERT_NE(installed, std::string::npos) << catalog;
  EXPECT_GT(installed, running) << "the installed page comes last";
  EXPECT_EQ(run.lines[3], "finish: finished");
}

TEST_F(SessionOnTheVeth, SelectingAWindowBringsItInFrontOfTheStartPage) {
  host->writePassword("correct horse");
  const auto run = host->phone(
      "erik", {"pair " + shownCode(), "offer launcher", "catalog", "select Untitled.txt", "wait 2", "finish"},
      {"--save", saved().string()}, {});
  // The last picture decoded, saved as the session finished.
  const auto picture = readPicture(saved() / "picture.ppm");
  ASSERT_EQ(run.lines.size(), 6u) << host->lastErrors;
  ASSERT_EQ(run.lines[1], "offer: answer") << host->lastErrors;
  EXPECT_EQ(run.lines[3], "select: selected: app TextEdit, window Untitled.txt") << host->lastErrors;
  EXPECT_EQ(run.lines[5], "finish: finished");
  // Where the two windows overlap, the chosen one is now drawn.
  ASSERT_TRUE(picture) << saved();
  const auto overlap = overlapPixel(*picture);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(overlap[c], editorFill[c], 12) << "channel " << c;
}

}  // namespace
