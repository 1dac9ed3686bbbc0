// The scripted Mac's menus, Dock and function rows: what the default run of
// the host shows the phone's launcher.

#include "platform/sim/SimSignals.hpp"

namespace platform::sim {

namespace {

using Attributes = std::map<std::string, ax::Value, std::less<>>;

// Makes one menu item under menu and returns it. emplace leaves an existing key alone, so a role
// or title passed in more wins over the defaults set here. The actions are set through the node
// after the add.
ax::Element item(AccessibilityState& s, ax::Element menu, const std::string& title, Attributes more = {}) {
  more.emplace("AXRole", "AXMenuItem");
  more.emplace("AXTitle", title);
  auto e = s.add(menu, std::move(more));
  s.node(e)->actions = {"AXPress", "AXCancel"};
  return e;
}

// Adds two levels: a titled item in menu, then an AXMenu element beneath that item. The inner
// AXMenu is what comes back, so entries added to the result land inside the submenu and not beside
// its title.
ax::Element submenu(AccessibilityState& s, ax::Element menu, const std::string& title) {
  return s.add(item(s, menu, title), {{"AXRole", "AXMenu"}});
}

// Makes a 60 by 30 button at height 0, with the caller choosing only x. As in item, attributes
// already given by the caller win over the ones added here.
ax::Element button(AccessibilityState& s, ax::Element parent, Attributes attributes, double x) {
  attributes.emplace("AXRole", "AXButton");
  attributes.emplace("AXPosition", ax::Point{x, 0});
  attributes.emplace("AXSize", ax::Size{60, 30});
  auto e = s.add(parent, std::move(attributes));
  s.node(e)->actions = {"AXPress"};
  return e;
}

// An app's menu bar: the application menu, File with a submenu and
// shortcuts, Edit with a mark and an alternate, Window.
void menuBar(AccessibilityState& s, int pid, const std::string& appName) {
  // The bar is made for the pid without a parent element, so the app reaches it only through the
  // AXMenuBar attribute set on the next line.
  auto bar = s.make(pid, {{"AXRole", "AXMenuBar"}});
  s.node(s.app(pid))->attributes["AXMenuBar"] = bar;
  auto app = submenu(s, bar, appName);
  item(s, app, "About " + appName);
  item(s, app, "");
  item(s, app, "Quit " + appName, {{"AXMenuItemCmdChar", "q"}, {"AXMenuItemCmdModifiers", 0}});
  auto file = submenu(s, bar, "File");
  item(s, file, "New Window", {{"AXMenuItemCmdChar", "n"}, {"AXMenuItemCmdModifiers", 0}});
  auto recent = submenu(s, file, "Open Recent");
  item(s, recent, "Notes.txt");
  item(s, recent, "Clear Menu");
  item(s, file, "");
  item(s, file, "Save As…", {{"AXMenuItemCmdChar", "s"}, {"AXMenuItemCmdModifiers", 1}});
  // The one entry in these menus that is disabled; the others carry no AXEnabled attribute at all,
  // so a reader has to cope with its absence.
  item(s, file, "Print…", {{"AXMenuItemCmdChar", "p"}, {"AXMenuItemCmdModifiers", 0}, {"AXEnabled", false}});
  auto edit = submenu(s, bar, "Edit");
  item(s, edit, "Undo", {{"AXMenuItemCmdChar", "z"}, {"AXMenuItemCmdModifiers", 0}});
  item(s, edit, "Spelling", {{"AXMenuItemMarkChar", "✓"}});
  item(s, edit, "Emoji & Symbols", {{"AXMenuItemCmdChar", " "}, {"AXMenuItemCmdModifiers", 0x14}});
  auto window = submenu(s, bar, "Window");
  item(s, window, "Minimize", {{"AXMenuItemCmdChar", "m"}, {"AXMenuItemCmdModifiers", 0}});
  // The shortcut is given as a glyph number in place of AXMenuItemCmdChar, so code that reads only
  // the character finds none for this item.
  item(s, window, "Zoom", {{"AXMenuItemCmdGlyph", 115}, {"AXMenuItemCmdModifiers", 12}});
}

}  // namespace

// Fills the Mac's AccessibilityState for pids 101 to 104. The pids and window numbers are written
// out here, so they must match the apps and windows that the Mac is set up with.
void scriptTrees(Mac& mac) {
  auto& s = mac.state<AccessibilityState>();
  menuBar(s, 103, "Safari");
  menuBar(s, 104, "TextEdit");
  // Each app's one window, focused and main, with its title-bar buttons.
  s.mac = &mac;
  // Pairs a pid with its window number. Pid 101 gets a window here although no menu bar was built
  // for it above.
  for (const auto& [pid, number] : {std::pair{103, 11u}, std::pair{104, 12u}, std::pair{101, 13u}}) {
    const auto window = s.window(number);
    s.titleBar(window, true);
    auto& app = s.node(s.app(pid))->attributes;
    app["AXFocusedWindow"] = window;
    app["AXMainWindow"] = window;
    // Inserts into the set, so names that are already settable on the app stay; the volume slider
    // below replaces its whole set instead.
    s.node(s.app(pid))->settable.insert({"AXFrontmost", "AXFocusedWindow"});
  }
  // The Dock's applications; Safari's menu shows after a few reads, TextEdit's never.
  auto list = s.add(s.app(102), {{"AXRole", "AXList"}});
  struct DockApp {
    const char* url;
    const char* title;
    const char* badge;
    // Number of reads before the menu shows: 0 for Finder, 5 for Safari. An empty optional means
    // never, which differs from 0.
    std::optional<int> showsAfter;
  };
  // Under the Mac's application root, so that the Dock names the same bundles as the workspace.
  const auto root = mac.root().lexically_normal().string();
  // Joins root and path with exactly one slash: a root of "/" is used as it is, while "/tmp/mac"
  // gets a slash added before "Applications/Safari.app/".
  const auto address = [&](const char* path) { return "file://" + (root.ends_with('/') ? root : root + "/") + path; };
  for (const auto& d : {DockApp{"System/Library/CoreServices/Finder.app/", "Finder", "", 0},
                        DockApp{"Applications/Safari.app/", "Safari", "3", 5},
                        DockApp{"System/Applications/TextEdit.app/", "TextEdit", "", std::nullopt}}) {
    auto e = s.add(list, {{"AXRole", "AXDockItem"},
                          {"AXSubrole", "AXApplicationDockItem"},
                          {"AXTitle", d.title},
                          {"AXStatusLabel", d.badge},
                          {"AXURL", ax::Url{address(d.url)}}});
    // This pointer is still used after make, submenu and item have added more nodes, so the
    // state's storage must keep node addresses stable as it grows.
    auto* node = s.node(e);
    node->actions = {"AXPress", "AXShowMenu"};
    node->menuShowsAfter = d.showsAfter;
    // The menu hangs on the node's menu field and is not added as a child of the Dock item.
    node->menu = s.make(102, {{"AXRole", "AXMenu"}});
    s.node(node->menu)->actions = {"AXCancel"};
    auto windows = submenu(s, node->menu, "Windows");
    item(s, windows, "Show All");
    item(s, node->menu, "");
    item(s, node->menu, "New Window");
    item(s, node->menu, "Options…");
  }
  // Safari's function row: back and forward as one row, a search button, a
  // tab scrubber and a volume slider.
  auto row = s.make(103, {{"AXRole", "AXGroup"}, {"AXPosition", ax::Point{0, 0}}, {"AXSize", ax::Size{1000, 30}}});
  // The attribute holds an array even for a single element, so the row is wrapped in one.
  s.node(s.app(103))->attributes["AXFunctionRowTopLevelElements"] = ax::Value(ax::Array{ax::Value(row)});
  // The children of the row run from left to right with gaps of 20: this control covers 0 to 120,
  // Search 140 to 200, the tabs 220 to 580 and the volume 600 to 800.
  auto nav =
      s.add(row, {{"AXRole", "AXSegmentedControl"}, {"AXPosition", ax::Point{0, 0}}, {"AXSize", ax::Size{120, 30}}});
  button(s, nav, {{"AXDescription", "Back"}, {"AXSubrole", "AXSegment"}}, 0);
  button(s, nav, {{"AXDescription", "Forward"}, {"AXSubrole", "AXSegment"}}, 60);
  button(s, row, {{"AXDescription", "Search"}}, 140);
  auto tabs = s.add(row, {{"AXRole", "AXScrubber"},
                          {"AXTitle", "Tabs"},
                          {"AXPosition", ax::Point{220, 0}},
                          {"AXSize", ax::Size{360, 30}}});
  for (const auto* title : {"Start Page", "Brimlock"}) {
    // The tabs have a title and a press action but no position or size of their own.
    auto tab = s.add(tabs, {{"AXRole", "AXScrubberItem"}, {"AXTitle", title}});
    s.node(tab)->actions = {"AXPress"};
  }
  auto volume = s.add(row, {{"AXRole", "AXSlider"},
                            {"AXDescription", "Volume"},
                            {"AXValue", 0.4},
                            {"AXPosition", ax::Point{600, 0}},
                            {"AXSize", ax::Size{200, 30}}});
  s.node(volume)->settable = {"AXValue"};
  // TextEdit's function row reads with an error.
  s.node(s.app(104))->errors["AXFunctionRowTopLevelElements"] = ax::Error::cannotComplete;
}

}  // namespace platform::sim
