// The phone command against a whole host on the virtual Mac across a veth
// (root): pairing by code with the Mac's login password over the signal
// channel found by Bonjour, and what the host does with offers of phones it
// has not paired with and with a replayed offer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "host/pairing/AdmissionRules.hpp"

namespace {

using namespace brimlock;
using phone::testing::keyTextOf;
using phone::testing::PhoneOnTheVeth;

TEST_F(PhoneOnTheVeth, PairsByCodeAndTheLoginPasswordOnlyWhenBothAreRight) {
  host->writePassword("correct horse");  // the virtual Mac's login password
  const auto identity = host->phone("anna", {"identity"});
  ASSERT_EQ(identity.lines.size(), 1u) << host->lastErrors;
  const auto phoneKey = *protocol::base64::decode(identity.lines[0].substr(identity.lines[0].find(": ") + 2));

  struct Case {
    std::string what;
    bool rightCode;
    std::string password;
  };
  for (const auto& c :
       std::vector<Case>{{"a wrong code", false, "correct horse"}, {"a wrong password", true, "wrong horse"}}) {
    SCOPED_TRACE(c.what);
    const auto code = shownCode();
    host->writePassword(c.password);
    const auto run = host->phone("anna", {"pair " + (c.rightCode ? code : otherCode(code))});
    ASSERT_EQ(run.lines.size(), 1u) << host->lastErrors;
    EXPECT_TRUE(run.lines[0].starts_with("pair: ")) << run.lines[0];
    EXPECT_NE(run.lines[0], "pair: paired");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(m().codePaired.contains(phoneKey)) << "the phone is not paired";
    EXPECT_FALSE(m().trusted->contains(keyTextOf(identity.lines[0])));
  }
  // The phone has no Mac to check with.
  EXPECT_EQ(host->phone("anna", {"check"}).lines, std::vector<std::string>{"check: failed: no paired Mac"});

  host->writePassword("correct horse");
  const auto code = shownCode();
  const auto paired = host->phone("anna", {"pair " + code});
  EXPECT_EQ(paired.lines, std::vector<std::string>{"pair: paired"}) << host->lastErrors;
  EXPECT_EQ(paired.status, 0);
  ASSERT_TRUE(m().codePaired.contains(phoneKey));
  EXPECT_FALSE(m().invitation.get()) << "the invitation closes once a phone paired";

  // Its first offer proves the pairing and starts at once, without asking.
  const auto offered = host->phone("anna", {"offer"});
  // Only a started session answers: one waiting for the Mac's approval would not.
  EXPECT_EQ(offered.lines, std::vector<std::string>{"offer: answer"}) << host->lastErrors;
  EXPECT_FALSE(m().codePaired.contains(phoneKey)) << "the pairing's proof serves one offer";
}

TEST_F(PhoneOnTheVeth, RefusesAnUnpairedPhoneAndAReplayedOffer) {
  const auto identity = host->phone("bert", {"identity"});
  ASSERT_EQ(identity.lines.size(), 1u) << host->lastErrors;
  // The steps run in one process, so "replay" sends the envelope the first offer sent.
  const auto run = host->phone("bert", {"offer", "replay", "offer overlay"}, {"--mac-key", macKeyText()});
  const std::vector<std::string> expected{
      "offer: refused: " + std::string(host::expiredPairingText),
      "replay: no answer",  // a request seen before is rejected without an answer
      "offer: no answer",   // the signal channel carries no overlay-route session
  };
  EXPECT_EQ(run.lines, expected) << host->lastErrors;
  EXPECT_FALSE(m().trusted->contains(keyTextOf(identity.lines[0])));
  EXPECT_FALSE(m().pending);
  EXPECT_FALSE(*m().preparing || *m().sharing) << "no session start began";
}

TEST_F(PhoneOnTheVeth, ChecksAreAnsweredEveryTimeOnceTheFirstSessionCompletedThePairing) {
  host->writePassword("correct horse");
  ASSERT_EQ(host->phone("carl", {"pair " + shownCode()}).lines, std::vector<std::string>{"pair: paired"})
      << host->lastErrors;
  // Before its first session the Mac keeps the pairing aside and closes a check unanswered.
  const auto early = host->phone("carl", {"check"});
  ASSERT_EQ(early.lines.size(), 1u) << host->lastErrors;
  EXPECT_TRUE(early.lines[0].starts_with("check: paired; the Mac completes the pairing with the first session"))
      << early.lines[0];
  EXPECT_EQ(early.status, 0);
  ASSERT_EQ(host->phone("carl", {"offer", "finish"}).lines,
            (std::vector<std::string>{"offer: answer", "finish: finished"}))
      << host->lastErrors;
  // One process, one channel a check: each channel is started once.
  const std::vector<std::string> checks(50, "check");
  const auto run = host->phone("carl", checks);
  EXPECT_EQ(run.lines, std::vector<std::string>(50, "check: paired host")) << host->lastErrors;
  EXPECT_EQ(run.status, 0);

  // A Mac not listening where the phone looks is not reachable, as for an offer.
  const auto down = host->phone("carl", {"check"}, {"--host", place->pair.local_a + ":9"});
  ASSERT_EQ(down.lines.size(), 1u) << host->lastErrors;
  EXPECT_TRUE(down.lines[0].starts_with("check: failed: cannot reach the Mac at " + place->pair.local_a + ":9: "))
      << down.lines[0];
}

TEST_F(PhoneOnTheVeth, TheCommandChecksItsStepsFirstAndNamesWhatIsWrong) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the line printed, or the start of it
    int status;
  } rows[] = {
      {"an unknown step after a good one", {"offer", "jump 3"}, "jump: failed: unknown step; the steps are ", 2},
      {"a point outside the picture", {"offer", "move 1.5 0.2"}, "move: failed: move <x> <y>, each from 0 to 1", 2},
      {"a click count of none", {"offer", "click 0.5 0.5 0"}, "click: failed: click <x> <y> [count], x and y", 2},
      {"a key code too large",
       {"offer", "key 70000"},
       "key: failed: key <code>, a macOS key code, a whole number "
       "from 0 to 65535",
       2},
      {"a missing password file",
       {"--password-file", "/nonexistent/pw", "pair 123456"},
       "pair: failed: cannot read the password file /nonexistent/pw: ",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = host->phone("dora", row.args, {"--mac-key", macKeyText()});
    ASSERT_EQ(run.lines.size(), 1u) << host->lastErrors;
    EXPECT_TRUE(run.lines[0].starts_with(row.line)) << run.lines[0];
    EXPECT_EQ(run.status, row.status);
  }
  EXPECT_FALSE(m().pending) << "no offer reached the Mac";
  EXPECT_FALSE(*m().preparing || *m().sharing);

  const auto help = host->phone("dora", {"--help"});
  EXPECT_EQ(help.status, 0);
  std::string usage;
  for (const auto& line : help.lines) usage += line + "\n";
  for (const char* word : {"--window", "identity", "discover", "pair CODE", "offer", "replay", "check", "wait SECONDS",
                           "move X Y", "click X Y", "scroll X Y DX DY", "key CODE", "text WORDS", "finish"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
