// The launcher's request admission, dispatch and reset.

#include <gtest/gtest.h>

#include "LauncherWorld.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using protocol::LauncherRequest;
using C = protocol::LauncherRequest::Command;
using testing::LauncherWorld;
using Reply = protocol::LauncherReply;

LauncherRequest request(C command) {
  return LauncherRequest(std::move(command), protocol::Uuid::random());
}

TEST(LauncherDispatch, CatalogWaitsUpToThreeSecondsForTheSession) {
  struct Case {
    const char* name;
    std::optional<platform::Duration> validAfter;  // none: never
    bool pushed;
  };
  for (const auto& c : {Case{"valid after 2 s: pushed", 2s, true}, Case{"valid after 3.5 s: dropped", 3500ms, false},
                        Case{"never valid: dropped", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    LauncherWorld w;
    w.valid = false;
    auto& launcher = w.make();
    launcher.handle(request(C::Catalog{}));
    w.runFor(1s);
    EXPECT_TRUE(w.sent.empty()) << "no answer while the session is not valid";
    if (c.validAfter) {
      w.runFor(*c.validAfter - 1s);
      w.valid = true;
    }
    EXPECT_EQ(w.until([&] { return w.finalPageSent(); }, 5s), c.pushed);
    if (!c.pushed) {
      EXPECT_TRUE(w.sent.empty());
    }
  }
}

TEST(LauncherDispatch, OtherRequestsFailingTheGateAreDropped) {
  LauncherWorld w;
  w.valid = false;
  auto& launcher = w.make();
  launcher.handle(request(C::Image{protocol::Uuid::random()}));
  w.valid = true;
  w.runFor(4s);
  EXPECT_TRUE(w.sent.empty());
}

TEST(LauncherDispatch, AFifthImageRequestIsAnsweredAtOnceWithoutBytes) {
  LauncherWorld w;
  w.app(610, "Notes", "Notes.app");
  w.makeBundle("Notes.app");
  auto& launcher = w.make();
  (void)launcher.catalog(std::nullopt);
  const auto notes = launcher.apps.begin()->first;
  std::vector<LauncherRequest> asked;
  for (int i = 0; i < 5; ++i) {
    asked.push_back(request(C::Image{notes}));
    launcher.handle(asked.back());
  }
  ASSERT_EQ(w.sent.size(), 1u) << "the fifth is answered before the four run";
  const auto first = std::get<Reply::Image>(w.sent.front());
  EXPECT_EQ(first.request, asked.back().id);
  EXPECT_FALSE(first.bytes.has_value());
  ASSERT_TRUE(w.until([&] { return w.sent.size() == 5; }));
  for (const auto& image : w.replies<Reply::Image>()) {
    if (image.request == asked.back().id) continue;
    EXPECT_TRUE(image.bytes.has_value()) << "the four go on and answer with the icon";
  }
  EXPECT_TRUE(launcher.imageTasks.empty());
}

TEST(LauncherDispatch, CatalogIconsTakesTheFirst1200KeysThatAreValid) {
  LauncherWorld w;
  auto& launcher = w.make();
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) {
    char key[33];
    std::snprintf(key, sizeof key, "%032x", i);
    keys.emplace_back(key);
  }
  keys[7] = "NOT-A-KEY";
  keys[8] = std::string(32, 'G');
  keys[9] = std::string(31, 'a');
  launcher.handle(request(C::CatalogIcons{keys}));
  ASSERT_TRUE(launcher.phoneIcons.has_value());
  EXPECT_EQ(launcher.phoneIcons->size(), 1197u);
  EXPECT_TRUE(launcher.phoneIcons->contains(keys[1199]));
  EXPECT_FALSE(launcher.phoneIcons->contains(keys[1200]));
  // A later request adds to the keys, never removes.
  launcher.handle(request(C::CatalogIcons{{keys[4000]}}));
  EXPECT_EQ(launcher.phoneIcons->size(), 1198u);
}

TEST(LauncherDispatch, RequestsNotServedHereGetNoAnswer) {
  const C commands[] = {
      C::Unlock{protocol::SecretString("secret"), false},
      C::Displays{},
      C::ChooseDisplay{2},
      C::Supplemental{{1, 2, 3}},
  };
  for (const auto& command : commands) {
    LauncherWorld w;
    auto& launcher = w.make();
    launcher.handle(request(command));
    w.runFor(1s);
    EXPECT_TRUE(w.sent.empty()) << command.index();
    EXPECT_FALSE(launcher.actionRunning());
  }
}

TEST(LauncherDispatch, AfterResetLateRepliesAreDropped) {
  LauncherWorld w;
  w.app(610, "Notes", "Notes.app");
  w.window(61, 610, "Note", {100, 100, 400, 300});
  auto& launcher = w.make();
  launcher.handle(request(C::CatalogIcons{{}}));
  launcher.handle(request(C::Image{protocol::Uuid::random()}));
  launcher.reset();
  EXPECT_FALSE(launcher.reply(Reply::Notice{"late"}));
  w.runFor(4s);
  EXPECT_TRUE(w.sent.empty());
  launcher.handle(request(C::Catalog{}));
  w.runFor(4s);
  EXPECT_TRUE(w.sent.empty()) << "an inactive launcher retries nothing";
}

TEST(LauncherDispatch, ResetTurnsOffOnlyTheTreesItTurnedOn) {
  struct Case {
    const char* name;
    bool voiceOver;
    bool switchControl;
    bool onBefore;
    bool onAfterReset;
  };
  for (const auto& c : {Case{"turned on here, turned off at the end", false, false, false, false},
                        Case{"VoiceOver keeps it on", true, false, false, true},
                        Case{"Switch Control keeps it on", false, true, false, true},
                        Case{"on before: left as it was", false, false, true, true}}) {
    SCOPED_TRACE(c.name);
    LauncherWorld w;
    w.app(610, "Notes", "Notes.app");
    w.window(61, 610, "Note", {100, 100, 400, 300});
    w.mac.activate(610);
    w.mac.voiceOver = c.voiceOver;
    w.mac.switchControl = c.switchControl;
    auto& tree = w.mac.state<platform::sim::AccessibilityState>();
    const auto element = tree.app(610);
    tree.node(element)->settable.insert("AXManualAccessibility");
    if (c.onBefore) tree.node(element)->attributes["AXManualAccessibility"] = true;
    auto& launcher = w.make();
    launcher.sendContext(false);
    launcher.sendContext(false);
    EXPECT_EQ(tree.node(element)->attributes["AXManualAccessibility"], platform::accessibility::Value(true));
    EXPECT_EQ(launcher.treesOn.contains(610), !c.onBefore);
    launcher.reset();
    EXPECT_EQ(tree.node(element)->attributes["AXManualAccessibility"], platform::accessibility::Value(c.onAfterReset));
    EXPECT_TRUE(launcher.treesOn.empty());
  }
}

TEST(LauncherDispatch, StageCallbacksReplyWhileTheLauncherLives) {
  LauncherWorld w;
  auto stage = std::make_shared<sim::SimPhoneStage>(390.0 / 844.0, std::nullopt);
  auto& launcher = w.make(stage);
  stage->awaiting(std::string("Notes"));
  stage->noWindow("Notes");
  stage->awaiting(std::nullopt);
  ASSERT_EQ(w.sent.size(), 3u);
  EXPECT_EQ(std::get<Reply::Awaiting>(w.sent[0]).app, std::optional<std::string>("Notes"));
  EXPECT_EQ(std::get<Reply::NoWindowOpened>(w.sent[1]).app, "Notes");
  launcher.reset();
  EXPECT_EQ(stage->stops, 1);
  w.launcher.reset();
  stage->awaiting(std::string("Notes"));  // the launcher is gone: nothing
  EXPECT_EQ(w.sent.size(), 3u);
}

}  // namespace
}  // namespace brimlock::host
