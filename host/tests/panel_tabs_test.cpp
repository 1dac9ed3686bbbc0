// The panel tabs' view models on the virtual Mac. Connections: the Mac's
// reachable addresses, the local-network row's subtitle, accessory and
// copy feedback, the iCloud and overlay rows' subtitles and flags, which
// row is expanded, and the overlay controls' states and enablement. Devices:
// the sections for each layout, the cards in the Finder's order beside the
// list in key order, the tablet and mirrored cards, the add button, and an
// edit in progress from rename to revoke. Settings: what may change while a
// phone is busy, the numbered screens, and the login item's notice.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <string>
#include <vector>

#include "ConnectionsView.hpp"
#include "DevicesView.hpp"
#include "HostWorld.hpp"
#include "LocalAddresses.hpp"
#include "SettingsView.hpp"
#include "ViewEngine.hpp"
#include "host/onboarding/SetupFlow.hpp"
#include "platform/sim/SimNetwork.hpp"

namespace brimlock::host {
namespace {

// Every view test below works through this fixture. A test changes the model, the simulated node
// or the virtual Mac, calls sync(), then reads the views. Members are built top to bottom and
// destroyed bottom to top, so the order of the declarations is part of how it works: the
// application comes first, then the world, then the engine, then the views that refer to the
// engine.
struct Views {
  Views() {
    // The lambda keeps `this`, so a Views has to stay where it was built. It can't be copied or
    // moved: the unique_ptr member rules out a copy, and the declared destructor leaves no
    // implicit move.
    engine.setMesh([this] { return world.neighbours.mesh; });
    // Unlike DevicesView and SettingsView, which take the engine in their constructors,
    // DeviceEdits is default-built and is bound to the engine here.
    edits.bind(engine);
    sync();
  }
  ~Views() {
    // The model goes first, while the engine, the views and the application still exist. The pass
    // of the event loop after it handles what that teardown posted before the members themselves
    // are destroyed.
    world.model.reset();
    QCoreApplication::processEvents();
  }
  // Settles the world first, since that may post Qt events, then delivers the posted events and
  // runs the event loop once. A view read before this call may still show the state from before
  // the change.
  void sync() {
    world.settle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  // Dereferences world.model without a check, so it must not be called once the destructor has
  // reset the model.
  HostModel& m() { return *world.model; }
  connectivity::sim::SimEmbeddedNetwork& mesh() { return *world.neighbours.mesh; }
  // Replaces the whole set of trusted phones rather than adding to it, so a test has to pass the
  // phones it wants to keep as well.
  void pair(std::map<std::string, std::string> phones) {
    m().trusted = std::move(phones);
    sync();
  }
  // Keeps the order of the list, so comparing the result checks the order as well as the contents.
  // An entry without a "key" comes out as an empty string.
  std::vector<std::string> keysOf(const QVariantList& phones) const {
    std::vector<std::string> keys;
    for (const auto& phone : phones) keys.push_back(phone.toMap().value("key").toString().toStdString());
    return keys;
  }
  // An unknown key gives an empty map, whose values read as empty text and false. An expectation
  // of false on its own therefore doesn't show that the phone is listed.
  QVariantMap listed(const std::string& key) const {
    for (const auto& phone : devices.list())
      if (phone.toMap().value("key").toString().toStdString() == key) return phone.toMap();
    return {};
  }

  // QGuiApplication takes argc by reference and needs argc and argv for as long as it lives, which
  // is why these three are members declared above `app`.
  int argc = 1;
  // A writable array because argv wants char*, not const char*. The name takes 16 characters and
  // the terminating zero a 17th.
  char name[18] = "host_panel_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app = [this] {
    // Qt picks its platform plugin while the application is constructed, so the variable has to be
    // set before make_unique runs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
  // Declared after the application, so the world is destroyed while the application still exists.
  testing::HostWorld world;
  // The engine asks for the model at each call instead of holding a reference. If the world has
  // none yet, world.started() supplies it.
  ViewEngine engine{[this]() -> HostModel& { return world.model ? *world.model : world.started(); }, [] {}};
  DevicesView devices{engine};
  DeviceEdits edits;
  SettingsView settings{engine};
};

TEST(Devices, SectionsForEachLayoutWithAndWithoutPhonesAndInvitation) {
  struct Row {
    bool invitation;
    int phones;
    const char* desktop;
  };
  // The compact layout always shows the list; the desktop shows the pairing
  // section whenever an invitation is open.
  const Row rows[] = {{false, 0, "cards"}, {false, 2, "cards"}, {true, 0, ""}, {true, 1, "list"}};
  // Checks the pure rule first, without a model. With an invitation open and no phone the name is
  // empty, since there is nothing to list beside the pairing section; one phone turns it into
  // "list".
  for (const auto& row : rows)
    EXPECT_EQ(DevicesView::desktopSectionFor(row.invitation, row.phones).toStdString(), row.desktop)
        << row.invitation << " " << row.phones;

  Views v;
  EXPECT_EQ(v.devices.desktopSection().toStdString(), "cards");
  EXPECT_EQ(v.devices.count(), 0);
  // From here the same rule is followed through a live model: open with no phone gives an empty
  // section, a phone paired while open gives "list", and closing the invitation gives "cards"
  // again.
  v.m().createInvitation();
  v.sync();
  ASSERT_TRUE(v.m().invitation->has_value());
  EXPECT_TRUE(v.devices.invitationOpen());
  EXPECT_EQ(v.devices.desktopSection().toStdString(), "") << "no phone: only the pairing section";
  EXPECT_EQ(v.devices.addText().toStdString(), "取消");
  v.pair({{"k1", "Anna 的 iPhone"}});
  EXPECT_EQ(v.devices.desktopSection().toStdString(), "list");
  // The same call opens or closes depending on the state. An invitation is open here, so it closes
  // it, and the button's text goes back from 取消 to the offer to add a phone.
  v.devices.toggleInvitation();
  v.sync();
  EXPECT_FALSE(v.m().invitation->has_value());
  EXPECT_EQ(v.devices.desktopSection().toStdString(), "cards");
  EXPECT_EQ(v.devices.addText().toStdString(), "添加手机配对");
}

TEST(Devices, CardsInTheFindersOrderTheListInKeyOrder) {
  Views v;
  // k2 and k3 differ only in case, so they tie and their keys decide. "Phone 10" comes after both
  // because 10 is compared with 2 as a number; compared as text, "1" would come before "2".
  v.pair({{"k1", "Phone 10"}, {"k2", "phone 2"}, {"k3", "Phone 2"}, {"k4", "Bob 的 iPad"}, {"k5", "Carl"}});
  // The nickname is what makes k5 a tablet, since "Carl" has no iPad in it. Its place doesn't
  // depend on it: both "Carl" and "ipad mini" sort between "Bob 的 iPad" and the phones.
  v.m().rename("k5", "ipad mini");
  v.sync();
  EXPECT_EQ(v.keysOf(v.devices.list()), (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5"}));
  // Numbers by value, case ignored, a tie by key.
  const auto cards = v.devices.cards();
  EXPECT_EQ(v.keysOf(cards), (std::vector<std::string>{"k4", "k5", "k2", "k3", "k1"}));
  // Collected in card order, so position 0 is k4. The cards at positions 1 and 3, k5 and k3, are
  // the mirrored ones, which ties mirroring to the place in the row and not to the phone.
  std::vector<bool> mirrored, tablets;
  for (const auto& card : cards) {
    mirrored.push_back(card.toMap().value("mirrored").toBool());
    tablets.push_back(card.toMap().value("tablet").toBool());
  }
  EXPECT_EQ(mirrored, (std::vector<bool>{false, true, false, true, false})) << "odd positions";
  EXPECT_EQ(tablets, (std::vector<bool>{true, true, false, false, false})) << "iPad in any case, name or nickname";

  // The two arguments are the paired name and the nickname, and a match in either is enough. "Pad"
  // alone doesn't match: the whole word iPad has to be there.
  EXPECT_TRUE(DevicesView::isTablet("Phone", "IPAD"));
  EXPECT_FALSE(DevicesView::isTablet("Phone", "Pad"));

  // A renamed phone carries both names: "name" is what is shown, and "trustedName" stays the one
  // it was paired under, which the restore text quotes.
  const auto renamed = v.listed("k5");
  EXPECT_EQ(renamed.value("name").toString().toStdString(), "ipad mini");
  EXPECT_EQ(renamed.value("trustedName").toString().toStdString(), "Carl");
  EXPECT_TRUE(renamed.value("hasNickname").toBool());
  EXPECT_EQ(renamed.value("restoreText").toString().toStdString(), "恢复为「Carl」");
  EXPECT_FALSE(v.listed("k1").value("hasNickname").toBool());
  EXPECT_EQ(v.listed("k1").value("grant").toString().toStdString(), "ask") << "no grant entry reads as ask";
  EXPECT_EQ(v.listed("k1").value("grantTitle").toString().toStdString(), "每次询问");
  // The choice goes through the view into the model's grants. The check below uses at(), which
  // throws if no entry was written, so a missing grant can't pass for a default.
  v.devices.setGrant("k1", "control");
  v.sync();
  EXPECT_EQ(v.listed("k1").value("grantTitle").toString().toStdString(), "自动允许控制");
  EXPECT_EQ(v.m().grants->at("k1"), session::DeviceGrant::control);
}

TEST(Devices, TheAddButtonWaitsWhileSharingOrPreparing) {
  Views v;
  struct Row {
    bool sharing, preparing, enabled;
  };
  // Both flags are written for each row, so nothing carries over from the row before. Either flag
  // alone is enough to disable the button.
  for (const auto& row : {Row{false, false, true}, Row{true, false, false}, Row{false, true, false}}) {
    v.m().sharing = row.sharing;
    v.m().preparing = row.preparing;
    v.sync();
    EXPECT_EQ(v.devices.addEnabled(), row.enabled) << row.sharing << row.preparing;
  }
}

TEST(Devices, AnEditInProgressFromRenameToRevoke) {
  Views v;
  v.pair({{"k1", "Anna 的 iPhone"}, {"k2", "Bob"}});
  auto& e = v.edits;

  // Renaming and revoking exclude each other here: starting a rename drops the open confirmation,
  // and the more menus stay disabled as long as one of the two is going on.
  e.askRevoke("k1");
  EXPECT_FALSE(e.moreEnabled()) << "a confirmation disables the more menus";
  e.startRename("k2");
  EXPECT_TRUE(e.revoking().isEmpty()) << "renaming closes the confirmation";
  EXPECT_EQ(e.renaming().toStdString(), "k2");
  EXPECT_EQ(e.draft().toStdString(), "Bob");
  EXPECT_FALSE(e.moreEnabled());

  // A second rename moves the editor; the first draft is dropped.
  e.setDraft("never saved");
  // Starting a rename fills the draft with the name now shown, so the text typed for k2 is
  // overwritten and never reaches k1.
  e.startRename("k1");
  EXPECT_EQ(e.draft().toStdString(), "Anna 的 iPhone");
  e.setDraft("Dropped");
  e.cancelRename();
  EXPECT_TRUE(e.renaming().isEmpty());
  // The leftover draft does no harm, because the next startRename replaces it before the editor
  // shows it.
  EXPECT_EQ(e.draft().toStdString(), "Dropped") << "the draft stays";
  EXPECT_FALSE(v.m().nicknames->contains("k1")) << "cancelling saves nothing";
  EXPECT_TRUE(e.moreEnabled());

  // `nickname` is what the model should hold after the commit; nullopt means there is no entry for
  // the phone, not an empty one.
  struct Row {
    const char* typed;
    std::optional<std::string> nickname;
  };
  // Has to outlive `rows`, which keeps the pointer from c_str().
  const std::string fifty(50, 'x');
  // The rows run in order on the same phone, and that matters. The blank one follows a stored
  // nickname, so it proves that the entry is removed; the last one follows "Anna" and proves the
  // same for typing the paired name. The others show the trimming of spaces and the cut from 50
  // characters to 40.
  const Row rows[] = {{"  Anna  ", "Anna"},
                      {fifty.c_str(), std::string(40, 'x')},
                      {"   ", std::nullopt},
                      {"Anna", "Anna"},
                      {"Anna 的 iPhone", std::nullopt}};
  for (const auto& row : rows) {
    e.startRename("k1");
    e.setDraft(QString::fromUtf8(row.typed));
    e.commitRename("k1");
    v.sync();
    EXPECT_TRUE(e.renaming().isEmpty());
    const auto& names = *v.m().nicknames;
    EXPECT_EQ(names.contains("k1") ? std::optional(names.at("k1")) : std::nullopt, row.nickname) << row.typed;
    // Without a nickname the shown name falls back to the one the phone was paired under.
    EXPECT_EQ(v.devices.displayName("k1").toStdString(), row.nickname.value_or("Anna 的 iPhone"));
  }

  e.askRevoke("k2");
  e.cancelRevoke();
  EXPECT_TRUE(v.m().trusted->contains("k2")) << "cancel keeps the phone";
  e.askRevoke("k2");
  // Revoking takes two steps: askRevoke marks the phone, and confirmRevoke removes it from the
  // trusted phones, closes the confirmation and leaves a status message. The other phone, k1,
  // stays.
  e.confirmRevoke("k2");
  v.sync();
  EXPECT_TRUE(e.revoking().isEmpty());
  EXPECT_FALSE(v.m().trusted->contains("k2"));
  EXPECT_EQ(v.keysOf(v.devices.list()), (std::vector<std::string>{"k1"}));
  EXPECT_EQ(v.m().statusText(), "已撤销配对。该手机需要重新扫码。");
}

TEST(Connections, LocalAddressesAreTheReachableIPv4OnesInInterfaceOrder) {
  struct Case {
    const char* what;
    // An address given as a bare pair counts as up and not loopback, so a case spells these flags
    // out only where it needs the opposite.
    std::vector<platform::network::InterfaceAddress> interfaces;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"link-local left out", {{"en0", "169.254.10.2"}, {"en1", "192.168.1.20"}}, {"192.168.1.20"}},
      {"by interface name", {{"en1", "10.0.0.5"}, {"en0", "192.168.1.20"}}, {"192.168.1.20", "10.0.0.5"}},
      {"one interface's in the system's order",
       {{"en1", "10.0.0.7"}, {"en0", "192.168.1.20"}, {"en1", "10.0.0.5"}},
       {"192.168.1.20", "10.0.0.7", "10.0.0.5"}},
      {"twice: once, at the first interface's place in name order",
       {{"en2", "192.168.1.20"}, {"en0", "10.0.0.5"}, {"en1", "192.168.1.20"}, {"en3", "10.0.0.6"}},
       {"10.0.0.5", "192.168.1.20", "10.0.0.6"}},
      {"other links, loopback, down, IPv6 and overlay addresses never",
       {{"utun3", "10.1.0.1"},
        {"bridge100", "10.2.0.1"},
        {"awdl0", "10.3.0.1"},
        {"llw0", "10.4.0.1"},
        {.interface = "lo0", .address = "127.0.0.1", .loopback = true},
        {.interface = "en3", .address = "10.5.0.1", .up = false},
        {"en0", "fe80::1%en0"},
        {"en0", "2001:db8::1"},
        {"en0", "100.64.0.3"},
        {"en0", "100.127.255.254"},
        {"en4", "192.168.1.30"}},
       {"192.168.1.30"}},
      {"only the overlay range is the overlay's", {{"en0", "100.128.0.1"}}, {"100.128.0.1"}},
      {"a name that merely contains a link's name", {{"enutun0", "10.6.0.1"}}, {"10.6.0.1"}},
      {"no list", {}, {}},
  };
  platform::sim::SimNetwork network;
  for (const auto& c : cases) {
    // Replaces the whole list, so a case sees none of the addresses of the case before it. The
    // last one also shows that an emptied list gives an empty result.
    network.setInterfaces(c.interfaces);
    EXPECT_EQ(localIPv4Addresses(network), c.addresses) << c.what;
  }
}

TEST(Connections, TheLocalNetworkRowTakesTheFirstRowThatHolds) {
  using State = connectivity::LocalListener::State;
  using Accessory = ConnectionRows::LanAccessory;
  // Row holds its addresses by reference, so these vectors have to be declared before the table
  // and outlive it.
  const std::vector<std::string> none, one{"192.168.1.20"}, three{"192.168.1.20", "10.0.0.5", "10.0.0.6"};
  struct Row {
    bool listening;
    State state;
    const std::vector<std::string>& addresses;
    bool retry;
    const char* desktop;
    const char* popover;
    Accessory accessory;
    bool active, warns;
  };
  // The order of precedence: unavailable, then denied, then listening and ready without an
  // address, then ready with one, and otherwise starting. Retry is offered when the listener is
  // unavailable, nothing listens and `retry` is set. With three addresses the desktop counts them
  // all (等 3 个地址), while the popover counts those beyond the first (+2).
  const Row rows[] = {
      {false, State::unavailable, one, true, "局域网暂不可用", "局域网暂不可用", Accessory::retry, false, true},
      {true, State::unavailable, one, true, "局域网暂不可用", "局域网暂不可用", Accessory::none, false, true},
      {false, State::unavailable, none, false, "局域网暂不可用", "局域网暂不可用", Accessory::none, false, true},
      {true, State::denied, one, true, "需要允许本地网络访问", "需要允许本地网络访问", Accessory::settings, false,
       true},
      {false, State::denied, none, true, "需要允许本地网络访问", "需要允许本地网络访问", Accessory::settings, false,
       true},
      {true, State::ready, none, true, "请连接 Wi-Fi 或以太网", "请连接 Wi-Fi 或以太网", Accessory::none, false, false},
      {true, State::ready, one, true, "192.168.1.20", "192.168.1.20", Accessory::copy, true, false},
      {true, State::ready, three, true, "192.168.1.20 等 3 个地址", "192.168.1.20  +2", Accessory::copy, true, false},
      {false, State::ready, one, true, "正在启动…", "正在启动…", Accessory::none, false, false},
      {true, State::starting, one, true, "正在启动…", "正在启动…", Accessory::none, false, false},
  };
  for (const auto& row : rows) {
    const ConnectionRows::Lan lan{row.listening, row.addresses, std::nullopt, row.state, row.retry};
    // The second argument picks the wording: true for the desktop window, false for the popover.
    // The two differ only when there is more than one address.
    EXPECT_EQ(ConnectionRows::lanSubtitle(lan, true), row.desktop) << row.desktop;
    EXPECT_EQ(ConnectionRows::lanSubtitle(lan, false), row.popover) << row.desktop;
    EXPECT_EQ(ConnectionRows::lanAccessory(lan), row.accessory) << row.desktop;
    EXPECT_EQ(ConnectionRows::lanActive(lan), row.active) << row.desktop;
    EXPECT_EQ(ConnectionRows::lanWarns(lan), row.warns) << row.desktop;
  }
}

TEST(Connections, TheLocalNetworkRowFollowsTheListenerAndRereadsTheMac) {
  using State = connectivity::LocalListener::State;
  platform::sim::SimNetwork network;
  network.setInterfaces({{"en0", "192.168.1.20"}});
  // The current network is global to the process, so it has to be taken back before this local
  // object goes away, or later tests would read a dead pointer.
  platform::network::Network::setCurrent(&network);
  // Declared between the network and the views, so the views go first, then the global pointer is
  // cleared, then the network is destroyed. As a destructor it also runs when an ASSERT leaves the
  // test early.
  struct Restore {
    ~Restore() { platform::network::Network::setCurrent(nullptr); }
  } restore;
  Views v;
  v.world.mac.localHostName = "Studio";
  ConnectionRows rows;
  rows.bind(v.engine);
  rows.setDesktop(true);
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "正在启动…");
  EXPECT_TRUE(rows.lanAccessory().isEmpty());

  // A reference to the list itself, not to one listener, so it also shows the listener that a
  // retry adds later.
  auto& listeners = v.world.neighbours.listeners.made;
  listeners.at(0)->reportState(State::ready);
  v.sync();
  EXPECT_TRUE(rows.lanActive());
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "192.168.1.20");
  EXPECT_EQ(rows.lanAccessory().toStdString(), "copy");
  EXPECT_EQ(rows.lanHostName().toStdString(), "Studio.local");
  EXPECT_TRUE(rows.lanMenu()) << "one address and a host name: the menu has the host name";

  // Nothing watches the interfaces: the next rebuild reads them.
  network.setInterfaces({{"en1", "10.0.0.5"}, {"en0", "192.168.1.20"}});
  // Taking the host name away and syncing changes nothing in the addresses: the row still has one.
  // It takes reread() to fetch both the new interfaces and the missing name.
  v.world.mac.localHostName = std::nullopt;
  v.sync();
  EXPECT_EQ(rows.lanAddresses().size(), 1);
  rows.reread();
  EXPECT_EQ(rows.lanAddresses(), (QStringList{"192.168.1.20", "10.0.0.5"}));
  EXPECT_TRUE(rows.lanHostName().isEmpty());
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "192.168.1.20 等 2 个地址");
  rows.setDesktop(false);
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "192.168.1.20  +1");
  network.setInterfaces({{"en0", "192.168.1.20"}});
  rows.reread();
  EXPECT_FALSE(rows.lanMenu()) << "one address without a host name: the copy button alone";

  // The copy feedback: 1.2 s, counted again for another text only.
  EXPECT_EQ(rows.copyLabel().toStdString(), "复制 IP");
  EXPECT_EQ(rows.copyHelp().toStdString(), "复制 192.168.1.20");
  // With times counted from this copy: the same text is copied again at 0.8 s, and at 1.3 s the
  // feedback is gone, as the first countdown ended at 1.2 s. Had the second copy restarted it, it
  // would have lasted until 2.0 s.
  rows.copy("192.168.1.20");
  EXPECT_EQ(v.world.mac.pasteboard, "192.168.1.20");
  EXPECT_EQ(rows.copyLabel().toStdString(), "已复制");
  EXPECT_EQ(rows.copyHelp().toStdString(), "已复制 192.168.1.20");
  v.world.rt.advance(platform::seconds(0.8));
  // Emptied so that the next check can only pass if the second copy really writes the pasteboard
  // again.
  v.world.mac.pasteboard.clear();
  rows.copy("192.168.1.20");
  EXPECT_EQ(v.world.mac.pasteboard, "192.168.1.20") << "copied again all the same";
  v.world.rt.advance(platform::seconds(0.5));
  EXPECT_TRUE(rows.copied().isEmpty()) << "the same text kept the first countdown";
  // Another text at 0.8 s starts a new countdown that ends at 2.0 s. At 1.6 s the feedback is
  // still there, past the 1.2 s of the first; at 2.1 s it is gone.
  rows.copy("192.168.1.20");
  v.world.rt.advance(platform::seconds(0.8));
  rows.copy("Studio.local");
  v.world.rt.advance(platform::seconds(0.8));
  EXPECT_EQ(rows.copied().toStdString(), "Studio.local") << "another text counts again";
  v.world.rt.advance(platform::seconds(0.5));
  EXPECT_TRUE(rows.copied().isEmpty());
  EXPECT_EQ(rows.copyLabel().toStdString(), "复制 IP");

  // A failed listener: the warning and a retry, which restarts the services.
  listeners.at(0)->reportState(State::unavailable);
  // The listener's own error text isn't what the row shows: the subtitle stays the general one for
  // an unavailable network.
  listeners.at(0)->reportError("端口被占用");
  v.sync();
  EXPECT_TRUE(rows.lanWarns());
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "局域网暂不可用");
  EXPECT_EQ(rows.lanAccessory().toStdString(), "retry");
  rows.retry();
  v.sync();
  // An ASSERT because the steps below index the second listener. The new one has reported nothing
  // yet, so the row is back at starting.
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "正在启动…");

  // Refused: the way to the privacy pane.
  listeners.at(1)->reportState(State::denied);
  v.sync();
  EXPECT_EQ(rows.lanAccessory().toStdString(), "settings");
  EXPECT_EQ(rows.lanSubtitle().toStdString(), "需要允许本地网络访问");
  rows.openLocalNetworkSettings();
  // Guards back(), which is undefined on an empty list.
  ASSERT_FALSE(v.world.mac.openedURLs.empty());
  EXPECT_EQ(v.world.mac.openedURLs.back(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork");
}

TEST(Connections, TheCloudSubtitleTakesTheFirstRowThatHolds) {
  using State = ConnectionRows::CloudState;
  struct Row {
    bool enabled;
    State state;
    bool expanded, sameAccount;
    const char* subtitle;
  };
  // Off wins even over a ready state, and checking hides the account setting. Whether same-account
  // pairing is on is told only when the row is ready and collapsed; expanded, the text shrinks to
  // 已就绪.
  const Row rows[] = {
      {false, State::ready, true, true, "关闭"},
      {true, State::checking, true, true, "正在检查连接…"},
      {true, State::ready, true, false, "已就绪"},
      {true, State::ready, false, true, "已就绪 · 同账号免配对"},
      {true, State::ready, false, false, "已就绪 · 仅限已配对设备"},
      {true, State::issue, false, true, "连接异常"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ConnectionRows::cloudSubtitleKey(row.enabled, row.state, row.expanded, row.sameAccount), row.subtitle);
}

TEST(Connections, TheCloudRowsFlagsAndExpansion) {
  Views v;
  auto& m = v.m();
  ConnectionRows rows;
  rows.bind(v.engine);
  m.cloudEnabled = false;
  v.sync();
  // Toggling is ignored while the way is off, so `expanded` stays empty instead of remembering a
  // click that had no effect.
  rows.toggleExpanded("icloud");
  EXPECT_TRUE(rows.expanded().isEmpty()) << "an off row does not toggle";

  // The mailbox's start answers first; the issue comes after it.
  m.cloudEnabled = true;
  v.sync();
  m.cloudStatus = HostModel::CloudStatus::withIssue("iCloud 账户不可用");
  v.sync();
  EXPECT_TRUE(rows.cloudWarns());
  EXPECT_FALSE(rows.cloudActive());
  EXPECT_EQ(rows.cloudSubtitle().toStdString(), "连接异常");
  // The subtitle gives a fixed short text for any issue, and the reason itself is kept apart in
  // cloudIssue(), which is empty again once the status is ready.
  EXPECT_EQ(rows.cloudIssue().toStdString(), "iCloud 账户不可用") << "the issue's text as it is";
  rows.toggleExpanded("icloud");
  EXPECT_TRUE(rows.cloudExpanded());

  m.cloudStatus = HostModel::CloudStatus::ready();
  v.sync();
  EXPECT_TRUE(rows.cloudActive());
  EXPECT_FALSE(rows.cloudWarns());
  EXPECT_TRUE(rows.cloudIssue().isEmpty());
  EXPECT_EQ(rows.cloudSubtitle().toStdString(), "已就绪") << "expanded, the detail tells the rest";

  // Off while expanded: collapsed, "关闭"; on again: expanded again.
  rows.setCloudEnabled(false);
  v.sync();
  EXPECT_FALSE(rows.cloudExpanded());
  EXPECT_FALSE(rows.cloudActive());
  EXPECT_EQ(rows.cloudSubtitle().toStdString(), "关闭");
  // expanded() keeps the user's choice while cloudExpanded() also needs the way to be on. That is
  // how switching on again brings the open row back without another click.
  EXPECT_EQ(rows.expanded().toStdString(), "icloud");
  rows.setCloudEnabled(true);
  v.sync();
  EXPECT_TRUE(rows.cloudExpanded());
  rows.toggleExpanded("icloud");
  EXPECT_FALSE(rows.cloudExpanded());
  rows.setSameAccountPairing(false);
  v.sync();
  EXPECT_FALSE(*m.sameAccountPairing);
  // The row is collapsed by now, so the subtitle carries the second half again, with the wording
  // for pairing switched off.
  EXPECT_EQ(rows.cloudSubtitle().toStdString(), "已就绪 · 仅限已配对设备");
  EXPECT_EQ(rows.sameAccountHint().toStdString(), "开启后，新设备首次连接即可控制这台 Mac。");
}

TEST(Connections, TheOverlaySubtitleTakesTheFirstRowThatHolds) {
  struct Row {
    bool enabled, working, loginURL, online, registered, expanded;
    const char* subtitle;
  };
  // Read from the top, the first condition that holds decides: off, then a login page waiting,
  // then work in progress, then online, then registered. The third row is online as well, yet work
  // comes first. Being expanded changes the text only for a node that isn't logged in.
  const Row rows[] = {
      {false, true, true, true, true, true, "关闭"},
      {true, true, true, false, true, false, "等待网页授权"},
      {true, true, false, true, true, false, "正在重新连接…"},
      {true, false, true, true, true, false, "已连接"},
      {true, false, false, false, true, true, "未连接"},
      {true, false, false, false, false, true, "未登录"},
      {true, false, false, false, false, false, "未登录，展开登录"},
  };
  for (const auto& row : rows) {
    // The last field is the node's status message. It is the same for every row but comes through
    // only in the one that is working without a login page.
    const ConnectionRows::Tail tail{row.enabled,    row.working,  row.loginURL,   row.online,
                                    row.registered, row.expanded, "正在重新连接…"};
    EXPECT_EQ(ConnectionRows::tailSubtitle(tail), row.subtitle) << row.subtitle;
  }
}

TEST(Connections, TheOverlayRowsFlagsFollowTheNode) {
  Views v;
  auto& m = v.m();
  auto& mesh = v.mesh();
  ConnectionRows rows;
  rows.bind(v.engine);
  struct Row {
    bool enabled, registered, online, working;
    bool active, warns;
    const char* subtitle;
  };
  // A warning needs a way that is on and a node that is registered, offline and idle. The second
  // row has such a node with the way off, and doesn't warn; the last one is still connecting, and
  // doesn't either.
  const Row table[] = {
      {false, true, true, false, false, false, "关闭"},
      {false, true, false, false, false, false, "关闭"},
      {true, false, false, false, false, false, "未登录，展开登录"},
      {true, true, true, false, true, false, "已连接"},
      {true, true, false, false, false, true, "未连接"},
      {true, true, false, true, false, false, "正在连接 Tailscale…"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.subtitle);
    m.tailEnabled = row.enabled;
    mesh.statusMessage = std::string("正在连接 Tailscale…");
    mesh.registered = row.registered;
    mesh.online = row.online;
    mesh.working = row.working;
    v.sync();
    EXPECT_EQ(rows.tailEnabled(), row.enabled);
    EXPECT_EQ(rows.tailActive(), row.active);
    EXPECT_EQ(rows.tailWarns(), row.warns);
    EXPECT_EQ(rows.tailSubtitle().toStdString(), row.subtitle);
    // The node is put back to idle and synced, so the next row doesn't begin in the middle of this
    // row's work.
    mesh.working = false;
    v.sync();
  }
}

TEST(Connections, OneRowExpandsAndAWorkingNodeOpensTheOverlayRow) {
  Views v;
  auto& m = v.m();
  auto& mesh = v.mesh();
  m.cloudEnabled = true;
  m.tailEnabled = true;
  v.sync();
  {
    // A node already at work when the tab first shows opens its row.
    mesh.working = true;
    v.sync();
    // A second set of rows, bound while the node is already working, takes its expansion from
    // bind() and needs no change to react to. It ends with the block, after the work has stopped,
    // so the rows bound below start collapsed.
    ConnectionRows shown;
    shown.bind(v.engine);
    EXPECT_EQ(shown.expanded().toStdString(), "tail");
    EXPECT_TRUE(shown.tailExpanded());
    mesh.working = false;
    v.sync();
  }
  ConnectionRows rows;
  rows.bind(v.engine);
  EXPECT_TRUE(rows.expanded().isEmpty());
  rows.toggleExpanded("tail");
  EXPECT_TRUE(rows.tailExpanded());
  EXPECT_EQ(rows.tailSubtitle().toStdString(), "未登录") << "expanded, the controls are there to log in";
  // One value holds the name of the expanded row, so opening iCloud closes the overlay row, whose
  // subtitle then invites the user to expand it again.
  rows.toggleExpanded("icloud");
  EXPECT_FALSE(rows.tailExpanded()) << "one row at a time";
  EXPECT_TRUE(rows.cloudExpanded());
  EXPECT_EQ(rows.tailSubtitle().toStdString(), "未登录，展开登录");

  // A login that starts takes the expansion from the iCloud row.
  mesh.working = true;
  v.sync();
  EXPECT_EQ(rows.expanded().toStdString(), "tail");
  EXPECT_FALSE(rows.cloudExpanded());
  // Collapsed by hand while it still works, it stays collapsed.
  rows.toggleExpanded("tail");
  // The node is still working at this sync. The row opens on the change from idle to working, not
  // on the working state itself; otherwise each refresh would undo the user's click.
  v.sync();
  EXPECT_TRUE(rows.expanded().isEmpty());
  mesh.working = false;
  v.sync();
  EXPECT_TRUE(rows.expanded().isEmpty()) << "nothing closes or opens it when the work ends";

  // A start while the way is off leaves the row alone.
  rows.toggleExpanded("icloud");
  m.tailEnabled = false;
  v.sync();
  // The same change from idle to working as before, but with the way off it doesn't take the
  // expansion from the iCloud row.
  mesh.working = true;
  v.sync();
  EXPECT_EQ(rows.expanded().toStdString(), "icloud");
  mesh.working = false;
  v.sync();

  // Off while expanded: collapsed, "关闭", no toggle; on again: expanded again.
  m.tailEnabled = true;
  v.sync();
  rows.toggleExpanded("tail");
  rows.setTailEnabled(false);
  v.sync();
  EXPECT_FALSE(*m.tailEnabled);
  EXPECT_FALSE(rows.tailExpanded());
  EXPECT_EQ(rows.tailSubtitle().toStdString(), "关闭");
  rows.toggleExpanded("tail");
  // The name is still "tail" from before the way was switched off: the toggle neither cleared it
  // nor opened the row, so switching on again expands it.
  EXPECT_EQ(rows.expanded().toStdString(), "tail") << "an off row does not toggle";
  rows.setTailEnabled(true);
  v.sync();
  EXPECT_TRUE(rows.tailExpanded());
}

TEST(MeshControls, WhatMayBePressedForEachServerAndKey) {
  Views v;
  auto& mesh = v.mesh();
  MeshControlsModel controls;
  controls.bind(v.engine);
  struct Server {
    const char* typed;
    bool invalid;
  };
  // An empty server is accepted, a full https address is too, plain http is refused, and so is
  // https without a host.
  const Server servers[] = {
      {"", false},
      {"https://head.example.net", false},
      {"http://head.example.net", true},
      {"https://", true},
  };
  struct Key {
    const char* typed;
    bool usable;
  };
  // Spaces and tabs alone count as no key. A usable key still isn't enough when the server is
  // invalid, so the button needs both.
  const Key keys[] = {{"", false}, {"  \t ", false}, {"tskey-auth-k1", true}};
  for (const auto& server : servers) {
    controls.setControlURL(QString::fromUtf8(server.typed));
    v.sync();
    SCOPED_TRACE(server.typed);
    // The text reaches the node as typed even when it is invalid. Validity is reported separately
    // and blocks the login instead of the typing.
    EXPECT_EQ(*mesh.controlURL, server.typed);
    EXPECT_EQ(controls.controlURL().toStdString(), server.typed);
    EXPECT_EQ(controls.phase().toStdString(), "signedOut");
    EXPECT_EQ(controls.controlInvalid(), server.invalid);
    EXPECT_EQ(controls.loginEnabled(), !server.invalid);
    for (const auto& key : keys)
      EXPECT_EQ(controls.authKeyEnabled(QString::fromUtf8(key.typed)), key.usable && !server.invalid)
          << "key \"" << key.typed << "\"";
  }
}

TEST(MeshControls, TheThreeStatesFollowTheNode) {
  Views v;
  auto& mesh = v.mesh();
  MeshControlsModel controls;
  controls.bind(v.engine);
  // Signed out: the bare "未登录" is left out, a failure is shown.
  EXPECT_EQ(controls.phase().toStdString(), "signedOut");
  // Hiding the default status applies to the signed-out phase; the end of this test shows it again
  // for a node that is signed in.
  EXPECT_TRUE(controls.status().isEmpty());
  mesh.statusMessage = std::string("授权已过期，请重新登录。");
  v.sync();
  EXPECT_EQ(controls.status().toStdString(), "授权已过期，请重新登录。");

  struct Row {
    bool working, registered, online;
    std::optional<std::string> loginURL;
    const char* phase;
    bool reconnect;
    const char* loginPage;
  };
  // Working comes before registered: the third row is registered and still reads "working".
  // Reconnect is offered for a node that is registered, idle and offline, which is the last row
  // alone.
  const Row rows[] = {
      {true, false, false, "https://login.example.net/a/1", "working", false, "https://login.example.net/a/1"},
      {true, false, false, std::nullopt, "working", false, ""},
      {true, true, false, std::nullopt, "working", false, ""},
      {false, true, true, std::nullopt, "signedIn", false, ""},
      {false, true, false, std::nullopt, "signedIn", true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.phase) + (row.loginURL ? " with a login page" : ""));
    mesh.working = row.working;
    mesh.registered = row.registered;
    mesh.online = row.online;
    mesh.loginURL = row.loginURL;
    v.sync();
    EXPECT_EQ(controls.phase().toStdString(), row.phase);
    EXPECT_EQ(controls.registered(), row.registered) << "cancel reads 取消连接 for a registered node";
    EXPECT_EQ(controls.reconnectShown(), row.reconnect);
    EXPECT_EQ(controls.loginURL().toStdString(), row.loginPage);
  }
  // Signed in, the status shows even when it is the default.
  mesh.statusMessage = std::nullopt;
  v.sync();
  // The last row left the node registered, offline and idle, so the phase is still "signedIn" here
  // and the default text is shown.
  EXPECT_EQ(controls.status().toStdString(), "已暂停内嵌节点");

  controls.reconnect();
  controls.stop();
  controls.signOut();
  controls.beginLogin();
  controls.login("tskey-auth-k1");
  // The simulated node logs the calls in the order they came, so this checks that each button
  // reaches its own operation. The key given to login() isn't part of the log.
  EXPECT_EQ(mesh.operations, (std::vector<std::string>{"reconnect", "stop", "signOut", "beginLogin", "login"}));
}

TEST(Settings, WhatMayChangeWhileAPhoneIsBusy) {
  Views v;
  auto& m = v.m();
  struct Row {
    const char* name;
    bool sharing, preparing, phoneDisplay;
    bool toggles, pickerShown, pickerEnabled;
  };
  // Sharing locks the toggles but leaves the screen picker usable, so the screen can be changed
  // while sharing. Preparing locks both. Using the phone's display hides the picker and locks
  // nothing.
  const Row rows[] = {
      {"idle", false, false, false, true, true, true},
      {"sharing", true, false, false, false, true, true},
      {"preparing", false, true, false, false, true, false},
      {"the phone's display", false, false, true, true, false, true},
  };
  for (const auto& row : rows) {
    m.sharing = row.sharing;
    m.preparing = row.preparing;
    m.usePhoneDisplay = row.phoneDisplay;
    v.sync();
    EXPECT_EQ(v.settings.displayTogglesEnabled(), row.toggles) << row.name;
    EXPECT_EQ(v.settings.screenPickerShown(), row.pickerShown) << row.name;
    EXPECT_EQ(v.settings.screenPickerEnabled(), row.pickerEnabled) << row.name;
  }
  m.sharing = false;
  m.preparing = false;
  v.settings.setKeepAwake(true);
  v.settings.setCoverMac(false);
  v.sync();
  // Read from the model as well as from the view, which shows that the setter writes through and
  // doesn't just change the view's own state.
  EXPECT_TRUE(*m.keepAwake);
  EXPECT_TRUE(v.settings.keepAwake());
  EXPECT_FALSE(v.settings.coverMac());
}

TEST(Settings, OnlyNumberedScreensAreOffered) {
  using platform::defaults::Value;
  // The four screens cover the kinds of number: an integer, none at all, a text and a
  // floating-point value.
  std::vector<platform::screens::Screen> screens(4);
  screens[0] = {.screenNumber = Value(std::int64_t{2}), .localizedName = "Studio Display"};
  screens[1] = {.localizedName = "no number"};
  screens[2] = {.screenNumber = Value(std::string("3")), .localizedName = "a text"};
  screens[3] = {.screenNumber = Value(1.0), .localizedName = "Built-in"};
  const auto numbered = SettingsView::numberedScreens(screens);
  // The integer 2 and the 1.0 pass, the latter read as 1. The text "3" is left out although it
  // holds a digit. The order of the input is kept, so 2 comes before 1.
  ASSERT_EQ(numbered.size(), 2u);
  EXPECT_EQ(numbered[0].number, 2u);
  EXPECT_EQ(numbered[0].name, "Studio Display");
  EXPECT_EQ(numbered[1].number, 1u);

  // The virtual Mac's screens, main first; a choice shares that display.
  Views v;
  v.world.mac.displays = {{.id = 1, .name = "Built-in Retina Display", .bounds = {0, 0, 1440, 900}},
                          {.id = 2, .name = "Studio Display", .bounds = {1440, 0, 1920, 1080}}};
  v.world.mac.mainDisplay = 1;
  // A view of its own, made once the displays are in place; v.settings was built together with the
  // fixture, before they were set.
  SettingsView settings{v.engine};
  const auto offered = settings.screens();
  ASSERT_EQ(offered.size(), 2);
  EXPECT_EQ(offered.at(0).toMap().value("name").toString().toStdString(), "Built-in Retina Display");
  EXPECT_EQ(offered.at(1).toMap().value("number").toLongLong(), 2);
  // The argument is a position in the offered list, not a display number: position 1 is the second
  // screen, whose display ID is 2.
  settings.chooseScreen(1);
  v.sync();
  EXPECT_EQ(*v.m().displayID, 2u);
  EXPECT_EQ(settings.screenIndex(), 1);
  // Position 5 lies beyond the two screens offered, so the call is ignored and the former choice
  // stays.
  settings.chooseScreen(5);
  v.sync();
  EXPECT_EQ(*v.m().displayID, 2u) << "no such screen";
}

TEST(Settings, ALoginItemFailureThenASuccessClearsTheNotice) {
  Views v;
  // The simulated system's login item state, held by reference, so changes made here are what the
  // switch meets at its next call.
  auto& state = v.world.mac.state<platform::sim::LoginItemsState>();
  LoginItemSwitch login;
  login.bind(v.engine);
  EXPECT_FALSE(login.on());
  EXPECT_TRUE(login.notice().isEmpty());

  state.fails = true;
  login.set(true);
  EXPECT_FALSE(login.on()) << "the switch shows the real status";
  EXPECT_EQ(login.notice().toStdString(), "没能更改登录项：Operation not permitted");
  // The key is written after a change that worked, so a refused one leaves no trace of a choice.
  EXPECT_FALSE(v.world.defaults.object(SetupFlow::loginConfiguredKey).has_value()) << "nothing stored";

  state.fails = false;
  login.set(true);
  EXPECT_TRUE(login.on());
  EXPECT_TRUE(login.notice().isEmpty());
  // Removed because the success above has just written it. Without this, the check after switching
  // off would pass on the old value.
  v.world.defaults.remove(SetupFlow::loginConfiguredKey);
  login.set(false);
  EXPECT_FALSE(login.on());
  ASSERT_TRUE(v.world.defaults.object(SetupFlow::loginConfiguredKey).has_value()) << "turning off is stored too";
  // The value is true although the login item is now off: it records that the setting has been
  // made, not which way it was set.
  EXPECT_EQ(v.world.defaults.object(SetupFlow::loginConfiguredKey)->as<bool>(), true);

  // Waiting for approval: off, with the approval notice; read again at a tick.
  state.needsApproval = true;
  login.set(true);
  EXPECT_FALSE(login.on());
  EXPECT_EQ(login.notice().toStdString(), "需要在「系统设置 → 通用 → 登录项」里允许 Tovik。");
  // Changes the status behind the switch's back, as an approval in System Settings would. The
  // switch notices at refresh(), which also clears the notice.
  state.status = platform::loginitems::Status::enabled;
  login.refresh();
  EXPECT_TRUE(login.on());
  EXPECT_TRUE(login.notice().isEmpty());
}

}  // namespace
}  // namespace brimlock::host
