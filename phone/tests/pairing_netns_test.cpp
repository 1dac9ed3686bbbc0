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

}  // namespace
