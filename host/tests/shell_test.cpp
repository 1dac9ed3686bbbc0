// The application shell: the single-instance guard in virtual time against
// the virtual Mac's process list, the application-menu group, the menu-bar
// label, the website address by language, and the request notices.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "HostWorld.hpp"
#include "host/AppShell.hpp"
#include "host/Links.hpp"
#include "host/RequestNotices.hpp"
#include "host/UserDefaultsStore.hpp"
#include "host/touchbar/TouchBarSymbols.hpp"
#include "platform/sim/SimSystem.hpp"
#include "platform/sim/SimTouchBar.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using platform::sim::App;
using testing::HostWorld;

// Runs the guard without real waiting. The guard receives its wait as a function, and here each
// wait counts one step and moves the virtual clock by the time asked for, so scheduled quits
// happen during the wait.
struct Guarded {
  HostWorld world;
  int loopSteps = 0;
  void run() {
    singleInstanceGuard(world.system, world.bundle, world.workspace, world.rt, [this](platform::Duration d) {
      ++loopSteps;
      world.rt.advance(d);
    });
  }
};

TEST(SingleInstanceGuard, ACopyThatQuitsEarlyEndsTheWaitAtTheNextCheck) {
  // Four processes matter here: one copy that quits after 250 ms, one with the default reaction,
  // an application with another identifier, and the test's own process, number 500, which shares
  // the identifier being searched for.
  Guarded g;
  g.world.mac.launch({.pid = 601,
                      .bundleIdentifier = "app.brimlock.host",
                      .name = "Tovik",
                      .onTerminate = App::OnTerminate::quitAfterDelay,
                      .quitDelay = 250ms});
  g.world.mac.launch({.pid = 602, .bundleIdentifier = "app.brimlock.host", .name = "Tovik"});
  g.world.mac.launch({.pid = 603, .bundleIdentifier = "com.apple.Safari", .name = "Safari"});
  g.run();
  // The clock moves in whole steps of 0.1 s. After two steps, at 0.2 s, the slow copy is still
  // there; the third step passes 0.25 s and the check at 0.3 s finds it gone.
  EXPECT_EQ(g.world.rt.now().sinceOrigin, 300ms) << "0.1 s steps: gone at 0.25 s, seen at 0.3 s";
  EXPECT_EQ(g.loopSteps, 3);
  EXPECT_EQ(g.world.mac.app(601)->terminateRequests, 1);
  EXPECT_FALSE(g.world.mac.app(601)->forced);
  EXPECT_TRUE(g.world.mac.app(602)->terminated);
  EXPECT_EQ(g.world.mac.app(603)->terminateRequests, 0) << "other applications are left alone";
  EXPECT_FALSE(g.world.mac.app(500)->terminated) << "never this process itself";
  EXPECT_EQ(g.world.mac.app(500)->terminateRequests, 0);
}

TEST(SingleInstanceGuard, ACopyThatIgnoresTheRequestIsForcedAfterFifteenSeconds) {
  Guarded g;
  g.world.mac.launch(
      {.pid = 601, .bundleIdentifier = "app.brimlock.host", .name = "Tovik", .onTerminate = App::OnTerminate::ignore});
  g.run();
  // Fifteen seconds in steps of 0.1 s make 150 steps. Force comes after the full wait, so a copy
  // that reacts late still has its chance to quit in order.
  EXPECT_EQ(g.world.rt.now().sinceOrigin, 15s);
  EXPECT_EQ(g.loopSteps, 150);
  EXPECT_TRUE(g.world.mac.app(601)->forced);
}

// Variant 0 runs under a test environment, variant 1 has no bundle identifier to compare with, and
// variant 2 has no second copy. The first two do have a stubborn copy running, so a guard that
// failed to hold back would show up as steps or as a quit request.
TEST(SingleInstanceGuard, DoesNothingUnderTestsWithoutAnIdentifierOrAlone) {
  for (int variant = 0; variant < 3; ++variant) {
    Guarded g;
    if (variant < 2)
      g.world.mac.launch({.pid = 601,
                          .bundleIdentifier = "app.brimlock.host",
                          .name = "Tovik",
                          .onTerminate = App::OnTerminate::ignore});
    if (variant == 0) g.world.mac.environment["XCTestConfigurationFilePath"] = "";
    if (variant == 1) g.world.bundle.info.erase("CFBundleIdentifier");
    g.run();
    EXPECT_EQ(g.loopSteps, 0) << variant;
    // Process 601 is not launched in variant 2, so there is nothing to look up there.
    if (variant < 2) {
      EXPECT_EQ(g.world.mac.app(601)->terminateRequests, 0) << variant;
    }
  }
}

TEST(ApplicationShell, TheIndexModeNeedsTheExactArgument) {
  // The argument may stand at any position, even the first, but must match as a whole: a longer or
  // a shorter text does not count.
  EXPECT_TRUE(wantsTouchBarSymbolIndex({"tovik-host", "-x", "--touch-bar-symbol-index"}));
  EXPECT_TRUE(wantsTouchBarSymbolIndex({"--touch-bar-symbol-index", "tovik-host"}));
  EXPECT_FALSE(wantsTouchBarSymbolIndex({"tovik-host", "--touch-bar-symbol-index-x"}));
  EXPECT_FALSE(wantsTouchBarSymbolIndex({"tovik-host", "--touch-bar-symbol"}));
  // Child mode prints the virtual Mac's index.
  platform::sim::Mac mac;
  platform::sim::SimSystem system(mac);
  const platform::system::DirectoryBundle bundle(testing::hostBundle());
  ASSERT_TRUE(platform::sim::loadTouchBarFile(mac.state<platform::sim::TouchBarState>(),
                                              *bundle.resourcePath("VirtualMacTouchBar", "json")));
  platform::sim::SimTouchBar touchBar(mac);
  std::ostringstream out;
  TouchBarSymbols(system, bundle, touchBar).printIndex(out);
  // Both sides are parsed before they are compared, so neither the order of the keys nor the
  // spacing of the printed index matters.
  EXPECT_EQ(nlohmann::json::parse(out.str()), nlohmann::json::parse(R"({"Volume": "speaker.wave.3.fill",
      "Search": "magnifyingglass", "Add": "plus", "Bold": "bold", "Italic": "italic", "Underline": "underline",
      "Favourite": "star.fill", "Share": "square.and.arrow.up", "Play/Pause": "playpause.fill"})"));
}

TEST(ApplicationMenu, UpdateCommandDividerAndFourLinksThenTheLicences) {
  using Kind = MenuItem::Kind;
  // Reduces a menu to its kinds, so that order and presence are checked in one comparison and
  // titles separately.
  auto kinds = [](const std::vector<MenuItem>& items) {
    std::vector<Kind> k;
    for (const auto& i : items) k.push_back(i.kind);
    return k;
  };
  {
    HostWorld world;
    auto& model = world.make();
    auto items = applicationMenu(model);
    EXPECT_EQ(kinds(items), (std::vector<Kind>{Kind::checkForUpdates, Kind::divider, Kind::website, Kind::privacyPolicy,
                                               Kind::onlinePolicy, Kind::support}));
    EXPECT_EQ(items[0].title, "检查更新…");
    EXPECT_EQ(items[2].title, "Tovik 官网");
    EXPECT_EQ(items[3].title, "隐私政策…");
    EXPECT_EQ(items[4].title, "在线隐私政策");
    EXPECT_EQ(items[5].title, supportAddress());

    bool opened = false;
    // The privacy policy item runs the callback, while the other two open addresses. The exact
    // list of opened addresses below also proves that the first item opened none.
    activate(items[3], model, [&] { opened = true; });
    activate(items[4], model, {});
    activate(items[5], model, {});
    EXPECT_TRUE(opened);
    EXPECT_EQ(world.mac.openedURLs, (std::vector<std::string>{siteRoot() + "privacy", "mailto:" + supportAddress()}));
  }
  {
    // A distribution build under tests: no update command, but the updates object exists.
    HostWorld world;
    // The environment is set before the model is built, so it already applies while the model is
    // constructed.
    world.mac.environment["XCTestConfigurationFilePath"] = "";
    // The process number in the folder name keeps test processes that run at the same time from
    // sharing a folder.
    auto root = std::filesystem::temp_directory_path() / ("menu-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // The two licence items stand for files in the bundle: one with a fixed name, one named after
    // the update framework. Both are written before the menu is asked for.
    std::ofstream(root / "ThirdPartyNotices.txt") << "x";
    std::ofstream(root / (world.updaters.frameworkName() + ".txt")) << "y";
    testing::TestBundle bundle(root);
    HostPlatform platform = world.platformWith(world.rt, bundle);
    HostModel model(platform, world.neighbours.neighbours());
    auto items = applicationMenu(model);
    // The divider goes together with the update command, so the menu starts directly with the
    // website. The licences follow the four links.
    EXPECT_EQ(kinds(items), (std::vector<Kind>{Kind::website, Kind::privacyPolicy, Kind::onlinePolicy, Kind::support,
                                               Kind::thirdPartyNotices, Kind::updaterLicence}));
    EXPECT_EQ(items[4].title, "第三方许可…");
    EXPECT_EQ(items[5].title, world.updaters.frameworkName() + " · 第三方许可…");
    EXPECT_TRUE(items[4].target.starts_with("file:///"));
    std::filesystem::remove_all(root);
  }
}

TEST(MenuBarLabel, ARequestOutranksSharingWhichOutranksIdle) {
  HostWorld world;
  auto& model = world.make();
  EXPECT_EQ(menuBarLabel(model), (MenuBarLabel{"TovikMenu", true, "Tovik"}));
  model.sharing = true;
  EXPECT_EQ(menuBarLabel(model), (MenuBarLabel{"display.and.arrow.down", false, "Tovik 正在共享"}));
  // The request arrives while sharing is still on, which is what tests the precedence. Once it is
  // cleared the sharing label returns, because the label follows the model's current state.
  model.pendingName = "手机";
  EXPECT_EQ(menuBarLabel(model), (MenuBarLabel{"display.trianglebadge.exclamationmark", false, "Tovik 有连接请求"}));
  model.pendingName = std::nullopt;
  EXPECT_EQ(menuBarLabel(model).image, "display.and.arrow.down");
}

TEST(Links, TheWebsiteFollowsTheEffectiveLanguage) {
  using protocol::AppLanguage;
  struct Row {
    AppLanguage language;
    std::vector<std::string> systemLanguages;
    bool chinese;
  };
  // An explicit choice wins over the system's list: Japanese chosen on a Chinese system gets the
  // English page, and Chinese chosen on an English system gets the Chinese one. The list counts in
  // the rows that select the system setting.
  const Row rows[] = {
      {AppLanguage::traditional, {"en"}, true},    {AppLanguage::simplified, {"en"}, true},
      {AppLanguage::japanese, {"zh-Hans"}, false}, {AppLanguage::korean, {}, false},
      {AppLanguage::english, {}, false},           {AppLanguage::system, {"zh-Hant-TW"}, true},
      {AppLanguage::system, {"en-US"}, false},
  };
  for (const auto& row : rows) {
    HostWorld world;
    protocol::TextBundle::setPreferredLanguages(row.systemLanguages);
    protocol::LanguagePreference::shared().select(row.language);
    EXPECT_EQ(websiteURL(), row.chinese ? siteRoot() : siteRoot() + "en/") << row.language.rawValue();
    EXPECT_EQ(onlinePolicyURL(), websiteURL() + "privacy");
  }
}

TEST(Links, WithNoneOfTheUsersLanguagesOnOfferTheDevelopmentLanguagesPage) {
  HostWorld world;
  // The texts then show in Chinese, the development localisation, and the
  // website follows them.
  protocol::TextBundle::setPreferredLanguages({"de-DE", "fr"});
  EXPECT_EQ(websiteURL(), siteRoot());
  // German has no texts here, but English further down the list does, so the search goes through
  // the whole list before it falls back to Chinese.
  protocol::TextBundle::setPreferredLanguages({"de-DE", "en"});
  EXPECT_EQ(websiteURL(), siteRoot() + "en/");
}

TEST(Links, CopyingTheSupportAddressReplacesThePasteboard) {
  HostWorld world;
  world.mac.pasteboard = "old text";
  copySupportAddress(world.system);
  EXPECT_EQ(world.mac.pasteboard, supportAddress());
  EXPECT_EQ(supportMailURL(), "mailto:" + supportAddress());
}

TEST(Texts, TheHostsTablesFollowTheSelectedLanguage) {
  HostWorld world;
  using protocol::AppLanguage;
  protocol::LanguagePreference::shared().select(AppLanguage::english);
  EXPECT_EQ(updatesText("check"), "Check for Updates…");
  EXPECT_EQ(privacyText("policy.title"), "Privacy Policy");
  protocol::LanguagePreference::shared().select(AppLanguage::japanese);
  EXPECT_EQ(privacyText("policy.title"), "プライバシーポリシー");
  // An unknown key comes back as itself, so a missing text is visible on screen and does not leave
  // a blank.
  EXPECT_EQ(privacyText("no.such.key"), "no.such.key");
  protocol::LanguagePreference::shared().select(AppLanguage::system);
  EXPECT_EQ(updatesText("check"), "检查更新…") << "system follows the system's language again";
  // The selection stays on the system setting and just the list changes. The next text must
  // already follow it, without another selection.
  protocol::TextBundle::setPreferredLanguages({"zh-Hant-TW"});
  EXPECT_EQ(updatesText("check"), "檢查更新⋯");
  EXPECT_EQ(productName(), "Tovik");
}

TEST(UserDefaultsStore, TheLanguageChoiceIsATextInTheDefaults) {
  HostWorld world;
  UserDefaultsStore store(world.defaults);
  store.setString("tovik.appLanguage", "ja");
  EXPECT_EQ(world.defaults.object("tovik.appLanguage"), platform::defaults::Value("ja"));
  EXPECT_EQ(store.string("tovik.appLanguage"), "ja");
  // The same key now holds a number. Reading it as text must give nothing, not the digit as a
  // string, so a foreign value cannot pass for a language.
  world.defaults.set("tovik.appLanguage", platform::defaults::Value(std::int64_t{3}));
  EXPECT_EQ(store.string("tovik.appLanguage"), std::nullopt) << "another type counts as absent";
  store.remove("tovik.appLanguage");
  EXPECT_EQ(world.defaults.object("tovik.appLanguage"), std::nullopt);
}

TEST(RequestNotices, OneNoticePerKindCutToFortyCharacters) {
  HostWorld world;
  auto& model = world.make();
  std::string longName;
  // Such a character tells the ways of counting apart. Forty characters are these 30 plus 10
  // letters; a cut at 40 code points would keep just 20 of them, and a cut by bytes could split
  // one in the middle.
  for (int i = 0; i < 30; ++i) longName += "👍🏽";  // one character of two code points, 30 times
  longName += std::string(30, 'x');                 // 60 characters in all
  model.pairRequest = HostModel::PairRequest{longName, "192.168.1.9", "42"};
  ASSERT_EQ(world.mac.notices.size(), 1u);
  // This reference points into the list of notices. Posting another one below may move the list's
  // storage, so it must not be used after that.
  const auto& notice = world.mac.notices[0];
  EXPECT_EQ(notice.identifier, "host.pairing");
  EXPECT_EQ(notice.title, "新的配对请求");
  std::string forty;
  for (int i = 0; i < 30; ++i) forty += "👍🏽";
  forty += std::string(10, 'x');
  EXPECT_EQ(notice.body, "请在 Tovik 中核对「" + forty + "」的请求。");
  EXPECT_TRUE(notice.defaultSound);

  model.pendingName = "小明";
  // The second name replaces the first notice of the same kind, so there are two notices in all
  // and not three, and the text shows the latest name.
  model.pendingName = "小红";
  ASSERT_EQ(world.mac.notices.size(), 2u);
  EXPECT_EQ(world.mac.notices[1].identifier, "host.connection");
  EXPECT_EQ(world.mac.notices[1].title, "新的连接请求");
  EXPECT_EQ(world.mac.notices[1].body, "请在 Tovik 中核对「小红」的请求。");

  // Clearing a request withdraws the notice of its kind and leaves the other in place.
  model.pendingName = std::nullopt;
  ASSERT_EQ(world.mac.notices.size(), 1u);
  EXPECT_EQ(world.mac.notices[0].identifier, "host.pairing") << "the other kind stays";
  model.pairRequest = std::nullopt;
  EXPECT_TRUE(world.mac.notices.empty());
}

TEST(RequestNotices, UnderTestsTheCentreIsNotTouched) {
  HostWorld world;
  // The setting has to be in place before the model is made, so that neither construction nor the
  // later changes reach the notification centre. The counter covers requests of both kinds,
  // posting and withdrawing, as far as they are made here.
  world.mac.environment["XCTestConfigurationFilePath"] = "";
  auto& model = world.make();
  model.pendingName = "x";
  model.pendingName = std::nullopt;
  EXPECT_EQ(world.mac.noticeRequests, 0);
}

TEST(RequestNotices, TheDisplayWakeReleasesItsAssertionAtOnce) {
  HostWorld world;
  wakeDisplayForRequest(world.power);
  // The declaration wakes the display, and the empty assertion list shows that nothing is left
  // behind to keep it awake.
  EXPECT_EQ(world.mac.userActivityDeclarations, std::vector<std::string>{"Tovik 收到连接请求"});
  EXPECT_TRUE(world.mac.assertions.empty());
  // With the call set to fail, the attempt is still recorded, hence two declarations, and the
  // function has to return normally.
  world.mac.userActivityFails = true;
  wakeDisplayForRequest(world.power);
  EXPECT_EQ(world.mac.userActivityDeclarations.size(), 2u);
}

TEST(CloudDelegate, ASilentPushPostsTheWakeNotice) {
  HostWorld world;
  int wakes = 0;
  auto watch = world.center.observe("BrimlockCloudWake", [&] { ++wakes; });
  CloudDelegate(world.center).didReceiveRemoteNotification();
  // The count is already 1 without running any loop, so the notice is delivered within the call
  // itself.
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace brimlock::host
