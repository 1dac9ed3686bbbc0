// The phone's routes beyond the local signal channel, against a whole host on
// the virtual Mac across the veths (root): the standing port's need of the
// Mac's contact, the overlay address the phone learns from a native answer,
// its overlay-route offers over a "utun" interface on the signal channel, and
// the route race.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "connectivity/overlay/MeshNetwork.hpp"
#include "platform/events/Events.hpp"
#include "platform/keychain/FileKeychain.hpp"
#include "session/HostEdition.hpp"

namespace {

using namespace brimlock;
using phone::testing::PhoneOnTheVeth;
using phone::testing::runUntil;
using HostOnTheVethRun = phone::testing::HostOnTheVeth::Run;

// Pictures decoded and seconds of sound, from a "wait" result line.
std::pair<int, double> decoded(const std::string& line) {
  static const std::regex shape(R"(wait: (\d+) pictures .* sound ([0-9.]+) s,)");
  std::smatch match;
  if (!std::regex_search(line, match, shape)) return {0, 0};
  return {std::stoi(match[1]), std::stod(match[2])};
}

class RoutesOnTheVeth : public PhoneOnTheVeth {
 protected:
  // The Mac's contact as the phone `who` recorded it in its keychain (the
  // phone's process has no bundle: its items are under the unbundled prefix).
  std::optional<connectivity::MeshNetwork::Contact> macContact(const std::string& who) {
    session::HostKeychain keychain(
        std::make_shared<platform::keychain::FileKeychain>((place->directory / who).string()));
    const auto data = keychain.keychainData(
        session::PairedDevices::query(session::PairedDevices::account(session::PairedDevices::NativeRecord::contacts),
                                      session::keychainPrefixFor(std::nullopt)));
    if (!data || !*data) return std::nullopt;
    auto contacts = protocol::json::decode<connectivity::MeshNetwork::Contacts>(
        std::string_view(reinterpret_cast<const char*>((*data)->data()), (*data)->size()));
    if (!contacts) return std::nullopt;
    const auto found = contacts->find(session::PairedDevices::keyText(m().identity->publicKey()));
    if (found == contacts->end()) return std::nullopt;
    return found->second;
  }
  bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
};

TEST_F(RoutesOnTheVeth, TheStandingPortNeedsTheContactANativeSessionRecords) {
  host->writePassword("correct horse");
  const std::vector<std::string> byAddress{"--host", place->pair.local_a};
  const auto run = host->phone("anna", {"pair " + shownCode(), "offer port"}, byAddress);
  ASSERT_EQ(run.lines.size(), 2u) << host->lastErrors;
  EXPECT_EQ(run.lines[0], "pair: paired");
  EXPECT_EQ(run.lines[1], "offer: failed: no contact of the Mac yet: run a session on the local route first");
  EXPECT_FALSE(macContact("anna"));
}

TEST_F(RoutesOnTheVeth, TheStandingPortCarriesASessionOnceALocalOneRecordedBothContacts) {
  host->writePassword("correct horse");
  const std::vector<std::string> byAddress{"--host", place->pair.local_a};
  const auto local = host->phone("anna", {"pair " + shownCode(), "offer", "wait 1", "finish"}, byAddress);
  ASSERT_EQ(local.lines.size(), 4u) << host->lastErrors;
  ASSERT_EQ(local.lines[1], "offer: answer") << host->lastErrors;
  ASSERT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));

  // The Mac binds its standing port once the local session's media let go of it.
  const std::string editor = "Untitled.txt", browser = "Brimlock — Start Page";
  ASSERT_TRUE(depthOf(editor) && depthOf(browser));
  ASSERT_GT(*depthOf(editor), *depthOf(browser));
  bool inFront = false;
  HostOnTheVethRun run;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  do {
    run = host->phone("anna",
                      {"offer port launcher", "wait 3", "click 0.5 0.5", "text 你好", "catalog", "select Untitled.txt",
                       "wait 1", "finish"},
                      byAddress, [&](const std::string& line) {
                        if (!line.starts_with("select: ")) return;
                        const auto over = depthOf(editor), under = depthOf(browser);
                        inFront = frontApp() == "TextEdit" && over && under && *over < *under;
                      });
  } while (!run.lines.empty() && run.lines[0].starts_with("offer: failed: cannot reach the Mac's standing port") &&
           std::chrono::steady_clock::now() < end);
  ASSERT_EQ(run.lines.size(), 8u) << host->lastErrors;
  ASSERT_EQ(run.lines[0], "offer: answer") << host->lastErrors;
  const auto [pictures, sound] = decoded(run.lines[1]);
  EXPECT_GT(pictures, 5) << run.lines[1];
  EXPECT_GT(sound, 1.0) << run.lines[1];
  EXPECT_EQ(run.lines[2], "click: sent");
  EXPECT_EQ(run.lines[3], "text: sent");
  EXPECT_TRUE(run.lines[4].starts_with("catalog: windows: ")) << run.lines[4];
  EXPECT_NE(run.lines[4].find("Untitled.txt"), std::string::npos) << run.lines[4];
  EXPECT_EQ(run.lines[5], "select: selected: app TextEdit, window Untitled.txt");
  EXPECT_TRUE(inFront) << "the selected window is in front on the Mac";
  EXPECT_EQ(run.lines[7], "finish: finished");
  EXPECT_TRUE(postedAt(platform::events::type::leftMouseDown, 720, 450));
  EXPECT_TRUE(typed().ends_with(u"你好"));
}

TEST_F(RoutesOnTheVeth, TheAnswerGivesTheOverlayAddressThatOverlayOffersThenReach) {
  // The Mac's overlay interface: a "utun" veth with two overlay addresses,
  // which the phone's side reaches over its end of the veth.
  const auto& pair = place->pair;
  const auto veth = pair.name_a().substr(0, pair.name_a().size() - 1) + "o";
  ASSERT_TRUE(sh("ip -n " + pair.name_a() + " link set " + veth + "a down") &&
              sh("ip -n " + pair.name_a() + " link set " + veth + "a name utun5") &&
              sh("ip -n " + pair.name_a() + " addr add 100.64.0.9/32 dev utun5") &&
              sh("ip -n " + pair.name_a() + " addr add 100.64.0.10/32 dev utun5") &&
              sh("ip -n " + pair.name_a() + " link set utun5 up") &&
              sh("ip -n " + pair.name_b() + " route add 100.64.0.0/24 dev " + veth + "b"));
  host->writePassword("correct horse");

  // With the overlay off the answer names no overlay address.
  const auto off = host->phone("bert", {"pair " + shownCode(), "offer", "finish"});
  ASSERT_EQ(off.lines.size(), 3u) << host->lastErrors;
  ASSERT_EQ(off.lines[1], "offer: answer") << host->lastErrors;
  ASSERT_TRUE(macContact("bert"));
  EXPECT_EQ(macContact("bert")->ip, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));

  // With it on, the first of the Mac's overlay addresses in text order.
  m().tailEnabled = true;
  const auto on = host->phone("bert", {"offer", "finish"});
  ASSERT_EQ(on.lines.size(), 2u) << host->lastErrors;
  ASSERT_EQ(on.lines[0], "offer: answer") << host->lastErrors;
  ASSERT_TRUE(macContact("bert"));
  EXPECT_EQ(macContact("bert")->ip, "100.64.0.10");
  ASSERT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));

  // Overlay offers now reach the Mac at that address, on the signal channel
  // (a native one there is left unanswered; the direct route never is on it).
  const auto routes = host->phone("bert", {"offer overlay", "offer direct"}, {"--answer-within", "4"});
  ASSERT_EQ(routes.lines.size(), 2u) << host->lastErrors;
  EXPECT_EQ(routes.lines[0], "offer: no answer") << "reached, not refused as unreachable";
  EXPECT_EQ(routes.lines[1], "offer: no answer");

  // The route race offers on the route whose probe answered first. Both
  // veths are equally fast, so the overlay's answer is made a second late:
  // its first SYN is dropped and the kernel sends it again after a second,
  // still within the race's limit. The local route then wins; once it is cut
  // off, the overlay route.
  const auto rule = [&](const std::string& command) {
    return sh("ip netns exec " + pair.name_b() + " nft " + command);
  };
  ASSERT_TRUE(rule("add table ip late") &&
              rule("'add chain ip late output { type filter hook output priority 0; policy accept; }'") &&
              rule("'add rule ip late output ip daddr 100.64.0.10 tcp dport 49541 tcp flags & (syn | ack) == syn "
                   "quota until 100 bytes drop'"));
  const std::vector<std::string> byAddress{"--host", pair.local_a};
  const auto raced = host->phone("bert", {"offer auto", "wait 2", "finish"}, byAddress);
  ASSERT_TRUE(rule("delete table ip late"));
  ASSERT_EQ(raced.lines.size(), 3u) << host->lastErrors;
  EXPECT_EQ(raced.lines[0], "offer: answer (by the local route)") << host->lastErrors;
  EXPECT_GT(decoded(raced.lines[1]).first, 0) << raced.lines[1];
  EXPECT_EQ(raced.lines[2], "finish: finished");
  ASSERT_TRUE(runUntil([&] { return !*m().sharing; }, std::chrono::seconds(10)));
  ASSERT_TRUE(rule("add table ip cut") &&
              rule("'add chain ip cut output { type filter hook output priority 0; policy accept; }'") &&
              rule("add rule ip cut output ip daddr " + pair.local_a + " tcp dport 49541 reject with tcp reset"));
  const auto cut = host->phone("bert", {"offer auto"}, {"--host", pair.local_a, "--answer-within", "4"});
  ASSERT_EQ(cut.lines.size(), 1u) << host->lastErrors;
  EXPECT_EQ(cut.lines[0], "offer: no answer (by the overlay route)");
  ASSERT_TRUE(rule("delete table ip cut"));

  // Once the overlay address is gone, an overlay offer cannot reach the Mac.
  ASSERT_TRUE(sh("ip -n " + pair.name_a() + " addr del 100.64.0.10/32 dev utun5"));
  const auto gone = host->phone("bert", {"offer overlay"}, {"--answer-within", "4"});
  ASSERT_EQ(gone.lines.size(), 1u) << host->lastErrors;
  // Its packets are dropped unanswered: the step ends at the answer's limit
  // and names the address it tried.
  EXPECT_EQ(gone.lines[0],
            "offer: failed: cannot reach the Mac at its overlay address 100.64.0.10: no connection "
            "within 4 s");
}

}  // namespace
