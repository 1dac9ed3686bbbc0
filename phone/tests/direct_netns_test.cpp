// The direct route end to end (root, coturn): the phone pairs and runs one
// native session on a near link first (so each end records the other's
// contact), then the near link goes and the ends meet only across two NAT
// routers (coturn only answers STUN: no relay, so the media must take the
// reflexive candidates). The account's server keeps its own time, days
// ahead of both devices' clocks: the offer's stamp and the answer's check
// follow each end's sample of it. Through the iCloud mailbox, on the virtual Mac's CloudKit served
// to the phone's process, the phone lists the account's Macs, finds the Mac
// online and hands over its offer; the Mac's answer comes back the same way,
// the media crosses both NATs by ICE against coturn's reflexive candidates,
// picture and sound arrive, input lands in the virtual Mac's event log and
// the phone ends the session. The route race then finds only the direct
// route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "platform/cloudkit/SimSharedCloudKit.hpp"
#include "platform/events/Events.hpp"
#include "session/DeviceIdentity.hpp"
#include "support/SavedMedia.hpp"

namespace {

using namespace brimlock;
using brimlock::testing::NetnsPair;
using phone::testing::PhoneOnTheVeth;
using phone::testing::Place;
using phone::testing::readPicture;
using phone::testing::readSound;
using phone::testing::runUntil;

class DirectOnTheNat : public PhoneOnTheVeth {
 protected:
  std::unique_ptr<Place> makePlace() override {
    if (!NetnsPair::nat_available()) return nullptr;
    auto made = std::make_unique<Place>(phone::testing::testTag(), Place::Nat::Masquerade, Place::Nat::Masquerade);
    if (made->pair.ok() && !made->pair.start_stun()) return nullptr;
    return made;
  }
  void SetUp() override {
    PhoneOnTheVeth::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host->roles.hostPlatform.stunServers = place->pair.stun_urls();
    cloud = std::make_unique<platform::sim::SimCloudKitServer>(host->roles.cloudKit, place->directory / "cloud.sock");
    ASSERT_TRUE(cloud->bound());
    host->roles.cloudKit.silentPush = [this] {
      if (host && host->shell) host->shell->delegate().didReceiveRemoteNotification();
    };
  }
  void TearDown() override {
    if (host) host->roles.cloudKit.silentPush = nullptr;
    cloud.reset();
    PhoneOnTheVeth::TearDown();
  }
  // The phone's options for the mailbox and the direct route.
  std::vector<std::string> overTheInternet() {
    std::vector<std::string> options{"--cloudkit-socket", cloud->path().string(), "--save",
                                     saved().string(),    "--answer-within",      "60"};
    for (const auto& url : place->pair.stun_urls()) options.insert(options.end(), {"--stun", url});
    return options;
  }
  std::filesystem::path saved() { return place->directory / "saved"; }
  // Whether the Mac's presence record is in the account's database.
  bool announced() {
    const auto& records = host->roles.cloudKit.store("iCloud.app.brimlock.host").records;
    return records.contains(session::DeviceIdentity::service(m().identity->publicKey()));
  }

  std::unique_ptr<platform::sim::SimCloudKitServer> cloud;
};

TEST_F(DirectOnTheNat, AnOfferThroughTheMailboxCrossesBothNatsAndCarriesTheSession) {
  host->writePassword("correct horse");
  const auto near = host->phone("dora", {"pair " + shownCode(), "offer", "wait 1", "finish"});
  ASSERT_EQ(near.lines.size(), 4u) << host->lastErrors;
  ASSERT_EQ(near.lines[1], "offer: answer") << host->lastErrors;
  ASSERT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));

  ASSERT_TRUE(place->leaveNearLink());
  m().cloudEnabled = true;
  ASSERT_TRUE(runUntil([&] { return announced(); }, std::chrono::seconds(20))) << "the Mac never announced itself";

  const auto service = session::DeviceIdentity::service(m().identity->publicKey());
  std::optional<std::string> road;  // the Mac's route and media path while the session runs
  const auto far = host->phone(
      "dora", {"macs", "offer direct mailbox", "wait 3", "click 0.5 0.5", "text hi", "wait 1", "finish"},
      overTheInternet(), [&](const std::string& line) {
        if (line.starts_with("wait: ") && !road && m().peer)
          road = std::string(m().activeRoute == protocol::Route::direct ? "direct " : "other ") + m().peer->mediaPath();
      });
  ASSERT_EQ(far.lines.size(), 7u) << host->lastErrors;
  EXPECT_NE(far.lines[0].find("(" + service + ")"), std::string::npos) << far.lines[0];
  ASSERT_EQ(far.lines[1], "offer: answer") << host->lastErrors;
  EXPECT_TRUE(far.lines[2].starts_with("wait: ")) << far.lines[2];
  EXPECT_EQ(road, "direct HEVC · QUIC");
  EXPECT_EQ(far.lines.back(), "finish: finished");
  EXPECT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));

  const auto picture = readPicture(saved() / "picture.ppm");
  ASSERT_TRUE(picture) << "no picture crossed the NATs";
  EXPECT_GT(picture->width, 0);
  const auto [samples, rate] = readSound(saved() / "sound.wav");
  EXPECT_GT(rate, 0);
  EXPECT_FALSE(samples.empty()) << "no sound crossed the NATs";
  namespace type = platform::events::type;
  EXPECT_TRUE(postedAt(type::leftMouseDown, 720, 450));
  EXPECT_TRUE(typed().ends_with(u"hi"));

  // Without the near link the race finds the Mac only through iCloud.
  const auto raced = host->phone("dora", {"offer auto", "wait 1", "finish"}, overTheInternet());
  ASSERT_EQ(raced.lines.size(), 3u) << host->lastErrors;
  EXPECT_EQ(raced.lines[0], "offer: answer (by the direct route)") << host->lastErrors;
  EXPECT_EQ(raced.lines.back(), "finish: finished");
}

}  // namespace
