// The WebRTC road between the phone command and a whole host on the virtual
// Mac across a veth (root). Two media ends: aiortc (aiortc_phone.py), whose
// SDP offer the phone signs and whose answer it hands back, decodes the
// picture and sends input on "moves" and "control"; and the phone's own
// dialing peer, which decodes no video (its statistics count the bytes),
// moves its control onto the Mac's pipe and carries the launcher (on the
// local route and at the Mac's overlay address) and the remote unlock. A
// paired phone's second session is allowed in the session card of the
// host's main window, clicked as a user would. Last, the phone stage asked
// for by the phone's canvas, on the native road.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "brimlock/log.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "host/stage/MacStageDisplays.hpp"
#include "json_lines_process.hpp"
#include "platform/events/Events.hpp"
#include "protocol/DesktopMessage.hpp"

namespace {

using namespace brimlock;
using connectivity::testing::JsonLinesProcess;
using nlohmann::json;
using phone::testing::PhoneOnTheVeth;
using phone::testing::runUntil;
namespace type = platform::events::type;

constexpr const char* password = "correct horse";

// The dialing peer has no video sink: the video's bytes show in its
// statistics (the wait's line), its control runs on the pipe, and the three
// input steps after the wait were sent. Gives the video's bytes.
long long expectVideoAndInputOnThePipe(const std::vector<std::string>& lines) {
  std::smatch figures;
  if (!std::regex_match(lines[1], figures, std::regex("wait: video ([0-9]+) bytes, control on (.*)"))) {
    ADD_FAILURE() << lines[1];
    return 0;
  }
  EXPECT_GT(std::stoll(figures[1].str()), 0);
  EXPECT_EQ(figures[2].str(), std::string(connectivity::ControlCarrier::engineLabel) + " QUIC");
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(lines[i].substr(lines[i].find(": ")), ": sent") << lines[i];
  return std::stoll(figures[1].str());
}

class WebRtcOnTheVeth : public PhoneOnTheVeth {
 protected:
  // Clicks «允许控制» in the session card of the main window, once a control request waits.
  void allowInTheCard() {
    auto* main = host->shell->mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->isVisible());
    // The card slides in: the click waits until the button has stood still for 300 ms.
    QQuickItem* button = nullptr;
    QPoint centre, last;
    auto still = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] {
      button = find(main->contentItem(), "card-allow");
      if (!button || !button->isVisible() || !button->isEnabled() || !m().pending) return false;
      centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
      const auto now = std::chrono::steady_clock::now();
      if (centre != last) {
        last = centre;
        still = now;
      }
      return now - still >= std::chrono::milliseconds(300);
    })) << "no control request in the session card";
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("允许控制"));
    QTest::mouseClick(main, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(runUntil([&] { return !m().pending; }, std::chrono::seconds(3))) << "the click did not allow it";
  }
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems())
      if (auto* found = find(child, name)) return found;
    return nullptr;
  }
  // A paired phone whose first (native) session completed the pairing, set
  // to «每次询问» so that its next offer asks the Mac's user.
  void pairAndComplete(const std::string& who) {
    host->writePassword(password);
    const auto run = host->phone(who, {"identity", "pair " + shownCode(), "offer", "finish"});
    ASSERT_EQ(run.lines.size(), 4u) << host->lastErrors;
    ASSERT_EQ(std::vector(run.lines.begin() + 1, run.lines.end()),
              (std::vector<std::string>{"pair: paired", "offer: answer", "finish: finished"}))
        << host->lastErrors;
    ASSERT_TRUE(runUntil([&] { return !*m().sharing && !*m().preparing; }));
    m().setGrant(session::DeviceGrant::ask, phone::testing::keyTextOf(run.lines[0]));
  }
};

TEST_F(WebRtcOnTheVeth, AiortcHoldsTheMediaOfTheSdpOfferThePhoneSigned) {
  auto aiortc =
      JsonLinesProcess::spawn({"ip", "netns", "exec", place->pair.name_b(), "python3", std::string(AIORTC_PHONE)});
  ASSERT_TRUE(aiortc);
  std::vector<json> heard;
  const auto take = [&](const std::string& key) -> std::optional<json> {
    for (auto& line : aiortc->poll(std::chrono::milliseconds(0))) heard.push_back(std::move(line));
    for (auto it = heard.begin(); it != heard.end(); ++it)
      if (it->is_object() && it->contains(key)) {
        auto found = *it;
        heard.erase(it);
        return found;
      }
    return std::nullopt;
  };
  std::optional<json> offer;
  ASSERT_TRUE(runUntil([&] { return (offer = take("offer")).has_value(); })) << "aiortc made no offer";
  const auto offerFile = place->directory / "offer.sdp", answerFile = place->directory / "answer.sdp";
  std::ofstream(offerFile) << (*offer)["offer"].get<std::string>();

  host->writePassword(password);
  const auto run =
      host->phone("anna", {"pair " + shownCode(), "sdp " + offerFile.string() + " " + answerFile.string()});
  ASSERT_EQ(run.lines.size(), 2u) << host->lastErrors;
  EXPECT_EQ(run.lines[0], "pair: paired");
  std::smatch named;
  const std::regex pattern("sdp: answer, session ([0-9A-F-]{36}), region ([0-9A-F-]{36})");
  ASSERT_TRUE(std::regex_match(run.lines[1], named, pattern)) << run.lines[1] << host->lastErrors;
  const auto session = *protocol::Uuid::parse(named[1].str());
  const auto region = *protocol::Uuid::parse(named[2].str());
  std::ifstream answerIn(answerFile);
  const std::string answer((std::istreambuf_iterator<char>(answerIn)), std::istreambuf_iterator<char>());
  ASSERT_NE(answer.find("a=fingerprint:sha-256 "), std::string::npos) << answer;
  aiortc->send({{"answer", answer}});

  // aiortc decodes the Mac's picture.
  std::optional<json> frame;
  ASSERT_TRUE(runUntil([&] { return (frame = take("frame")).has_value(); }, std::chrono::seconds(40)))
      << "aiortc decoded no picture: " << m().statusMessage.get().value_or("");
  EXPECT_GT((*frame)["width"].get<int>(), 0);
  EXPECT_GT((*frame)["height"].get<int>(), 0);
  ASSERT_TRUE(runUntil([&] { return *m().sharing; })) << m().statusMessage.get().value_or("");
  EXPECT_EQ(m().peer->mediaPath(), "WebRTC");

  // Input on both channels lands in the Mac's event log at the mapped points (1440 x 900 points).
  const auto say = [&](const char* channel, protocol::DesktopAction action) {
    aiortc->send(
        {{"send", channel}, {"data", *protocol::DesktopMessage(session, region, std::move(action)).encoded()}});
  };
  say("moves", protocol::DesktopAction::Hover{{0.25, 0.5}});
  say("control", protocol::DesktopAction::Click{{0.5, 0.5}, protocol::MouseButton::left, 1});
  EXPECT_TRUE(runUntil([&] { return postedAt(type::mouseMoved, 360, 450); })) << "the move on \"moves\"";
  EXPECT_TRUE(runUntil([&] { return postedAt(type::leftMouseUp, 720, 450); })) << "the click on \"control\"";
  EXPECT_TRUE(postedAt(type::leftMouseDown, 720, 450));

  // The phone's finish on "control" ends the session.
  say("control", protocol::DesktopAction::Finish{});
  EXPECT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));
  aiortc->send({{"close", true}});
  aiortc->finish(std::chrono::seconds(3));
}

TEST_F(WebRtcOnTheVeth, TheDialingPeerIsAllowedInTheCardMovesItsControlOntoThePipeAndRunsTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(pairAndComplete("bert"));
  QTimer allow;
  bool clicked = false;
  QObject::connect(&allow, &QTimer::timeout, [&] {
    if (!m().pending || clicked) return;
    clicked = true;
    allowInTheCard();
  });
  allow.start(50);
  bool webrtcLive = false;
  const auto run = host->phone("bert",
                               {"offer webrtc launcher", "wait 4", "move 0.25 0.5", "click 0.5 0.5", "text hi",
                                "catalog", "select Untitled.txt", "wait 2", "finish"},
                               {"--answer-within", "30"}, [&](const std::string& line) {
                                 if (line.starts_with("wait: ") && m().peer)
                                   webrtcLive = *m().sharing && !m().peer->isNative();
                               });
  allow.stop();
  EXPECT_TRUE(clicked);
  ASSERT_EQ(run.lines.size(), 9u) << host->lastErrors;
  EXPECT_EQ(run.lines[0], "offer: answer") << host->lastErrors;
  EXPECT_TRUE(webrtcLive) << "the session runs on the WebRTC road";

  const auto videoBytes = expectVideoAndInputOnThePipe(run.lines);

  // The launcher over the same session.
  EXPECT_TRUE(run.lines[5].starts_with("catalog: windows: ")) << run.lines[5];
  EXPECT_NE(run.lines[5].find("Untitled.txt"), std::string::npos) << run.lines[5];
  EXPECT_EQ(run.lines[6], "select: selected: app TextEdit, window Untitled.txt");
  // The screen changed since: more video came.
  std::smatch later;
  ASSERT_TRUE(std::regex_match(run.lines[7], later, std::regex("wait: video ([0-9]+) bytes, control on .*")))
      << run.lines[7];
  EXPECT_GT(std::stoll(later[1].str()), videoBytes);
  EXPECT_EQ(run.lines[8], "finish: finished");

  // The input, over the pipe, at the mapped points.
  EXPECT_TRUE(postedAt(type::mouseMoved, 360, 450));
  EXPECT_TRUE(postedAt(type::leftMouseDown, 720, 450));
  EXPECT_TRUE(typed().ends_with(u"hi"));
  EXPECT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));
}

// The overlay route on the signal channel: with the overlay setting on, a
// native session on the local route records the Mac's overlay address; the
// WebRTC offer then goes to that address, and the media and the control
// pipe follow it over the overlay veth (each end's named as the system names
// its overlay interface), with the local one closed to the phone.
TEST_F(WebRtcOnTheVeth, TheDialingPeersSessionRunsAtTheMacsOverlayAddress) {
  const auto& pair = place->pair;
  const auto veth = pair.name_a().substr(0, pair.name_a().size() - 1) + "o";
  for (const auto& [ns, end] : {std::pair{pair.name_a(), veth + "a"}, std::pair{pair.name_b(), veth + "b"}}) {
    const auto ip = "ip -n " + ns + " link set ";
    ASSERT_TRUE(sh(ip + end + " down") && sh(ip + end + " name utun4") && sh(ip + "utun4 up"));
  }
  ASSERT_TRUE(runUntil([&] {
    return !sh("ip -n " + pair.name_a() + " link show utun4 | grep -q NO-CARRIER") &&
           !sh("ip -n " + pair.name_b() + " link show utun4 | grep -q NO-CARRIER");
  })) << "the renamed veth has no carrier";
  m().tailEnabled = true;
  host->writePassword(password);
  const auto first = host->phone("gina", {"pair " + shownCode(), "offer", "finish"});
  ASSERT_EQ(first.lines.size(), 3u) << host->lastErrors;
  ASSERT_EQ(first.lines[1], "offer: answer") << host->lastErrors;
  ASSERT_TRUE(runUntil([&] { return !*m().sharing && !*m().preparing; }));

  // The text editor's window starts behind the browser's.
  const std::string editor = "Untitled.txt", browser = "Brimlock — Start Page";
  ASSERT_TRUE(depthOf(editor) && depthOf(browser));
  ASSERT_GT(*depthOf(editor), *depthOf(browser));
  // The local veth is closed to the phone from here: every leg of the session
  // (signal channel, ICE, control pipe) has to take the overlay.
  const auto nft = [&](const std::string& command) {
    return sh("ip netns exec " + pair.name_b() + " nft '" + command + "'");
  };
  ASSERT_TRUE(nft("add table ip shut") &&
              nft("add chain ip shut output { type filter hook output priority 0; policy accept; }") &&
              nft("add rule ip shut output ip daddr " + pair.local_a + " reject"));
  std::optional<protocol::Route> route;
  bool webrtcLive = false, inFront = false;
  const auto run = host->phone("gina",
                               {"offer overlay webrtc launcher", "wait 4", "move 0.25 0.5", "click 0.5 0.5", "text hi",
                                "catalog", "select Untitled.txt", "wait 2", "finish"},
                               {"--answer-within", "20"}, [&](const std::string& line) {
                                 if (!line.starts_with("wait: ")) return;
                                 if (!route) {
                                   route = m().activeRoute;
                                   webrtcLive = *m().sharing && m().peer && !m().peer->isNative();
                                 } else {
                                   const auto over = depthOf(editor), under = depthOf(browser);
                                   inFront = frontApp() == "TextEdit" && over && under && *over < *under;
                                 }
                               });
  ASSERT_EQ(run.lines.size(), 9u) << host->lastErrors;
  ASSERT_EQ(run.lines[0], "offer: answer") << host->lastErrors;
  // The Mac started the session only once its peer's path lay on the overlay.
  EXPECT_EQ(route, protocol::Route::tailscale);
  EXPECT_TRUE(webrtcLive) << "the session runs on the WebRTC road";
  expectVideoAndInputOnThePipe(run.lines);
  EXPECT_NE(run.lines[5].find("Untitled.txt"), std::string::npos) << run.lines[5];
  EXPECT_EQ(run.lines[6], "select: selected: app TextEdit, window Untitled.txt");
  EXPECT_TRUE(inFront) << "the selected window is in front on the Mac";
  EXPECT_EQ(run.lines[8], "finish: finished");
  EXPECT_TRUE(postedAt(type::mouseMoved, 360, 450));
  EXPECT_TRUE(postedAt(type::leftMouseDown, 720, 450));
  EXPECT_TRUE(typed().ends_with(u"hi"));
  EXPECT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));
}

TEST_F(WebRtcOnTheVeth, ALockedMacIsUnlockedFromThePhoneAndThePasswordIsNowhere) {
  std::mutex lock;
  std::vector<std::string> logged;
  log::setSink(
      [&](log::Level, std::string_view target, std::string_view message) {
        std::lock_guard hold(lock);
        logged.emplace_back(std::string(target) + " " + std::string(message));
      },
      log::Level::trace);
  host->writePassword(password);
  // The virtual Mac's login window: what is typed after the lock, up to Return, unlocks it when it is the password.
  std::optional<std::size_t> lockedAt;
  std::u16string entered;
  QTimer loginWindow;
  QObject::connect(&loginWindow, &QTimer::timeout, [&] {
    if (!lockedAt || !host->mac->locked()) return;
    for (; *lockedAt < posted().size(); ++*lockedAt) {
      const auto& e = posted()[*lockedAt];
      if (e.type != type::keyDown) continue;
      if (e.keyCode == 36) {
        if (entered == u"correct horse") host->mac->setLocked(false);
        entered.clear();
      } else {
        entered += e.unicode;
      }
    }
  });
  loginWindow.start(20);
  const auto run = host->phone("cara", {"pair " + shownCode(), "offer webrtc launcher", "wait 2", "unlock", "finish"},
                               {"--answer-within", "20"}, [&](const std::string& line) {
                                 if (line.starts_with("wait: ")) {
                                   host->mac->setLocked(true);
                                   lockedAt = posted().size();
                                 }
                               });
  loginWindow.stop();
  ASSERT_EQ(run.lines.size(), 5u) << host->lastErrors;
  EXPECT_EQ(run.lines[1], "offer: answer") << host->lastErrors;
  EXPECT_TRUE(lockedAt) << "the Mac was locked during the session";
  EXPECT_EQ(run.lines[3], "unlock: unlocked") << host->lastErrors;
  EXPECT_EQ(run.lines[4], "finish: finished");
  // The Mac the phone unlocked is locked again when the session ends.
  EXPECT_TRUE(runUntil([&] { return !*m().sharing && host->mac->locked(); }, std::chrono::seconds(10)));
  log::setSink({});

  // The password: in no log line, no line or error of the phone, and no file the test made but its own.
  for (const auto& line : logged) EXPECT_EQ(line.find(password), std::string::npos) << line;
  for (const auto& line : run.lines) EXPECT_EQ(line.find(password), std::string::npos) << line;
  EXPECT_EQ(host->lastErrors.find(password), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(place->directory)) {
    if (!entry.is_regular_file() || entry.path() == host->passwordFile) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
  }
}

// The phone-stage side: an offer shaped by the phone's canvas gets the
// stage, and the picture it decodes is phone-shaped (portrait).
TEST_F(WebRtcOnTheVeth, AStageOfferGetsAPortraitPictureOfThePhoneStage) {
  host->writePassword(password);
  bool onStage = false;
  const auto run = host->phone("dora", {"pair " + shownCode(), "offer launcher stage", "wait 3", "finish"}, {},
                               [&](const std::string& line) {
                                 if (line.starts_with("wait: ")) onStage = *m().sharing && m().phoneStage != nullptr;
                               });
  ASSERT_EQ(run.lines.size(), 4u) << host->lastErrors;
  EXPECT_EQ(run.lines[1], "offer: answer") << host->lastErrors;
  EXPECT_TRUE(onStage) << "the session runs on the phone stage";
  std::smatch size;
  ASSERT_TRUE(std::regex_search(run.lines[2], size, std::regex(" pictures ([0-9]+)x([0-9]+),"))) << run.lines[2];
  EXPECT_GT(std::stoi(size[2].str()), std::stoi(size[1].str())) << run.lines[2];
  EXPECT_EQ(run.lines[3], "finish: finished");
  // The Mac keeps the stage's display for the next session; the keep runs out
  // before the host goes, whose roles outlive its last turn of the event loop.
  EXPECT_TRUE(
      runUntil([&] { return !*m().sharing && !host->roles.stageDisplays.keptScreen; }, std::chrono::seconds(10)));
}

// On the WebRTC road a selection the stage cannot show in place is answered
// by a presentation on a new track: the phone answers the track, the Mac
// moves the session to its region, and the selection ends selected.
TEST_F(WebRtcOnTheVeth, TheDialingPeerAnswersTheStagesNewTrack) {
  host->writePassword(password);
  // The regions the session runs on, as they come.
  std::vector<protocol::Uuid> regions;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (m().activeRegion && (regions.empty() || regions.back() != *m().activeRegion))
      regions.push_back(*m().activeRegion);
  });
  watch.start(10);
  const auto run = host->phone("erik",
                               {"pair " + shownCode(), "offer webrtc launcher stage", "wait 2", "catalog",
                                "select Untitled.txt", "wait 2", "finish"},
                               {"--answer-within", "20"});
  watch.stop();
  ASSERT_EQ(run.lines.size(), 7u) << host->lastErrors;
  EXPECT_EQ(run.lines[1], "offer: answer") << host->lastErrors;
  EXPECT_TRUE(run.lines[4].starts_with("select: selected: app TextEdit")) << run.lines[4];
  EXPECT_EQ(regions.size(), 2u) << "the switch to the new track completed";
  EXPECT_EQ(run.lines[6], "finish: finished");
  EXPECT_TRUE(
      runUntil([&] { return !*m().sharing && !host->roles.stageDisplays.keptScreen; }, std::chrono::seconds(10)));
}

}  // namespace
