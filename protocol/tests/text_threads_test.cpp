// Text lookups from several threads while the language changes, as views,
// the engine bindings and background tasks all look texts up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "protocol/LanguagePreference.hpp"
#include "protocol/TextCut.hpp"
#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

// Four reader threads look texts up and parse them while the test thread keeps switching the
// shared language, so lookups overlap with changes. The readers check only what holds in any
// language, such as a non-empty text that still contains the inserted name. They loop until `stop`
// is set, so it must be set before the joins.
TEST(TextThreads, LookupsRaceWithLanguageChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  auto subscription = LanguagePreference::shared().registrar().subscribe([&] { ++changes; });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string text = XText::text("已由“%1$@”接管。", "Ann");
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.find("Ann"), std::string::npos);
        EXPECT_FALSE(
            XText::received(std::string("配对没有通过验证。") + std::string(XText::repairInstruction)).empty());
        EXPECT_LE(graphemeCount(XText::sentenceGap()), 1u);
      }
    });
  }
  const AppLanguage cycle[] = {AppLanguage::english, AppLanguage::japanese, AppLanguage::traditional,
                               AppLanguage::korean, AppLanguage::system};
  for (int round = 0; round < 40; ++round) {
    for (auto language : cycle) LanguagePreference::shared().select(language);
  }
  stop = true;
  for (auto& r : readers) r.join();
  // 40 rounds of 5 languages give 200 notifications. Neighbours in the cycle differ, also from
  // `system` back to `english`.
  EXPECT_EQ(changes.load(), 200);
}

}  // namespace
}  // namespace brimlock::protocol
