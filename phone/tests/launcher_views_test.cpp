// The launcher screen's layout and ordering rules: the drawer's stops, its
// drag and where a drag comes to rest; window cards, groups and rows; the
// order of windows by recent use; and the search keys, the Chinese ones
// checked against ICU's own uconv.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "phone/DrawerStop.hpp"
#include "phone/LauncherSearch.hpp"
#include "phone/WindowGroupEntry.hpp"
#include "phone/WindowOrder.hpp"
#include "protocol/TextCut.hpp"

namespace {

using namespace brimlock;
using phone::DrawerStop;
using protocol::LaunchItem;
using protocol::Size;
using protocol::Uuid;

// Gives each made item a fresh random id, so two items with the same kind, owner and size still
// differ and the tests below can tell them apart by id alone.
LaunchItem entry(LaunchItem::Kind kind, std::optional<Uuid> owner = std::nullopt,
                 std::optional<Size> size = std::nullopt) {
  LaunchItem made;
  made.id = Uuid::random();
  made.kind = kind;
  made.owner = owner;
  made.windowSize = size;
  return made;
}

// Keeps the list's order, so comparing two results checks both which items are present and how
// they are sorted.
std::vector<Uuid> ids(const std::vector<LaunchItem>& list) {
  std::vector<Uuid> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

TEST(DrawerStopTest, PositionsAndDrag) {
  // The argument is the limit, the greatest height the drawer may take. The launcher stop sits at
  // the limit and the windows stop at 288, capped by it: a limit of 200 puts both at 200.
  EXPECT_EQ(DrawerStop(DrawerStop::closed).position(600), 0);
  EXPECT_EQ(DrawerStop(DrawerStop::windows).position(600), 288);
  EXPECT_EQ(DrawerStop(DrawerStop::launcher).position(600), 600);
  EXPECT_EQ(DrawerStop(DrawerStop::windows).position(200), 200);
  EXPECT_EQ(DrawerStop(DrawerStop::launcher).position(200), 200);
  // Raw values outside the known stops, on either side, give an empty optional and are not clamped
  // to the nearest stop.
  EXPECT_EQ(DrawerStop::fromRaw(1), DrawerStop(DrawerStop::windows));
  EXPECT_FALSE(DrawerStop::fromRaw(3));
  EXPECT_FALSE(DrawerStop::fromRaw(-1));

  struct Row {
    DrawerStop from;
    double translation;
    double height;
  };
  // A negative translation is upward and adds height. Past the furthest stop a drag may reach,
  // only a fifth counts. From closed that stop is windows: 388 up is 288 plus 100 / 5, so 308.
  // From windows it is the limit: 288 + 400 = 688 lies 88 beyond 600, which gives 617.6. Dragging
  // down from closed stays at 0.
  for (const auto& row :
       {Row{DrawerStop::closed, -100, 100}, Row{DrawerStop::closed, -288, 288}, Row{DrawerStop::closed, -388, 308},
        Row{DrawerStop::closed, 50, 0}, Row{DrawerStop::windows, -400, 617.6}, Row{DrawerStop::launcher, 100, 500}}) {
    SCOPED_TRACE(testing::Message() << row.from.raw() << " by " << row.translation);
    EXPECT_DOUBLE_EQ(row.from.dragged(row.translation, 600), row.height);
  }
}

TEST(DrawerStopTest, WhereAFinishedDragComesToRest) {
  const DrawerStop closed = DrawerStop::closed, windows = DrawerStop::windows, launcher = DrawerStop::launcher;
  struct Row {
    DrawerStop from;
    double predicted;  // height of the predicted end; the drag itself is vertical
    double limit;
    bool requiresWindow;
    DrawerStop rest;
  };
  // The rest is the stop nearest the predicted height, and a tie goes to the lower one. From
  // windows, 150 down predicts 138, nearer 0 than 288; 144 down is exactly halfway and closes too.
  // With a limit of 288 or less, windows and launcher share a height, and windows wins. From
  // closed even 5000 up gets no further than windows. When a window is required, a vertical drag
  // ends at the launcher whatever its direction.
  for (const auto& row : {Row{windows, -200, 600, false, launcher}, Row{windows, 100, 600, false, windows},
                          Row{windows, 150, 600, false, closed}, Row{windows, 144, 600, false, closed},
                          Row{launcher, 0, 288, false, windows}, Row{launcher, 0, 200, false, windows},
                          Row{closed, -5000, 600, false, windows}, Row{closed, 40, 600, false, closed},
                          Row{closed, -10, 600, true, launcher}, Row{windows, 300, 600, true, launcher},
                          Row{launcher, 600, 600, true, launcher}}) {
    SCOPED_TRACE(testing::Message() << row.from.raw() << " predicted " << row.predicted << " limit " << row.limit);
    // The drag so far is one point down with no width, which makes it vertical even in the rows
    // whose prediction is 0.
    EXPECT_EQ(row.from.destination({0, 1}, {0, row.predicted}, row.limit, row.requiresWindow), row.rest);
  }
  // A horizontal gesture stays where it began, also when a window is required.
  EXPECT_EQ(windows.destination({120, -40}, {300, -90}, 600, true), windows);
  EXPECT_EQ(closed.destination({-50, 50}, {80, -80}, 600, false), closed);
  // Horizontal so far but predicted vertical: it moves.
  EXPECT_EQ(windows.destination({50, -10}, {10, -400}, 600, false), launcher);
}

TEST(WindowGroupEntryTest, CardWidths) {
  struct Row {
    std::optional<Size> size;
    double width;
  };
  // A card is 88 high in proportion: 1600 / 900 × 88 = 156.44. The width is held between 64 and
  // 200, and a missing size or a zero side gives 144. A height below 1 counts as 1, so 2 by 0.5
  // gives 2 × 88 = 176 and not the 200 that its true ratio would reach.
  for (const auto& row :
       {Row{Size{1600, 900}, 156.44}, Row{Size{100, 900}, 64}, Row{Size{3000, 900}, 200}, Row{std::nullopt, 144},
        Row{Size{0, 900}, 144}, Row{Size{1600, 0}, 144}, Row{Size{2, 0.5}, 176}}) {
    // The tolerance covers the table's rounding, since 156.44 stands for 156.444 and so on.
    EXPECT_NEAR(phone::WindowGroupEntry::cardWidth(entry(LaunchItem::Kind::window, std::nullopt, row.size)), row.width,
                0.005);
  }
}

TEST(WindowGroupEntryTest, GroupsByAppAndSplitsIntoRows) {
  const auto a = entry(LaunchItem::Kind::running);
  // This owner has no item of its own in the list, yet its window must still form a group under
  // that id.
  const auto b = Uuid::random();
  const auto w1 = entry(LaunchItem::Kind::window, a.id);
  const auto w2 = entry(LaunchItem::Kind::window, b);
  const auto w3 = entry(LaunchItem::Kind::window, a.id);
  const auto w4 = entry(LaunchItem::Kind::window);
  // Groups come in the order of their first window, so w3 joins w1 although w2 stands between
  // them. The running app itself adds no card, and a window without an owner forms a group under
  // its own id.
  const auto groups = phone::WindowGroupEntry::grouped({a, w1, w2, w3, w4});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].id, a.id);
  EXPECT_EQ(ids(groups[0].windows), (std::vector<Uuid>{w1.id, w3.id}));
  EXPECT_EQ(groups[1].id, b);
  EXPECT_EQ(ids(groups[1].windows), std::vector<Uuid>{w2.id});
  EXPECT_EQ(groups[2].id, w4.id);
  EXPECT_EQ(ids(groups[2].windows), std::vector<Uuid>{w4.id});

  using phone::WindowGroupEntry;
  // No groups still give one empty row, not zero rows.
  EXPECT_EQ(WindowGroupEntry::rows({}, true), (std::vector<std::vector<WindowGroupEntry>>{{}}));
  EXPECT_EQ(WindowGroupEntry::rows({groups[0]}, true).size(), 1u);
  // With false as the second argument the groups stay in a single row however many there are.
  EXPECT_EQ(WindowGroupEntry::rows(groups, false), (std::vector<std::vector<WindowGroupEntry>>{groups}));
  const auto two = WindowGroupEntry::rows({groups[0], groups[1]}, true);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], std::vector<WindowGroupEntry>{groups[0]});
  EXPECT_EQ(two[1], std::vector<WindowGroupEntry>{groups[1]});
  // Group A (16 + 2 × 152 = 320) fills the first row; B (160) and w4 (160) share the second.
  const auto three = WindowGroupEntry::rows(groups, true);
  EXPECT_EQ(three[0], std::vector<WindowGroupEntry>{groups[0]});
  EXPECT_EQ(three[1], (std::vector<WindowGroupEntry>{groups[1], groups[2]}));
  EXPECT_DOUBLE_EQ(WindowGroupEntry::width(groups[0]), 320);
}

TEST(WindowOrderTest, RecentWindowsFirstAndTheOneBeforeTheShownOne) {
  const auto w1 = entry(LaunchItem::Kind::window), w2 = entry(LaunchItem::Kind::window),
             w3 = entry(LaunchItem::Kind::window);
  const auto app = Uuid::random();
  phone::WindowOrder order;
  // Passing the same id twice records a window. A differing or absent second id records an app,
  // which sets choseApp() and leaves the recent windows as they were.
  order.record(w1.id, w1.id);
  order.record(w2.id, w2.id);
  // Recording w1 again moves it to the front without a second entry.
  order.record(w1.id, w1.id);
  EXPECT_EQ(order.recent(), (std::vector<Uuid>{w1.id, w2.id}));
  EXPECT_FALSE(order.choseApp());
  order.record(app, w3.id);
  EXPECT_EQ(order.recent(), (std::vector<Uuid>{w1.id, w2.id}));
  EXPECT_TRUE(order.choseApp());
  order.record(app, std::nullopt);
  EXPECT_TRUE(order.choseApp());

  const auto w9 = Uuid::random();  // no longer in the catalog
  const std::vector<LaunchItem> catalog{entry(LaunchItem::Kind::running), w1, w2, w3};
  phone::WindowOrder recent;  // [W2, W9]
  recent.record(w9, w9);
  recent.record(w2.id, w2.id);
  // Recent windows lead, then the others follow in catalog order. W9 and the running app are left
  // out.
  EXPECT_EQ(ids(recent.ordered(catalog, std::nullopt)), (std::vector<Uuid>{w2.id, w1.id, w3.id}));
  // Any shown id takes the newest recent window, W2, out of the lead, even an id that matches
  // nothing. W9 would lead next but is not in the catalog, so catalog order remains.
  EXPECT_EQ(ids(recent.ordered(catalog, Uuid::random())), (std::vector<Uuid>{w1.id, w2.id, w3.id}));
  auto choseApp = recent;
  choseApp.record(app, std::nullopt);
  // After an app was chosen, the newest recent window keeps its lead although something is shown.
  EXPECT_EQ(ids(choseApp.ordered(catalog, w2.id)), (std::vector<Uuid>{w2.id, w1.id, w3.id}));
  phone::WindowOrder older;  // [W9, W2]
  older.record(w2.id, w2.id);
  older.record(w9, w9);
  for (const auto& showing : {std::optional<Uuid>(), std::optional<Uuid>(w2.id)}) {
    EXPECT_EQ(ids(older.ordered(catalog, showing)), (std::vector<Uuid>{w2.id, w1.id, w3.id}));
  }
}

TEST(LauncherSearchTest, CompactFormAndKeys) {
  EXPECT_EQ(phone::LauncherSearch::compact("  My\tBig \n App\r\n "), "mybigapp");
  EXPECT_EQ(phone::LauncherSearch::compact("ÄRGER Ω"), "ärgerω");
  struct Row {
    std::string name;
    std::vector<std::string> keys;
  };
  // The keys are the compact name, its Latin form and the initials of its words, in that order. A
  // blank name has none, and a single plain Latin word has just the first. The repeated "abcdef"
  // is expected, as keys are not made unique.
  for (const auto& row : std::vector<Row>{{" \t\n", {}},
                                          {"Calendar", {"calendar"}},
                                          {"Abc Def", {"abcdef", "abcdef", "ad"}},
                                          {"Café", {"café", "cafe", "c"}},
                                          {"日历", {"日历", "rili", "rl"}},
                                          {"Ελλάδα", {"ελλάδα", "ellada", "e"}}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(phone::LauncherSearch::keys(row.name), row.keys);
  }
}

// What ICU's command-line converter makes of a text through a transform.
std::string uconv(const std::string& transform, const std::string& text) {
  // Both arguments stand inside single quotes, so neither may contain one. The '%s' format passes
  // the text on unchanged, percent signs included.
  const std::string command = "printf '%s' '" + text + "' | uconv -x '" + transform + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 256> buffer{};
  while (const auto n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  // The exit status is not looked at: a missing uconv shows up as empty output, which the caller
  // asserts against.
  return out;
}

TEST(LauncherSearchTest, ChineseKeysAreTheSyllablesAsUconvTransliteratesThem) {
  for (const std::string name : {"备忘录", "计算器", "微信", "照片"}) {
    SCOPED_TRACE(name);
    // Decomposing splits the tone marks from their letters so that they can be removed: 微信 becomes
    // "wei xin", which the loop below turns into "weixin" and "wx".
    const auto latin = uconv("::Any-Latin; ::NFD; ::[:Nonspacing Mark:] Remove; ::NFC; ::Any-Lower;", name);
    ASSERT_FALSE(latin.empty()) << "uconv is missing";
    std::string joined, initials;
    bool wordStart = true;
    for (const char c : latin) {
      if (c == ' ' || c == '\n') {
        wordStart = true;
        continue;
      }
      joined += c;
      if (wordStart) initials += c;
      wordStart = false;
    }
    // One syllable a character.
    EXPECT_EQ(initials.size(), protocol::graphemeCount(name));
    EXPECT_EQ(phone::LauncherSearch::keys(name), (std::vector<std::string>{name, joined, initials}));
  }
}

}  // namespace
