// The overlay route through the embedded nodes (root, python servers): the
// host's node logged in with an auth key as the panel does it, the phone
// command's own node logged in with its key, both at the test coordination
// server and relaying through the test relay. A native session on the local
// route records the contacts; the next run of the phone dials the Mac's
// overlay address and offers on that link, gets picture and sound, sends
// input the virtual Mac records, selects a window through the launcher, and
// ends. Again with UDP between the namespaces dropped, where only the relay
// carries the link.
//
// The servers listen on the loopback of the host's namespace; a bridge
// carries the phone's connections to them from the same addresses in its
// own namespace. Both nodes trust the coordination server's test CA.
#include <gtest/gtest.h>
#include <QProcess>

#include <cmath>
#include <cstdlib>
#include <format>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "connectivity/overlay/MeshNetwork.hpp"
#include "platform/events/Events.hpp"
#include "support/SavedMedia.hpp"
#include "support/control_server.hpp"
#include "support/derp_relay.hpp"

namespace {

using namespace brimlock;
using namespace std::chrono_literals;
using brimlock_net::tailnet::testing::ControlServer;
using brimlock_net::tailnet::testing::DerpRelay;
using phone::testing::editorFill;
using phone::testing::overlapPixel;
using phone::testing::PhoneOnTheVeth;
using phone::testing::readPicture;
using phone::testing::runUntil;
using phone::testing::toneOf;

constexpr int relayedPacket = 4;  // the relay's frame type for a forwarded packet

// The coordination server's live map naming the relay as its only region.
boost::json::object liveScript(const DerpRelay& relay) {
  const auto node = relay.node();
  const boost::json::object derp{
      {"Name", "7a"},      {"RegionID", 7},  {"HostName", node.host_name}, {"CertName", node.cert_name},
      {"IPv4", node.ipv4}, {"STUNPort", -1}, {"DERPPort", node.derp_port}};
  const boost::json::object region{
      {"RegionID", 7}, {"RegionCode", "test"}, {"RegionName", "Test"}, {"Nodes", boost::json::array{derp}}};
  return {{"tls", true}, {"live", {{"derp_map", {{"Regions", {{"7", region}}}}}}}};
}

class MeshRouteOnTheVeth : public PhoneOnTheVeth {
 protected:
  void SetUp() override {
    PhoneOnTheVeth::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::system("command -v nft >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs nft";
    // Before the host's first look at its roots: the coordination server's CA.
    brimlock_net::tailnet::testing::trust_test_ca();
    if (HasFatalFailure()) return;
    relay = std::make_unique<DerpRelay>();
    ASSERT_TRUE(relay->started());
    control = std::make_unique<ControlServer>(liveScript(*relay));
    ASSERT_TRUE(control->started());
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridge.start("ip", {"netns", "exec", QString::fromStdString(place->pair.name_b()), "python3", LOOPBACK_BRIDGE,
                        QString::fromStdString(place->pair.name_a()), QString::number(control->port()),
                        QString::number(relay->port())});
    ASSERT_TRUE(bridge.waitForReadyRead(10'000) && bridge.readLine().trimmed() == "ready")
        << "the bridge did not start";
    std::ofstream(keyFile()) << "tskey-auth-phone\n";
  }
  void TearDown() override {
    if (bridge.state() != QProcess::NotRunning) {
      bridge.kill();
      bridge.waitForFinished();
    }
    PhoneOnTheVeth::TearDown();
    control.reset();
    relay.reset();
  }

  std::filesystem::path keyFile() { return place->directory / "auth-key"; }
  std::filesystem::path saved() { return place->directory / "saved"; }
  connectivity::MeshNetwork& macNode() { return dynamic_cast<connectivity::MeshNetwork&>(*host->overlay); }
  std::size_t relayed() const {
    std::size_t n = 0;
    for (const auto& frame : relay->records("frame")) n += frame.at("type").to_number<int>() == relayedPacket;
    return n;
  }
  bool dropUdpBetweenTheNamespaces() {
    for (const auto& ns : {place->pair.name_a(), place->pair.name_b()}) {
      const auto nft = [&](const std::string& rule) {
        return std::system(std::format("ip netns exec {} nft '{}'", ns, rule).c_str()) == 0;
      };
      // Loopback stays: the servers and the bridge are on it.
      if (!nft("add table inet phonedrop") ||
          !nft("add chain inet phonedrop in { type filter hook input priority 0; policy accept; }") ||
          !nft("add rule inet phonedrop in iifname != \"lo\" meta l4proto udp drop"))
        return false;
    }
    return true;
  }

  std::vector<std::string> withCA(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--overlay-ca", ControlServer::ca_pem_path()});
    return options;
  }
  // The Mac's node logged in as the panel does it: the server as typed in
  // its field, the setting on, the auth key handed to login().
  void logInTheMac() {
    auto& node = macNode();
    node.controlURL = control->url(true);
    m().tailEnabled = true;
    node.login("tskey-auth-mac");
    ASSERT_TRUE(runUntil([&] { return node.ownIP().has_value(); }, 40s)) << node.status();
  }
  // The phone "fay" pairs and logs its node in, then runs `then`.
  phone::testing::HostOnTheVeth::Run pairAndLogIn(std::vector<std::string> then) {
    host->writePassword("correct horse");
    std::vector<std::string> steps{"pair " + shownCode(), "overlay-login " + control->url(true)};
    steps.insert(steps.end(), then.begin(), then.end());
    return host->phone("fay", steps, withCA({"--auth-key-file", keyFile().string()}));
  }

  // A native session on the local route records both contacts; then, with
  // UDP dropped when asked, a session on the link.
  void sessionOverTheOverlay(bool dropUdp) {
    logInTheMac();
    if (HasFatalFailure()) return;
    auto& node = macNode();
    const auto first = pairAndLogIn({"offer", "wait 1", "finish"});
    ASSERT_EQ(first.lines.size(), 5u) << host->lastErrors;
    ASSERT_TRUE(first.lines[1].starts_with("overlay-login: online 100.64.")) << first.lines[1] << host->lastErrors;
    ASSERT_EQ(first.lines[2], "offer: answer") << host->lastErrors;
    ASSERT_EQ(node.contacts().size(), 1u) << "the Mac recorded the phone's contact";
    // The auth key is kept nowhere: not in the phone's keychain nor in what it printed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(place->directory / "fay")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string text(std::istreambuf_iterator<char>(file), {});
      EXPECT_EQ(text.find("tskey-auth-phone"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(host->lastErrors.find("tskey-auth-phone"), std::string::npos);
    for (const auto& line : first.lines) EXPECT_EQ(line.find("tskey-auth-phone"), std::string::npos) << line;

    if (dropUdp) {
      ASSERT_TRUE(dropUdpBetweenTheNamespaces());
    }
    const auto relayedBefore = relayed();
    std::optional<protocol::Route> route;
    // The launcher on the link too: the text editor's window, behind the
    // browser's until then, is selected.
    const std::string editor = "Untitled.txt", browser = "Brimlock — Start Page";
    ASSERT_TRUE(depthOf(editor) && depthOf(browser));
    ASSERT_GT(*depthOf(editor), *depthOf(browser));
    bool inFront = false;
    const auto run = host->phone("fay",
                                 {"offer overlay link launcher", "wait 3", "move 0.25 0.5", "click 0.5 0.5", "key 0",
                                  "catalog", "select Untitled.txt", "wait 2", "finish"},
                                 withCA({"--save", saved().string()}), [&](const std::string& line) {
                                   if (!line.starts_with("wait: ")) return;
                                   if (!route) {
                                     route = m().activeRoute;
                                     return;
                                   }
                                   const auto over = depthOf(editor), under = depthOf(browser);
                                   inFront = frontApp() == "TextEdit" && over && under && *over < *under;
                                 });
    ASSERT_EQ(run.lines.size(), 9u) << host->lastErrors;
    ASSERT_EQ(run.lines[0], "offer: answer") << host->lastErrors;
    EXPECT_EQ(route, protocol::Route::tailscale);
    for (std::size_t i = 2; i < 5; ++i) EXPECT_TRUE(run.lines[i].ends_with(": sent")) << run.lines[i];
    EXPECT_TRUE(run.lines[5].starts_with("catalog: windows: ")) << run.lines[5];
    EXPECT_NE(run.lines[5].find(editor), std::string::npos) << run.lines[5];
    EXPECT_EQ(run.lines[6], "select: selected: app TextEdit, window Untitled.txt");
    EXPECT_TRUE(inFront) << "the selected window is in front on the Mac";
    EXPECT_EQ(run.lines.back(), "finish: finished");

    const auto picture = readPicture(saved() / "picture.ppm");
    ASSERT_TRUE(picture);
    // The main display's shape, whatever preset the Mac chose for the route.
    EXPECT_NEAR(static_cast<double>(picture->width) / picture->height, 1440.0 / 900.0, 0.02);
    // The picture after the selection shows the editor's window in front.
    const auto overlap = overlapPixel(*picture);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(overlap[c], editorFill[c], 12) << "channel " << c;
    EXPECT_NEAR(toneOf(saved() / "sound.wav"), 1000, 30);

    namespace type = platform::events::type;
    EXPECT_TRUE(postedAt(type::mouseMoved, 360, 450));
    EXPECT_TRUE(postedAt(type::leftMouseDown, 720, 450));
    EXPECT_TRUE(std::ranges::any_of(posted(), [](const auto& e) { return e.type == type::keyDown && e.keyCode == 0; }));
    EXPECT_TRUE(runUntil([&] { return !*m().sharing; }, 10s));
    // Pictures at dozens a second: the relay carried them all.
    if (dropUdp) {
      EXPECT_GT(relayed() - relayedBefore, 100u);
    }
  }

  std::unique_ptr<DerpRelay> relay;
  std::unique_ptr<ControlServer> control;
  QProcess bridge;
};

TEST_F(MeshRouteOnTheVeth, ThePhoneDialsTheMacsOverlayAddressAndRunsItsSessionOnTheLink) {
  sessionOverTheOverlay(false);
}

TEST_F(MeshRouteOnTheVeth, TheLinkWaitsForANativeSessionAndEndsWithThePairing) {
  logInTheMac();
  if (HasFatalFailure()) return;
  const auto first = pairAndLogIn({"offer overlay link", "offer", "finish"});
  ASSERT_EQ(first.lines.size(), 5u) << host->lastErrors;
  EXPECT_TRUE(first.lines[2].starts_with("offer: failed: no overlay contact of the Mac yet")) << first.lines[2];
  ASSERT_EQ(first.lines[3], "offer: answer") << host->lastErrors;
  ASSERT_FALSE(macNode().pins().empty());
  // Revoked on the Mac: its node serves the phone's pin no more, though the
  // phone still has the Mac's contact.
  const std::string phoneKey = m().trusted.get().begin()->first;  // revoke() erases the entry
  m().revoke(phoneKey);
  ASSERT_TRUE(runUntil([&] { return macNode().pins().empty(); }, 5s));
  const auto again = host->phone("fay", {"offer overlay link"}, withCA());
  ASSERT_EQ(again.lines.size(), 1u) << host->lastErrors;
  EXPECT_TRUE(again.lines[0].starts_with("offer: failed: cannot reach the Mac on the overlay")) << again.lines[0];
  EXPECT_FALSE(*m().sharing);
}

TEST_F(MeshRouteOnTheVeth, WithUdpDroppedBetweenTheNamespacesTheRelayAloneCarriesTheSession) {
  sessionOverTheOverlay(true);
}

}  // namespace
