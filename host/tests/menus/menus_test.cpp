// App menus and Dock menus on the virtual Mac's accessibility trees.

#include <gtest/gtest.h>

#include "../capture/Run.hpp"
#include "host/menus/AppMenus.hpp"
#include "host/menus/DockMenus.hpp"
#include "host/menus/MacDock.hpp"
#include "host/menus/MenuItem.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/Mac.hpp"
#include "platform/sim/SimSignals.hpp"
#include "platform/sim/SimWorkspace.hpp"

namespace brimlock::host {
namespace {

namespace ax = platform::accessibility;
using protocol::AppCommand;
using protocol::Uuid;
using Attributes = std::map<std::string, ax::Value, std::less<>>;

// Builds simulated accessibility trees by hand and checks what the menu readers make of them. The
// derived fixtures add the reader under test and a root element; a test hangs items below that
// root, lists or reads them, and presses by the ids that came back. Reader and test share one
// simulated Mac, so an attribute changed through the tree after a listing is what the next press
// finds. The Dock tests also run on virtual time, which lets them check waits to the millisecond.
struct Tree {
  // Stays first: the two members below are initialised from it, and members are built in
  // declaration order.
  platform::sim::Mac mac;
  platform::sim::SimAccessibility accessibility{mac};
  // A reference into the Mac's own state, so edits made here are seen by the readers, not kept in
  // a copy.
  platform::sim::AccessibilityState& tree = mac.state<platform::sim::AccessibilityState>();

  ax::Element menu(ax::Element parent) { return tree.add(parent, {{"AXRole", "AXMenu"}}); }
  ax::Element item(ax::Element menu, const std::string& title, Attributes more = {}) {
    // emplace leaves an existing key alone, so an AXTitle or AXRole passed in `more` wins over
    // these two.
    more.emplace("AXTitle", title);
    more.emplace("AXRole", "AXMenuItem");
    auto e = tree.add(menu, std::move(more));
    tree.node(e)->actions = {"AXPress", "AXCancel"};
    return e;
  }
  // Reduces entries to their titles, so that one comparison covers count, order and text.
  std::vector<std::string> titles(const std::vector<AppCommand>& entries) {
    std::vector<std::string> t;
    for (const auto& e : entries) t.push_back(e.title);
    return t;
  }
};

TEST(MenuItem, ShortcutText) {
  struct Row {
    const char* key;
    // A glyph number gives the text when the key is empty: 111 gives F1 and 115 gives F5.
    long long glyph, modifiers;
    // No value means that no shortcut is shown, as for an empty key without a glyph or for an
    // unlisted control character, whatever the modifiers.
    std::optional<std::string> text;
  };
  // The modifiers are bits: 1 adds ⇧, 2 adds ⌥, 4 adds ⌃, 16 adds 🌐, and 8 takes ⌘ away. So 12 is
  // 4 + 8 and gives ⌃ without ⌘, while 0x12 is 16 + 2 and gives 🌐⌥⌘.
  const Row rows[] = {
      {"s", 0, 1, "⇧⌘S"},
      {"s", 0, 8, "S"},
      {"s", 0, 0, "⌘S"},
      {"\t", 0, 0, "⌘⇥"},
      {"\x05", 0, 0, std::nullopt},
      {"\x05", 0, 15, std::nullopt},
      {" ", 0, 0, "⌘␣"},
      {"", 111, 0, "⌘F1"},
      {"", 115, 12, "⌃F5"},
      {"", 0, 0, std::nullopt},
      {"é", 0, 0x12, "🌐⌥⌘É"},
      {"x", 0, 6, "⌃⌥⌘X"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(MenuItem::shortcutText(row.key, row.glyph, row.modifiers), row.text) << row.key << " " << row.glyph;
}

struct AppMenuWorld : Tree {
  AppMenus menus{accessibility};
  Uuid owner = Uuid::random();
  // Made without a parent and tied to the application by the AXMenuBar attribute in the
  // constructor. The 10 here, in app(10) and in the tests' list calls has to be the same number.
  ax::Element bar = tree.make(10, {{"AXRole", "AXMenuBar"}});
  AppMenuWorld() { tree.node(tree.app(10))->attributes["AXMenuBar"] = bar; }
  // A menu-bar entry with its submenu's menu.
  ax::Element top(const std::string& title) { return menu(item(bar, title)); }
};

TEST(AppMenus, LevelsSeparatorsAndBounds) {
  AppMenuWorld w;
  auto file = w.top("File");
  w.item(file, "");  // leading separator
  w.item(file, "Save", {{"AXMenuItemCmdChar", "s"}, {"AXMenuItemCmdModifiers", 0}, {"AXMenuItemMarkChar", "✓"}});
  w.item(file, "");
  w.item(file, "");
  w.item(file, "Export", {{"AXEnabled", false}});
  // The nested menu is what makes this item a submenu entry; the item itself still appears in its
  // parent's level.
  auto recent = w.menu(w.item(file, "Open Recent"));
  w.item(recent, "a.txt");
  w.item(file, "");  // trailing separator
  auto many = w.top("Many");
  for (int i = 0; i < 250; ++i) w.item(many, "Item " + std::to_string(i));

  // Without a parent id the list is the menu bar itself; the ids it returns are the parents for
  // the next level.
  auto bar = w.menus.list(w.owner, 10, std::nullopt);
  ASSERT_EQ(w.titles(bar), (std::vector<std::string>{"File", "Many"}));
  for (const auto& e : bar) {
    EXPECT_TRUE(e.submenu);
    EXPECT_EQ(e.shortcut, std::nullopt);
  }
  auto level = w.menus.list(w.owner, 10, bar[0].id);
  // The four untitled items give no entries of their own; they show up only as the separated flag
  // of the entry after them, and the trailing one marks nothing.
  ASSERT_EQ(w.titles(level), (std::vector<std::string>{"Save", "Export", "Open Recent"}));
  EXPECT_EQ(level[0].separated, true) << "a leading separator marks the first entry";
  EXPECT_EQ(level[0].shortcut, "⌘S");
  EXPECT_TRUE(level[0].marked);
  EXPECT_EQ(level[1].separated, true) << "two separators mark once";
  EXPECT_FALSE(level[1].enabled);
  // An entry without a separator before it has no value here, not false.
  EXPECT_EQ(level[2].separated, std::nullopt);
  EXPECT_TRUE(level[2].submenu);
  EXPECT_EQ(w.menus.list(w.owner, 10, level[2].id).size(), 1U);
  // A command is no parent, and another owner gets nothing; neither resets.
  const auto stored = w.menus.entries();
  // The count is compared afterwards because the listings below still need bar[1].id to be valid.
  EXPECT_TRUE(w.menus.list(w.owner, 10, level[0].id).empty());
  EXPECT_TRUE(w.menus.list(Uuid::random(), 10, bar[0].id).empty());
  EXPECT_EQ(w.menus.entries(), stored);
  EXPECT_EQ(w.menus.list(w.owner, 10, bar[1].id).size(), 200U) << "250 items give 200";
  // At 600 stored entries no level is read.
  EXPECT_EQ(w.menus.list(w.owner, 10, bar[1].id).size(), 200U);
  EXPECT_EQ(w.menus.list(w.owner, 10, bar[1].id).size(), 200U);
  // Entries add up even when a level is listed again: 2 + 3 + 1 = 6 before the big menu, then 206,
  // 406 and 606. The third listing was still read at 406, so the total may pass the limit by part
  // of a level.
  EXPECT_GE(w.menus.entries(), AppMenus::maxEntries);
  EXPECT_TRUE(w.menus.list(w.owner, 10, bar[1].id).empty());
}

TEST(AppMenus, PressChecksAndResets) {
  AppMenuWorld w;
  auto edit = w.top("Edit");
  auto copy = w.item(edit, "Copy");
  auto paste = w.item(edit, "Paste");
  const std::string longTitle(120, 'L');
  auto longItem = w.item(edit, longTitle);
  // Lists both levels anew, since a press empties the table and the ids of the bar go with it.
  auto listEdit = [&] { return w.menus.list(w.owner, 10, w.menus.list(w.owner, 10, std::nullopt)[0].id); };

  auto entries = listEdit();
  EXPECT_TRUE(w.menus.press(entries[0].id, w.owner));
  EXPECT_EQ(w.tree.performed.back(), std::make_pair(copy, std::string("AXPress")));
  EXPECT_FALSE(w.menus.press(entries[0].id, w.owner)) << "the first press reset the table";

  entries = listEdit();
  // Changed after the listing, so the refusal must come from reading the element again, not from
  // the stored entry.
  w.tree.node(paste)->attributes["AXEnabled"] = false;
  EXPECT_FALSE(w.menus.press(entries[1].id, w.owner)) << "disabled at press time";
  w.tree.node(paste)->attributes["AXEnabled"] = "yes";
  entries = listEdit();
  EXPECT_TRUE(w.menus.press(entries[1].id, w.owner)) << "a non-Boolean AXEnabled lets it go on";

  entries = listEdit();
  // The stored entry still says "Copy", and the press compares that with the element's present
  // title.
  w.tree.node(copy)->attributes["AXTitle"] = "Copy Style";
  EXPECT_FALSE(w.menus.press(entries[0].id, w.owner)) << "the title changed";

  entries = listEdit();
  // The entry shows a cut title, yet the press below succeeds, so the comparison cannot be using
  // the cut text.
  EXPECT_EQ(entries[2].title.size(), AppCommand::maxTitle);
  EXPECT_TRUE(w.menus.press(entries[2].id, w.owner)) << "a long title compares uncut";
  EXPECT_EQ(w.tree.performed.back().first, longItem);

  entries = listEdit();
  EXPECT_FALSE(w.menus.press(entries[0].id, Uuid::random())) << "another owner";
  EXPECT_FALSE(w.menus.press(entries[1].id, w.owner)) << "the failed press reset too";
  entries = listEdit();
  w.tree.node(copy)->attributes["AXTitle"] = "Copy";
  w.tree.node(copy)->actionErrors["AXPress"] = ax::Error::cannotComplete;
  EXPECT_FALSE(w.menus.press(entries[0].id, w.owner)) << "the press failed";
}

struct DockWorld : Tree {
  platform::VirtualRuntime rt;
  platform::sim::SimWorkspace workspace{mac};
  // Takes the runtime and workspace above it, which therefore have to be declared earlier.
  DockMenus menus{workspace, accessibility, rt};
  Uuid owner = Uuid::random();
  ax::Element list;
  DockWorld() {
    // The Dock is itself a running application here; its items hang from the list under process 2.
    mac.launch({.pid = 2, .bundleIdentifier = "com.apple.dock", .name = "Dock"});
    list = tree.add(tree.app(2), {{"AXRole", "AXList"}});
  }
  ax::Element dockItem(const std::string& url, const std::string& title,
                       std::string subrole = "AXApplicationDockItem") {
    auto e = tree.add(list, {{"AXRole", "AXDockItem"},
                             {"AXSubrole", ax::Value(subrole)},
                             {"AXTitle", ax::Value(title)},
                             {"AXURL", ax::Url{url}}});
    tree.node(e)->actions = {"AXPress", "AXShowMenu"};
    // The menu is held in the node's own field, not added as a child of the Dock item, and tests
    // fill it through menuOf.
    tree.node(e)->menu = tree.make(2, {{"AXRole", "AXMenu"}});
    tree.node(tree.node(e)->menu)->actions = {"AXCancel"};
    return e;
  }
  ax::Element menuOf(ax::Element dockItem) { return tree.node(dockItem)->menu; }
  // Starts the read and then drives the virtual runtime until nothing is left to run; the outcome
  // is filled in by then.
  std::optional<std::vector<AppCommand>> read(const std::string& url) {
    auto outcome = testing::run<std::optional<std::vector<AppCommand>>>(rt, [&] { return menus.read(url, owner); });
    rt.runUntilIdle();
    EXPECT_TRUE(outcome->done);
    return outcome->value;
  }
  bool press(const Uuid& entry) {
    auto outcome = testing::run<bool>(rt, [&] { return menus.press(entry, owner); });
    rt.runUntilIdle();
    EXPECT_TRUE(outcome->done);
    return outcome->value;
  }
};

TEST(MacDock, AppsFromTheDocksApplicationItems) {
  DockWorld w;
  // The empty title makes the name come from the path: Notes.app gives "Notes".
  auto notes = w.dockItem("file:///System/Applications/Notes.app/", "");
  w.tree.node(notes)->attributes["AXStatusLabel"] = "";
  auto mail = w.dockItem("file:///System/Applications/Mail.app/", "Mail");
  w.tree.node(mail)->attributes["AXStatusLabel"] = "3";
  // The same application as the first item, with no trailing slash and another title.
  w.dockItem("file:///System/Applications/Notes.app", "Notes again");
  w.dockItem("file:///Users/u/Downloads/", "Downloads", "AXFolderDockItem");
  auto items = MacDock::items(w.workspace, w.accessibility);
  // The folder is already left out here by its subrole, but the repeated Notes item is still in;
  // it is dropped below.
  ASSERT_EQ(items.size(), 3U);
  // Shared by the calls to from, which is how a later item with a known path is recognised and
  // skipped.
  std::set<std::string> seen;
  std::vector<MacDock::App> apps;
  for (const auto& item : items)
    if (auto app = MacDock::App::from(item, seen)) apps.push_back(*app);
  ASSERT_EQ(apps.size(), 2U) << "one app per application path";
  EXPECT_EQ(apps[0].name, "Notes");
  EXPECT_EQ(apps[0].badge, std::nullopt);
  EXPECT_EQ(apps[1].name, "Mail");
  EXPECT_EQ(apps[1].badge, "3");
  EXPECT_TRUE(MacDock::matches(items[0], "file:///System/Applications/Notes.app"));
}

TEST(DockMenus, NestedTitlesSeparatorsAlternatesAndPaths) {
  DockWorld w;
  const std::string url = "file:///Applications/Safari.app/";
  auto safari = w.dockItem(url, "Safari");
  auto menu = w.menuOf(safari);
  w.item(menu, "");  // a leading separator marks nothing
  w.item(menu, "New Window", {{"AXPosition", ax::Point{0, 0}}, {"AXSize", ax::Size{200, 20}}});
  // Its alternate in the same place counts once.
  w.item(menu, "New Private Window", {{"AXPosition", ax::Point{0, 0}}, {"AXSize", ax::Size{200, 20}}});
  w.item(menu, "");
  auto windows = w.menu(w.item(menu, "Windows"));
  w.item(windows, "Start Page");
  auto showAll = w.item(windows, "Show All");

  auto entries = w.read(url);
  ASSERT_TRUE(entries);
  // Submenus are flattened: a leaf carries its parent's title before "›", and the parent has no
  // entry itself.
  EXPECT_EQ(w.titles(*entries), (std::vector<std::string>{"New Window", "Windows › Start Page", "Windows › Show All"}));
  EXPECT_EQ((*entries)[0].separated, std::nullopt);
  // The separator stood before the Windows item, so its mark passes to the first leaf inside.
  EXPECT_EQ((*entries)[1].separated, true);
  EXPECT_EQ((*entries)[2].separated, std::nullopt);
  // The read closes the menu it opened, as its last action.
  EXPECT_EQ(w.tree.performed.back(), std::make_pair(menu, std::string("AXCancel")));

  EXPECT_TRUE(w.press((*entries)[2].id));
  EXPECT_EQ(w.tree.performed.back(), std::make_pair(showAll, std::string("AXPress")));
  EXPECT_FALSE(w.press((*entries)[2].id)) << "every press resets";

  // The app left the Dock: the press fails, and the next one too.
  entries = w.read(url);
  // Emptied after the read, so the press has to look for the Dock item again and finds none.
  w.tree.node(w.list)->children.clear();
  EXPECT_FALSE(w.press((*entries)[0].id));
  EXPECT_FALSE(w.press((*entries)[0].id));
}

TEST(DockMenus, AtMost150EntriesAndMenusThatShowLateOrNever) {
  DockWorld w;
  const std::string url = "file:///Applications/Big.app/";
  auto big = w.dockItem(url, "Big");
  for (int i = 0; i < 300; ++i) w.item(w.menuOf(big), "Leaf " + std::to_string(i));
  w.tree.node(big)->menuShowsAfter = 99;  // the last of the 100 reads
  const auto start = w.rt.now();
  auto entries = w.read(url);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 150U);
  // 100 reads have 99 pauses between them, and 99 × 10 ms = 990 ms.
  EXPECT_EQ(w.rt.now() - start, std::chrono::milliseconds(990));

  w.tree.node(big)->menuShowsAfter = std::nullopt;
  EXPECT_EQ(w.read(url), std::nullopt) << "never shows";
  // Giving up costs the same 990 ms, with no further pause after the last read.
  EXPECT_EQ(w.rt.now() - start, std::chrono::milliseconds(990 * 2));
  EXPECT_FALSE(w.press((*entries)[0].id)) << "the failed read left no owner";
  EXPECT_EQ(w.read("file:///Applications/Gone.app"), std::nullopt);

  // A cancelled caller ends only the pauses: the reads go on at once.
  w.tree.node(big)->menuShowsAfter = 50;
  platform::CancelSource cancelled;
  cancelled.cancel();
  auto outcome = testing::run<std::optional<std::vector<AppCommand>>>(
      w.rt, [&] { return w.menus.read(url, w.owner, cancelled.token()); });
  const auto before = w.rt.now();
  w.rt.runPending();
  w.rt.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  // The menu shows after 50 reads, within the 100 allowed, so cancelling does not turn the result
  // into a failure.
  EXPECT_TRUE(outcome->value);
  EXPECT_EQ(w.rt.now(), before);
}

}  // namespace
}  // namespace brimlock::host

namespace brimlock::host {
namespace {

// The scripted Mac the running host starts on offers menus and Dock menus.
TEST(ScriptedMac, MenusAndDockMenus) {
  auto mac = platform::sim::scriptedMac(4242, "app.brimlock.host");
  platform::sim::SimAccessibility accessibility(*mac);
  AppMenus menus(accessibility);
  const auto owner = Uuid::random();
  auto bar = menus.list(owner, 103, std::nullopt);
  ASSERT_EQ(bar.size(), 4U);
  auto file = menus.list(owner, 103, bar[1].id);
  ASSERT_GE(file.size(), 3U);
  EXPECT_EQ(file[0].shortcut, "⌘N");
  EXPECT_EQ(file[2].separated, true);
  EXPECT_EQ(file[2].shortcut, "⇧⌘S");

  platform::VirtualRuntime rt;
  platform::sim::SimWorkspace workspace(*mac);
  DockMenus dock(workspace, accessibility, rt);
  auto safari = testing::run<std::optional<std::vector<AppCommand>>>(
      rt, [&] { return dock.read("file:///Applications/Safari.app", owner); });
  rt.runUntilIdle();
  // Both are checked before the next line dereferences the value.
  ASSERT_TRUE(safari->done && safari->value);
  EXPECT_EQ((*safari->value)[0].title, "Windows › Show All");
  auto textEdit = testing::run<std::optional<std::vector<AppCommand>>>(
      rt, [&] { return dock.read("file:///System/Applications/TextEdit.app", owner); });
  rt.runUntilIdle();
  ASSERT_TRUE(textEdit->done);
  EXPECT_EQ(textEdit->value, std::nullopt) << "its menu never shows";
}

}  // namespace
}  // namespace brimlock::host
